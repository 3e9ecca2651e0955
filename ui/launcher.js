// Launcher flow: polls the shell until the backend is up, explains a failed
// start, runs the update gate, then enters the backend's web interface or the
// first-run wizard. Also restart, the log panel, cloud account mode, the manual
// update check and the beta channel switch.
//
// The shell is reached only through window.glimmora: invoke(cmd, args) gives a
// Promise that rejects with a plain error text, listen(event, handler) gives a
// Promise of an unlisten function; updater and process are optional.
(function () {
  'use strict';

  const POLL_INTERVAL_MS = 800;
  const READY_GRACE_MS = 600;
  const STARTUP_TIMEOUT_MS = 60 * 1000;
  const TIMER_TICK_MS = 1000;
  const LOG_REFRESH_MS = 1500;
  const CLOUD_SPLASH_MS = 2500;
  const ERROR_TAIL_LINES = 10;
  const UPDATE_CHECK_TIMEOUT_MS = 8000;
  const UPDATE_SKIP_WINDOW_MS = 5000;
  const CLOUD_BASE_URL = 'https://cloud.brevaro.studio';
  const CLOUD_MODE_KEY = 'brevaro_use_cloud';
  // The shell's bundle identifier; names the backups folder in the error hints.
  const BUNDLE_ID = 'com.brevaro.pelagodrama';
  const STEP_STATES = ['pending', 'ok', 'warn', 'err'];
  // The pending steps' pulse: 0.4 to 1 and back every 1.4 s, ease-in-out,
  // stepped ten times a second (see stepPulse).
  const PULSE_PERIOD_MS = 1400;
  const PULSE_FRAME_MS = 100;

  const I18N = window.LauncherI18n;
  const L = (key, vars) => I18N.L(key, vars);
  const $ = (id) => document.getElementById(id);
  const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;

  let startMark = Date.now();
  let pollTimer = null;
  let logTimer = null;
  let phase = 'loading';
  let readyMark = null;

  // ---- bridge ----

  function bridge() {
    return window.glimmora || null;
  }

  // Always a Promise, also when the bridge is missing or throws.
  function invoke(cmd, args) {
    try {
      return Promise.resolve(bridge().invoke(cmd, args));
    } catch (e) {
      return Promise.reject(errorText(e));
    }
  }

  function errorText(e) {
    if (e && typeof e === 'object' && 'message' in e) return e.message;
    return e;
  }

  // ---- display operations ----

  function setStep(id, state, hint) {
    const row = $(id);
    if (!row) return;
    const dot = row.querySelector('.dot');
    if (dot) {
      dot.classList.remove(...STEP_STATES);
      dot.classList.add(state);
      if (state === 'pending') pulseDots();  // not the value it had when last pending
    }
    if (hint !== null && hint !== undefined) {
      const hintEl = row.querySelector('.hint');
      if (hintEl) hintEl.textContent = hint;
    }
  }

  function showScreen(id) {
    document.querySelectorAll('.screen').forEach((el) => el.classList.add('hidden'));
    const screen = $(id);
    if (screen) screen.classList.remove('hidden');
  }

  function showResult(node, kind, text) {
    node.classList.remove('hidden', 'ok', 'err', 'mixed');
    node.classList.add(kind);
    node.textContent = text;
  }

  function showError(msg) {
    $('error-message').textContent = msg;
    $('error-panel').classList.remove('hidden');
  }

  function formatElapsed(ms) {
    const total = Math.max(0, Math.floor(ms / 1000));
    const pad = (n) => String(n).padStart(2, '0');
    return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
  }

  // CSS's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1), at x in [0, 1].
  function easeInOut(x) {
    const curveX = (t) => 3 * (1 - t) * (1 - t) * t * 0.42 + 3 * (1 - t) * t * t * 0.58 + t * t * t;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 24; i++) {
      const mid = (lo + hi) / 2;
      if (curveX(mid) < x) lo = mid;
      else hi = mid;
    }
    const t = (lo + hi) / 2;
    return 3 * (1 - t) * t * t + t * t * t;
  }

  function pulseOpacity(now) {
    const phase = (now % PULSE_PERIOD_MS) / PULSE_PERIOD_MS;
    return phase < 0.5 ? 0.4 + 0.6 * easeInOut(phase * 2) : 1 - 0.6 * easeInOut(phase * 2 - 1);
  }

  // The pulse of pending steps is driven from here rather than by the style
  // sheet's CSS animation (kept for a page without its scripts): a CSS
  // animation repaints the window at the display's rate, which with software
  // rendering keeps the window's processes busy on a core or more for as
  // long as the launcher shows, beside the backend it waits for. Nothing is
  // repainted while no step is pending, and nothing pulses for users who ask
  // for reduced motion. The value is set on the pending dots themselves: on
  // the root it would restyle the whole page.
  function pulseDots() {
    const dots = document.querySelectorAll('.dot.pending');
    if (dots.length === 0) return;
    const value = reducedMotion && reducedMotion.matches ? '1' : pulseOpacity(Date.now()).toFixed(3);
    for (const dot of dots) dot.style.setProperty('--pulse', value);
  }

  function stepPulse() {
    document.documentElement.classList.add('pulse-stepped');
    pulseDots();
    setInterval(pulseDots, PULSE_FRAME_MS);
  }

  function renderTimer() {
    $('timer').textContent = formatElapsed(Date.now() - startMark);
  }

  // ---- start-up flow ----

  function startPolling() {
    if (pollTimer === null) pollTimer = setInterval(poll, POLL_INTERVAL_MS);
  }

  function stopPolling() {
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  }

  function showStatus(status) {
    const s = status || {};
    $('mode-badge').textContent = `mode: ${s.mode}`;
    if (s.backend === true) setStep('step-backend', 'ok', L('step.backend.ready'));
    else setStep('step-backend', 'pending', L('step.backend.starting'));
    if (s.backend !== true) setStep('step-configs', 'pending', L('step.configs.waiting'));
    else if (s.cloud === true) setStep('step-configs', 'ok', L('step.configs.cloud'));
    else if (s.has_configs === true) setStep('step-configs', 'ok', L('step.configs.configured'));
    else setStep('step-configs', 'warn', L('step.configs.unconfigured'));
  }

  async function poll() {
    try {
      const status = await invoke('check_ready');
      showStatus(status);
      if (status && status.backend === true && phase === 'loading') {
        const now = Date.now();
        if (readyMark === null) readyMark = now;
        if (now - readyMark >= READY_GRACE_MS) {
          stopPolling();
          phase = 'gating';
          gateUpdateThenContinue(status);
        }
      }
    } catch (e) {
      console.warn('poll failed', e);
    }
    // Only while polling runs: polls still in flight when it stopped must not
    // show the error a second time.
    if (pollTimer !== null && phase === 'loading' && Date.now() - startMark > STARTUP_TIMEOUT_MS) {
      stopPolling();
      showError(await composeStartupError());
    }
  }

  // `why` set: the backend ended (or could not start) instead of timing out.
  async function composeStartupError(why) {
    const head =
      why === undefined ? L('error.timeout', { s: Math.floor(STARTUP_TIMEOUT_MS / 1000) }) : L('error.exited', { why });
    let block = '';
    try {
      const tail = await invoke('get_backend_error_tail');
      if (Array.isArray(tail) && tail.length > 0) {
        const seen = new Set();
        const lines = [];
        for (const entry of tail) {
          const line = String(entry).replace(/^\[backend!?\]\s*/, '');
          if (seen.has(line)) continue;
          seen.add(line);
          if (line.trim() === '') continue;
          lines.push(line);
        }
        const kept = lines.slice(-ERROR_TAIL_LINES);
        block = L('error.backendTail') + kept.map((l) => `  ${l}`).join('\n') + '\n\n';
      }
    } catch (e) {
      console.warn('composeStartupError: error-tail fetch failed', e);
    }
    return head + block + L('error.tips', { bundle: BUNDLE_ID });
  }

  function goTo(url) {
    if (typeof url !== 'string' || url === '') {
      console.warn('no target address to enter', url);
      return;
    }
    window.location.href = url;
  }

  function enterAppOrWizard(status) {
    if (status && (status.has_configs === true || status.cloud === true)) {
      phase = 'navigating';
      goTo(status.target_url);
    } else {
      phase = 'wizard';
      showScreen('wizard');
    }
  }

  async function navigateToApp() {
    phase = 'navigating';
    try {
      const status = await invoke('check_ready');
      goTo(status && status.target_url);
    } catch (e) {
      console.warn('navigateToApp: check_ready failed', e);
    }
  }

  function addEnterAnywayButton(status) {
    if ($('btn-enter-anyway')) return;
    const btn = document.createElement('button');
    btn.id = 'btn-enter-anyway';
    btn.type = 'button';
    btn.className = 'ghost';
    btn.textContent = L('error.enterAnyway');
    btn.addEventListener('click', () => {
      $('error-panel').classList.add('hidden');
      enterAppOrWizard(status);
    });
    $('btn-retry').parentElement.appendChild(btn);
  }

  // The page's half of a restart: the flow starts over from "loading".
  function restartFlow() {
    phase = 'loading';
    readyMark = null;
    startMark = Date.now();
    renderTimer();
    setStep('step-backend', 'pending', L('step.backend.restarting'));
    setStep('step-configs', 'pending', L('step.configs.waiting'));
    $('error-panel').classList.add('hidden');
  }

  async function restart() {
    restartFlow();
    try {
      await invoke('restart_servers');
      startPolling();
    } catch (e) {
      showError(L('error.restartFailed', { e: errorText(e) }));
    }
  }

  // ---- log panel ----

  async function refreshLogs() {
    try {
      const lines = await invoke('get_backend_logs');
      const body = $('logs-body');
      body.textContent = Array.isArray(lines) ? lines.join('\n') : String(lines == null ? '' : lines);
      body.scrollTop = body.scrollHeight;
    } catch (e) {
      console.warn('get_backend_logs failed', e);
    }
  }

  function toggleLogs(show) {
    const panel = $('logs-panel');
    if (show) {
      panel.classList.remove('hidden');
      refreshLogs();
      if (logTimer === null) logTimer = setInterval(refreshLogs, LOG_REFRESH_MS);
    } else {
      panel.classList.add('hidden');
      if (logTimer !== null) clearInterval(logTimer);
      logTimer = null;
    }
  }

  // The menu's "View Logs" sets the fragment "#logs". The fragment is cleared
  // again so that the next click changes it once more.
  function watchLogsFragment() {
    const check = () => {
      if (window.location.hash !== '#logs') return;
      toggleLogs(true);
      try {
        history.replaceState(null, '', window.location.pathname + window.location.search);
      } catch (_) {
        // Keeping the fragment only means the next click does not reopen.
      }
    };
    window.addEventListener('hashchange', check);
    check();
  }

  // The menu's "Restart Backend" restarts the servers natively and tells the
  // page with this event: while the flow is still starting (or shows its
  // start-up error) it starts over, without a second restart.
  function watchMenuRestart() {
    window.addEventListener('glimmora:restart-servers', () => {
      if (phase !== 'loading') return;
      restartFlow();
      startPolling();
    });
  }

  // The shell names itself and its version in the user agent ("Glimmora/x.y.z").
  function showVersion() {
    const m = /\bGlimmora\/(\d[^\s]*)/.exec(navigator.userAgent || '');
    if (m) $('version-badge').textContent = `v${m[1]}`;
  }

  // ---- start-up screen controls ----

  function on(id, event, handler) {
    const el = $(id);
    if (el) el.addEventListener(event, handler);
  }

  function logFailure(what) {
    return (e) => console.warn(`${what} failed`, e);
  }

  function bindLauncherUI() {
    on('btn-logs', 'click', () => toggleLogs(true));
    on('btn-error-logs', 'click', () => toggleLogs(true));
    on('btn-close-logs', 'click', () => toggleLogs(false));
    on('btn-folder', 'click', () => invoke('open_glimmora_folder').catch(logFailure('open_glimmora_folder')));
    on('btn-backups', 'click', () => invoke('open_backups_folder').catch(logFailure('open_backups_folder')));
    on('btn-restart', 'click', () => restart());
    on('btn-retry', 'click', () => $('btn-restart').click());
    on('btn-check-update', 'click', () => checkForUpdates(true));
    on('btn-lang', 'click', () => {
      I18N.toggleLang();
      window.location.reload();
    });
    bindBetaSwitch();

    // Links never open inside the window; the shell hands them to the browser.
    document.addEventListener('click', (ev) => {
      const link = ev.target instanceof Element ? ev.target.closest('[data-external]') : null;
      if (!link) return;
      ev.preventDefault();
      const url = link.getAttribute('href');
      invoke('open_external', { url }).catch(logFailure('open_external'));
    });
  }

  // ---- cloud account mode ----

  function readCloudMode() {
    try {
      return window.localStorage.getItem(CLOUD_MODE_KEY) === '1';
    } catch (_) {
      return false;
    }
  }

  function writeCloudMode(on) {
    try {
      window.localStorage.setItem(CLOUD_MODE_KEY, on ? '1' : '0');
    } catch (_) {
      // Without storage the mode simply stays off at the next start.
    }
  }

  function navigateToCloud() {
    phase = 'navigating';
    stopPolling();
    if (logTimer !== null) clearInterval(logTimer);
    logTimer = null;
    window.location.href = `${CLOUD_BASE_URL}/login?from=desktop`;
  }

  function showCloudModeScreen() {
    showScreen('cloud-mode');
  }

  function bindCloudMode() {
    on('btn-cloud-mode', 'click', showCloudModeScreen);
    on('btn-cm-cancel', 'click', () => showScreen('launcher'));
    on('btn-cm-go', 'click', () => {
      writeCloudMode(true);
      navigateToCloud();
    });
  }

  function element(tag, props, style) {
    const el = document.createElement(tag);
    Object.assign(el, props);
    if (style) el.setAttribute('style', style);
    return el;
  }

  // Flag on at start: a short splash, then the cloud workspace unless Escape
  // comes first. No polling, timer or event subscription in this mode.
  function startCloudMode() {
    bindCloudMode();
    const splash = element('div', {}, 'text-align:center; padding:80px 24px;');
    splash.append(
      element('img', { src: './brevaro-logo.png', alt: 'Glimmora', className: 'logo logo-mark' },
        'width:96px; height:96px; margin:0 auto 18px; display:block;'),
      element('h2', { textContent: L('cloud.switching') }),
      element('p', { className: 'muted', innerHTML: L('cloud.opening') }),
      element('p', { className: 'muted', innerHTML: L('cloud.escHint') }, 'font-size:11px;'),
    );
    $('launcher').replaceChildren(splash);

    let cancelled = false;
    const onKey = (ev) => {
      if (ev.key !== 'Escape' || cancelled) return;
      cancelled = true;
      window.removeEventListener('keydown', onKey);
      writeCloudMode(false);
      window.location.reload();
    };
    window.addEventListener('keydown', onKey);
    setTimeout(() => {
      window.removeEventListener('keydown', onKey);
      if (!cancelled) navigateToCloud();
    }, CLOUD_SPLASH_MS);
  }

  // ---- first-run wizard ----

  function providerCards() {
    return Array.from(document.querySelectorAll('#wizard .provider-card'));
  }

  function bindWizard() {
    providerCards().forEach((card) => {
      const input = card.querySelector('.provider-key');
      if (!input) return;
      input.addEventListener('input', () => {
        input.classList.toggle('filled', input.value.trim() !== '');
      });
    });
    on('btn-apply-providers', 'click', () => applyProviders());
    on('btn-skip-providers', 'click', async () => {
      // The shell's confirm answers with a Promise; a browser's with a boolean.
      if (await window.confirm(L('wizard.skipConfirm'))) navigateToApp();
    });
  }

  async function applyProviders() {
    const btn = $('btn-apply-providers');
    const result = $('apply-result');
    const configs = [];
    for (const card of providerCards()) {
      const input = card.querySelector('.provider-key');
      const key = input ? input.value.trim() : '';
      if (key === '') continue;
      configs.push({
        service_type: card.dataset.stype,
        provider: card.dataset.provider,
        base_url: card.dataset.base,
        api_key: key,
        model: card.dataset.model,
      });
    }
    if (configs.length === 0) {
      showResult(result, 'err', L('wizard.needOneKey'));
      return;
    }

    const n = configs.length;
    btn.disabled = true;
    btn.textContent = L('wizard.applying', { i: 0, n });
    showResult(result, 'mixed', L('wizard.writing'));

    const lines = [];
    let ok = 0;
    for (let i = 0; i < n; i++) {
      const config = configs[i];
      btn.textContent = L('wizard.applying', { i: i + 1, n });
      try {
        await invoke('apply_provider_config', { config });
        ok++;
        lines.push(`✓ ${config.service_type} / ${config.provider}`);
      } catch (e) {
        lines.push(`✗ ${config.service_type} / ${config.provider}: ${errorText(e)}`);
      }
      result.textContent = lines.join('\n');
    }

    const body = lines.join('\n');
    if (ok === n) {
      showResult(result, 'ok', body + L('wizard.allDone'));
      setTimeout(navigateToApp, 800);
    } else if (ok === 0) {
      showResult(result, 'err', body + L('wizard.allFailed'));
      btn.disabled = false;
      btn.textContent = L('wizard.apply');
    } else {
      showResult(result, 'mixed', body + L('wizard.partial', { ok, n }));
      btn.disabled = false;
      btn.textContent = L('wizard.retryFailed');
    }
  }

  // ---- updates ----

  function updater() {
    const b = bridge();
    return (b && b.updater) || null;
  }

  function processFacility() {
    const b = bridge();
    return (b && b.process) || null;
  }

  function withTimeout(promise, ms) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('update-check-timeout')), ms);
      Promise.resolve(promise).then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (err) => {
          clearTimeout(timer);
          reject(err);
        },
      );
    });
  }

  async function readBetaChannel() {
    try {
      const config = await invoke('get_user_config');
      return !!config && config.channel === 'beta';
    } catch (_) {
      return false;
    }
  }

  // Resolves true when Escape was pressed; always after the full window.
  function waitForSkip(ms) {
    return new Promise((resolve) => {
      let skipped = false;
      const onKey = (ev) => {
        if (ev.key !== 'Escape') return;
        skipped = true;
        window.removeEventListener('keydown', onKey);
      };
      window.addEventListener('keydown', onKey);
      setTimeout(() => {
        window.removeEventListener('keydown', onKey);
        resolve(skipped);
      }, ms);
    });
  }

  async function relaunchOrAskManual() {
    const proc = processFacility();
    if (!proc) {
      showError(L('update.installedManual'));
      return;
    }
    try {
      await proc.relaunch();
    } catch (e) {
      console.warn('[update] relaunch failed:', e);
      showError(L('update.installedManual'));
    }
  }

  async function gateUpdateThenContinue(status) {
    const facility = updater();
    if (!facility) {
      enterAppOrWizard(status);
      return;
    }
    const beta = await readBetaChannel();
    setStep('step-configs', 'ok', L(beta ? 'step.configs.checkBetaUpdate' : 'step.configs.checkUpdate'));

    let update;
    try {
      update = await withTimeout(Promise.resolve().then(() => facility.check()), UPDATE_CHECK_TIMEOUT_MS);
    } catch (e) {
      console.warn('[update] check skipped:', errorText(e));
      enterAppOrWizard(status);
      return;
    }
    if (!update) {
      enterAppOrWizard(status);
      return;
    }

    phase = 'updating';
    setStep('step-backend', 'ok', L('step.backend.ready'));
    setStep('step-configs', 'warn', L('update.found', { v: update.version }));
    if (await waitForSkip(UPDATE_SKIP_WINDOW_MS)) {
      setStep('step-configs', 'ok', L('update.skipped'));
      enterAppOrWizard(status);
      return;
    }

    let total = 0;
    let received = 0;
    const onProgress = (ev) => {
      if (!ev || !ev.event) return;
      const data = ev.data || {};
      if (ev.event === 'Started') {
        total = Number(data.contentLength) || 0;
      } else if (ev.event === 'Progress') {
        received += Number(data.chunkLength) || 0;
        const pct = total > 0 ? Math.floor((received * 100) / total) : 0;
        setStep('step-configs', 'warn', L('update.downloading', { v: update.version, pct }));
      } else if (ev.event === 'Finished') {
        setStep('step-configs', 'ok', L('update.installing'));
      }
    };
    try {
      await update.downloadAndInstall(onProgress);
    } catch (e) {
      showError(L('update.failed', { e: errorText(e) }));
      addEnterAnywayButton(status);
      return;
    }
    await relaunchOrAskManual();
  }

  async function checkForUpdates(notify) {
    const facility = updater();
    if (!facility) {
      if (notify) window.alert(L('update.noPlugin'));
      return;
    }
    try {
      const update = await facility.check();
      if (!update) {
        if (notify) await window.alert(L('update.latest'));
        return;
      }
      const body = update.body ? update.body : L('update.noNotes');
      if (!(await window.confirm(L('update.confirm', { v: update.version, body })))) return;
      await update.downloadAndInstall();
      await window.alert(L('update.downloaded'));
      await relaunchOrAskManual();
    } catch (e) {
      console.error('update check failed', e);
      window.alert(L('update.checkFailed', { e: errorText(e) }));
    }
  }

  function bindBetaSwitch() {
    const box = $('chk-beta-channel');
    const label = $('lbl-beta-channel');
    if (!box || !label) return;
    invoke('get_user_config')
      .then((config) => {
        if (config && config.channel === 'beta') {
          box.checked = true;
          label.classList.add('active');
        }
      })
      .catch(() => {});
    box.addEventListener('change', async () => {
      const on = box.checked;
      try {
        await invoke('set_user_config_key', { key: 'channel', value: on ? 'beta' : 'stable' });
      } catch (e) {
        console.warn('[beta] save channel failed:', e);
        box.checked = !on;
      }
      label.classList.toggle('active', box.checked);
    });
  }

  // ---- start ----

  function init() {
    stepPulse();
    I18N.applyLauncherI18n();
    invoke('set_menu_language', { lang: I18N.lang }).catch((e) => console.warn('[i18n] menu language', e));

    if (readCloudMode()) {
      startCloudMode();
      return;
    }

    bindLauncherUI();
    bindWizard();
    bindCloudMode();
    showVersion();
    watchLogsFragment();
    watchMenuRestart();

    setInterval(renderTimer, TIMER_TICK_MS);
    startPolling();
    poll();

    subscribeSpawned();
    subscribeExited();
  }

  function subscribeSpawned() {
    let subscription;
    try {
      subscription = Promise.resolve(
        bridge().listen('launcher://spawned', () => console.log('[launcher] backend spawned')));
    } catch (e) {
      subscription = Promise.reject(e);
    }
    subscription.catch((e) => console.warn('event listen failed', e));
  }

  // While the start-up screen waits for the backend, a backend that ended will
  // never come up: show the start-up error now instead of at the timeout.
  async function onBackendExited(info) {
    if (!info || info.name !== 'backend') return;
    if (phase !== 'loading' || pollTimer === null) return;
    stopPolling();
    showError(await composeStartupError(exitReason(info)));
  }

  function exitReason(info) {
    if (typeof info.reason === 'string' && info.reason !== '') return info.reason;
    if (info.signal !== null && info.signal !== undefined) return `signal ${info.signal}`;
    return `exit ${info.code}`;
  }

  function subscribeExited() {
    let subscription;
    try {
      subscription = Promise.resolve(bridge().listen('backend://exited', (ev) => onBackendExited(ev && ev.payload)));
    } catch (e) {
      subscription = Promise.reject(e);
    }
    subscription.catch((e) => console.warn('event listen failed', e));
  }

  // Read-only handle on the display operations, for diagnosing the page from
  // the developer tools and for the page tests.
  window.LauncherFlow = Object.freeze({
    setStep,
    showScreen,
    showResult,
    showError,
    formatElapsed,
    get phase() {
      return phase;
    },
  });

  init();
})();
