// Start-up flow of the launcher page: polling, the start-up error, retry,
// entering the app, the log panel, cloud account mode, the timer and the
// display operations.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('./harness');
const { loadDicts } = require('../../tools/gen-zh-tw/gen-zh-tw');

const dicts = loadDicts(fs.readFileSync(path.join(h.UI_DIR, 'launcher-i18n.js'), 'utf8'));
const en = dicts.en;
const BUNDLE = 'com.brevaro.pelagodrama';

const env = h.sharedServerAndBrowser();

async function withLauncher(opts, fn) {
  const opened = await h.openLauncher(env.browser, env.srv.base, opts);
  try {
    await fn(opened.page, opened);
  } finally {
    await opened.context.close();
  }
}

const count = async (page, cmd) => (await h.calls(page, cmd)).length;

test('without its scripts the page shows the Simplified Chinese start-up screen', async () => {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  await page.route('**/*.js', (route) => route.abort());
  await page.goto(`${env.srv.base}/index.html`);
  const seen = await page.evaluate(() => {
    const grab = (attr, read) => [...document.querySelectorAll(`[${attr}]`)].map((el) => [el.getAttribute(attr), read(el)]);
    const visible = (id) => !document.getElementById(id).closest('.hidden');
    return {
      text: grab('data-i18n', (el) => el.textContent),
      html: grab('data-i18n-html', (el) => el.innerHTML),
      title: grab('data-i18n-title', (el) => el.title),
      placeholder: grab('data-i18n-placeholder', (el) => el.placeholder),
      lang: document.documentElement.lang,
      title0: document.title,
      dots: [...document.querySelectorAll('.dot')].map((d) => d.className),
      timer: document.getElementById('timer').textContent,
      mode: document.getElementById('mode-badge').textContent,
      shown: ['launcher', 'wizard', 'cloud-mode', 'logs-panel', 'error-panel', 'apply-result'].filter(visible),
      hiddenButtons: ['btn-logs', 'btn-folder', 'btn-backups', 'btn-restart'].filter((id) => document.getElementById(id).hidden),
      pulse: getComputedStyle(document.querySelector('.dot.pending')).animationDuration,
    };
  });
  for (const kind of ['text', 'html', 'title', 'placeholder']) {
    for (const [key, value] of seen[kind]) assert.equal(value, dicts['zh-CN'][key], `${kind} of ${key}`);
  }
  assert.ok(seen.text.some(([key]) => key === 'app.tagline') && seen.html.length === 1);
  assert.equal(seen.lang, 'zh-CN');
  assert.equal(seen.title0, 'Glimmora');
  assert.deepEqual(seen.dots, ['dot pending', 'dot pending']);
  assert.equal(seen.timer, '00:00');
  assert.equal(seen.mode, 'mode: --');
  assert.deepEqual(seen.shown, ['launcher']);
  assert.equal(seen.hiddenButtons.length, 4);
  assert.equal(seen.pulse, '1.4s');
  await context.close();
});

test('backend up at the first poll: the gate starts at the next poll and the window enters target_url', async () => {
  await withLauncher({}, async (page, { cspErrors }) => {
    let s = await h.snapshot(page);
    assert.deepEqual(s.backend, { state: 'ok', hint: en['step.backend.ready'] });
    assert.deepEqual(s.configs, { state: 'ok', hint: en['step.configs.cloud'] });
    assert.equal(s.mode, 'mode: NpmSource');
    assert.equal(s.phase, 'loading');
    assert.deepEqual((await h.calls(page, 'set_menu_language')).map((c) => c.args), [{ lang: 'en' }]);
    assert.equal(await page.evaluate(() => window.__fake.listening('launcher://spawned')), 1);
    await page.evaluate(() => window.__fake.emit('launcher://spawned', null));

    await page.clock.runFor(799);
    s = await h.snapshot(page);
    assert.equal(s.phase, 'loading');
    assert.equal(s.href, `${env.srv.base}/index.html`);

    await page.clock.runFor(1);
    await h.waitForLocation(page, `${env.srv.base}/app/`);
    assert.deepEqual(cspErrors, []);
  });
});

test('entering: configured or cloud goes to target_url, neither shows the wizard', async () => {
  const cases = [
    { has_configs: false, cloud: true, enters: 'app', hint: en['step.configs.cloud'], dot: 'ok' },
    { has_configs: true, cloud: false, enters: 'app', hint: en['step.configs.configured'], dot: 'ok' },
    { has_configs: false, cloud: false, enters: 'wizard', hint: en['step.configs.unconfigured'], dot: 'warn' },
  ];
  for (const c of cases) {
    const record = h.readyRecord(env.srv.base, { has_configs: c.has_configs, cloud: c.cloud });
    await withLauncher({ commands: { check_ready: record } }, async (page) => {
      assert.deepEqual((await h.snapshot(page)).configs, { state: c.dot, hint: c.hint });
      await page.clock.runFor(800);
      if (c.enters === 'app') {
        await h.waitForLocation(page, `${env.srv.base}/app/`);
      } else {
        const s = await h.snapshot(page);
        assert.deepEqual(s.screen, ['wizard']);
        assert.equal(s.phase, 'wizard');
      }
    });
  }
});

const tips = en['error.tips'].replace('{bundle}', BUNDLE);
const head = 'Startup timed out (>60s).\n\n';
const tailHead = en['error.backendTail'];

test('backend never up: the error panel shows the composed start-up error once 60 s have passed', async () => {
  const distinct = Array.from({ length: 25 }, (_, i) => `[backend!] line ${i + 1}`);
  const cases = [
    {
      name: 'tags stripped, repeats once, blanks dropped',
      tail: ['[backend!] Error: boom', '[backend!] Error: boom', '', '   ', '[backend]   at main.js:1', 'Error: boom'],
      block: `${tailHead}  Error: boom\n  at main.js:1\n\n`,
    },
    {
      name: 'the last 10 of 25 lines',
      tail: distinct,
      block: `${tailHead}${distinct.slice(15).map((l) => `  ${l.slice(11)}`).join('\n')}\n\n`,
    },
    { name: 'an empty tail leaves the block out', tail: [], block: '' },
    { name: 'a failed tail call leaves the block out', tail: { error: 'poisoned lock: another task failed inside' }, block: '' },
  ];
  for (const c of cases) {
    await withLauncher({ commands: { check_ready: h.DOWN, get_backend_error_tail: c.tail } }, async (page) => {
      await page.clock.runFor(60000);
      assert.equal((await h.snapshot(page)).errorShown, false, c.name);
      await page.clock.runFor(800);
      const s = await h.snapshot(page);
      assert.equal(s.errorShown, true, c.name);
      assert.equal(s.error, head + c.block + tips, c.name);
      assert.equal(s.phase, 'loading');
      const polls = await count(page, 'check_ready');
      await page.clock.runFor(5000);
      assert.equal(await count(page, 'check_ready'), polls, `${c.name}: polling stopped`);
    });
  }
});

test('backend exits while the launcher waits: the error panel shows at once, with the exit and the error tail', async () => {
  const tail = ['[backend!] Error: cannot find module x', '[backend] listening soon'];
  const block = `${tailHead}  Error: cannot find module x\n  listening soon\n\n`;
  const exited = (extra) => Object.assign({ name: 'backend', pid: 4242, code: null, signal: null, reason: null }, extra);
  const cases = [
    { name: 'exit status', payload: exited({ code: 1 }), why: 'exit 1', shows: true },
    { name: 'signal', payload: exited({ signal: 9 }), why: 'signal 9', shows: true },
    {
      name: 'port held by another program',
      payload: exited({ pid: null, reason: 'port 5679 is in use by python3 (pid 8401)' }),
      why: 'port 5679 is in use by python3 (pid 8401)',
      shows: true,
    },
    { name: 'the companion ending changes nothing', payload: { name: 'cloud', pid: 7, code: 0, signal: null, reason: null }, shows: false },
  ];
  for (const c of cases) {
    await withLauncher({ commands: { check_ready: h.DOWN, get_backend_error_tail: tail } }, async (page) => {
      assert.equal(await page.evaluate(() => window.__fake.listening('backend://exited')), 1);
      await page.clock.runFor(1600);
      await page.evaluate((p) => window.__fake.emit('backend://exited', p), c.payload);
      await page.clock.runFor(1);
      const s = await h.snapshot(page);
      assert.equal(s.errorShown, c.shows, c.name);
      if (!c.shows) return;
      assert.equal(s.error, en['error.exited'].replace('{why}', c.why) + block + tips, c.name);
      assert.equal(s.phase, 'loading');
      const polls = await count(page, 'check_ready');
      await page.clock.runFor(5000);
      assert.equal(await count(page, 'check_ready'), polls, `${c.name}: polling stopped`);
    });
  }
});

test('backend exits after the start-up screen was left: nothing changes', async () => {
  const record = h.readyRecord(env.srv.base, { has_configs: false, cloud: false });
  await withLauncher({ commands: { check_ready: record } }, async (page) => {
    await page.clock.runFor(800);
    assert.equal((await h.snapshot(page)).phase, 'wizard');
    await page.evaluate(() =>
      window.__fake.emit('backend://exited', { name: 'backend', pid: 1, code: 0, signal: null, reason: null }));
    await page.clock.runFor(1);
    const s = await h.snapshot(page);
    assert.equal(s.errorShown, false);
    assert.equal(s.phase, 'wizard');
  });
});

test('a failing check_ready keeps polling and the screen unchanged until the timeout', async () => {
  await withLauncher({ commands: { check_ready: { error: 'connection refused' } } }, async (page) => {
    await page.clock.runFor(8000);
    const s = await h.snapshot(page);
    assert.equal(s.backend.hint, en['step.backend.starting']);
    assert.equal(s.mode, 'mode: --');
    assert.equal(await count(page, 'check_ready'), 11);
    await page.clock.runFor(53000);
    assert.equal((await h.snapshot(page)).errorShown, true);
  });
});

test('polls do not wait for slow answers, and the start-up error is composed once', async () => {
  await withLauncher({ commands: { check_ready: { value: h.DOWN, delayMs: 2000 } } }, async (page) => {
    await page.clock.runFor(1700);
    assert.equal(await count(page, 'check_ready'), 3, 'three polls in flight, none answered');
    await page.clock.runFor(65000);
    const s = await h.snapshot(page);
    assert.equal(s.errorShown, true);
    assert.equal(await count(page, 'get_backend_error_tail'), 1);
  });
});

test('retry restarts the backend, the timer and the polling', async () => {
  await withLauncher({ commands: { check_ready: h.DOWN } }, async (page) => {
    await page.clock.runFor(61000);
    assert.equal((await h.snapshot(page)).errorShown, true);
    assert.equal((await h.snapshot(page)).timer, '01:01');

    await page.click('#btn-retry');
    let s = await h.snapshot(page);
    assert.equal(s.errorShown, false);
    assert.deepEqual(s.backend, { state: 'pending', hint: en['step.backend.restarting'] });
    assert.deepEqual(s.configs, { state: 'pending', hint: en['step.configs.waiting'] });
    assert.equal(s.timer, '00:00');
    assert.equal(await count(page, 'restart_servers'), 1);

    const polls = await count(page, 'check_ready');
    await page.clock.runFor(799);
    assert.equal(await count(page, 'check_ready'), polls);
    await page.clock.runFor(1);
    assert.equal(await count(page, 'check_ready'), polls + 1);

    // The timeout counts anew from the restart.
    await page.clock.runFor(59000);
    assert.equal((await h.snapshot(page)).errorShown, false);
    await page.evaluate((rec) => window.__fake.set('check_ready', rec), h.readyRecord(env.srv.base));
    await page.clock.runFor(1600);
    await h.waitForLocation(page, `${env.srv.base}/app/`);
  });
});

test('a failed restart shows its error and starts no polling', async () => {
  await withLauncher({ commands: { check_ready: h.DOWN, restart_servers: { error: 'spawn npm backend failed' } } }, async (page) => {
    await page.clock.runFor(61000);
    await page.click('#btn-retry');
    const polls = await count(page, 'check_ready');
    await page.clock.runFor(3000);
    const s = await h.snapshot(page);
    assert.equal(s.error, 'Restart failed: spawn npm backend failed');
    assert.equal(s.errorShown, true);
    assert.equal(await count(page, 'check_ready'), polls);
  });
});

test('log panel: opens with the backend log, refreshes every 1.5 s, and closing stops it', async () => {
  await withLauncher({ commands: { check_ready: h.DOWN } }, async (page) => {
    await page.clock.runFor(61000);
    await page.click('#btn-error-logs');
    await page.click('#btn-error-logs');
    assert.equal(await page.textContent('#logs-body'), 'line one\nline two');
    assert.equal(await page.isVisible('#logs-panel'), true);
    assert.equal(await count(page, 'get_backend_logs'), 2);
    await page.clock.runFor(1500);
    assert.equal(await count(page, 'get_backend_logs'), 3, 'one refresh timer only');

    await page.evaluate(() => window.__fake.set('get_backend_logs', { error: 'poisoned lock: another task failed inside' }));
    await page.clock.runFor(1500);
    assert.equal(await page.textContent('#logs-body'), 'line one\nline two', 'a failed refresh keeps the text');

    await page.click('#btn-close-logs');
    const n = await count(page, 'get_backend_logs');
    await page.clock.runFor(6000);
    assert.equal(await count(page, 'get_backend_logs'), n);
    assert.equal(await page.isVisible('#logs-panel'), false);
  });
});

test('cloud account mode flag at start', async () => {
  const cases = [
    { name: 'flag 1, no key: leaves for the cloud workspace at 2.5 s', flag: '1', escapeAt: null, cloud: true },
    { name: 'flag 1, Escape at 1 s: flag 0 and a reload in local mode', flag: '1', escapeAt: 1000, cloud: false },
    { name: 'flag "true" is not "1": local mode', flag: 'true', escapeAt: null, cloud: false },
  ];
  for (const c of cases) {
    await withLauncher({ storage: { brevaro_use_cloud: c.flag }, commands: { check_ready: h.DOWN } }, async (page, { context, cspErrors }) => {
      const cloudRequests = [];
      context.on('request', (r) => {
        if (r.url().startsWith(h.CLOUD_ORIGIN)) cloudRequests.push(r.url());
      });
      const splash = await page.evaluate(() => ({
        hasStatus: !!document.querySelector('#launcher .status'),
        text: document.getElementById('launcher').innerText,
        polls: window.__fake.calls.filter((x) => x.cmd === 'check_ready').length,
        menu: window.__fake.calls.filter((x) => x.cmd === 'set_menu_language').length,
      }));
      assert.equal(splash.menu, 1, c.name);
      if (c.flag !== '1') {
        assert.equal(splash.hasStatus, true, c.name);
        assert.equal(splash.polls, 1, c.name);
        return;
      }
      assert.equal(splash.hasStatus, false, c.name);
      assert.equal(splash.polls, 0, c.name);
      assert.match(splash.text, /Switching to cloud account mode/);
      assert.match(splash.text, /Opening cloud\.brevaro\.studio/);
      assert.match(splash.text, /Press ESC to cancel/);
      assert.deepEqual(cspErrors, []);

      if (c.escapeAt === null) {
        await page.clock.runFor(2499);
        assert.equal(page.url(), `${env.srv.base}/index.html`);
        await page.clock.runFor(1);
        await h.waitForLocation(page, `${h.CLOUD_ORIGIN}/login?from=desktop`);
        return;
      }
      await page.clock.runFor(c.escapeAt);
      const reloaded = page.waitForEvent('load');
      await page.keyboard.press('Escape');
      await reloaded;
      await page.clock.runFor(3000);
      const s = await page.evaluate(() => ({
        flag: localStorage.getItem('brevaro_use_cloud'),
        hasStatus: !!document.querySelector('#launcher .status'),
        polls: window.__fake.calls.filter((x) => x.cmd === 'check_ready').length,
      }));
      assert.equal(s.flag, '0');
      assert.equal(s.hasStatus, true);
      assert.ok(s.polls > 1);
      assert.equal(page.url(), `${env.srv.base}/index.html`);
      assert.deepEqual(cloudRequests, []);
    });
  }
});

test('cloud account mode screen: cancel returns, go stores the flag and leaves', async () => {
  await withLauncher({ commands: { check_ready: h.DOWN } }, async (page) => {
    await page.click('#btn-cloud-mode');
    assert.deepEqual((await h.snapshot(page)).screen, ['cloud-mode']);
    assert.match(await page.innerHTML('#cloud-mode .tagline'), /<strong>cloud\.brevaro\.studio<\/strong>/);
    await page.click('#btn-cm-cancel');
    assert.deepEqual((await h.snapshot(page)).screen, ['launcher']);
    assert.equal(await page.evaluate(() => localStorage.getItem('brevaro_use_cloud')), null);
    await page.click('#btn-cloud-mode');
    await page.click('#btn-cm-go');
    await h.waitForLocation(page, `${h.CLOUD_ORIGIN}/login?from=desktop`);
    const probe = await page.context().newPage();
    await probe.goto(`${env.srv.base}/app/`);
    assert.equal(await probe.evaluate(() => localStorage.getItem('brevaro_use_cloud')), '1');
  });
});

test('timer: minutes and seconds since the start mark, minutes not capped', async () => {
  await withLauncher({ commands: { check_ready: h.DOWN } }, async (page) => {
    const table = [
      [999, '00:00'],
      [1000, '00:01'],
      [59999, '00:59'],
      [65000, '01:05'],
      [100 * 60000, '100:00'],
    ];
    let elapsed = 0;
    for (const [at, text] of table) {
      await page.clock.runFor(at - elapsed);
      elapsed = at;
      assert.equal(await page.textContent('#timer'), text, `at ${at} ms`);
    }
  });
});

test('pending steps pulse 0.4 to 1 and back every 1.4 s, stepped by the script; still with reduced motion', async () => {
  const opacities = (page) =>
    page.evaluate(() => [...document.querySelectorAll('.dot.pending')].map((d) => Number(getComputedStyle(d).opacity)));
  await withLauncher({ commands: { check_ready: h.DOWN } }, async (page) => {
    const seen = [];
    for (let t = 0; t < 2800; t += 100) {
      seen.push(await opacities(page));
      await page.clock.runFor(100);
    }
    assert.ok(seen.every((s) => s.length === 2 && s[0] === s[1]), 'both pending dots pulse together');
    const first = seen.map((s) => s[0]);
    assert.ok(Math.min(...first) <= 0.45 && Math.max(...first) >= 0.95, `range ${Math.min(...first)}..${Math.max(...first)}`);
    assert.ok(new Set(first).size >= 8, 'the pulse moves in small steps');
    for (let i = 0; i + 14 < first.length; i++) assert.ok(Math.abs(first[i] - first[i + 14]) < 0.002, `period at ${i * 100} ms`);
    // Not the style sheet's animation, which repaints at the display's rate.
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.dot.pending')).animationName), 'none');
    // A step that is no longer pending is fully opaque.
    await page.evaluate(() => window.LauncherFlow.setStep('step-backend', 'ok'));
    await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#step-backend .dot')).opacity), '1');

    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.clock.runFor(100);  // the page learns of the change
    const still = [];
    for (let t = 0; t < 1400; t += 100) {
      await page.clock.runFor(100);
      still.push(...(await opacities(page)));
    }
    assert.deepEqual([...new Set(still)], [1]);
  });
});

test('display operations: setStep, showScreen, showResult', async () => {
  await withLauncher({ commands: { check_ready: { error: 'not yet' } } }, async (page) => {
    const run = (fn) => page.evaluate(fn);
    const dotOf = (id) => page.evaluate((x) => document.querySelector(`#${x} .dot`).className, id);
    const hintOf = (id) => page.evaluate((x) => document.querySelector(`#${x} .hint`).textContent, id);

    const steps = [
      { call: () => LauncherFlow.setStep('step-configs', 'warn', 'attention'), dot: 'dot warn', hint: 'attention' },
      { call: () => LauncherFlow.setStep('step-configs', 'ok', null), dot: 'dot ok', hint: 'attention' },
      { call: () => LauncherFlow.setStep('step-configs', 'err'), dot: 'dot err', hint: 'attention' },
      { call: () => LauncherFlow.setStep('step-configs', 'pending', ''), dot: 'dot pending', hint: '' },
      { call: () => LauncherFlow.setStep('no-such-step', 'ok', 'x'), dot: 'dot pending', hint: '' },
    ];
    for (const s of steps) {
      await run(s.call);
      assert.equal(await dotOf('step-configs'), s.dot, s.call.toString());
      assert.equal(await hintOf('step-configs'), s.hint, s.call.toString());
    }

    await page.click('#btn-cloud-mode');
    await run(() => LauncherFlow.showError('boom'));
    await run(() => LauncherFlow.showScreen('launcher'));
    assert.equal(await page.isVisible('#error-panel'), true);
    await run(() => LauncherFlow.showScreen('wizard'));
    const layout = await page.evaluate(() => ({
      launcher: getComputedStyle(document.getElementById('launcher')).display,
      error: document.getElementById('error-panel').getBoundingClientRect().height,
      screens: [...document.querySelectorAll('.screen')].map((s) => [s.id, s.classList.contains('hidden')]),
    }));
    assert.equal(layout.launcher, 'none');
    assert.equal(layout.error, 0);
    assert.deepEqual(layout.screens, [['launcher', true], ['wizard', false], ['cloud-mode', true]]);

    const cls = await page.evaluate(() => {
      const node = document.getElementById('apply-result');
      const seen = [];
      for (const kind of ['err', 'mixed', 'ok']) {
        LauncherFlow.showResult(node, kind, `text ${kind}`);
        seen.push([node.className, node.textContent]);
      }
      return seen;
    });
    assert.deepEqual(cls, [['result err', 'text err'], ['result mixed', 'text mixed'], ['result ok', 'text ok']]);
  });
});

test('provider cards stand in two columns, one under 640 px', async () => {
  await withLauncher({ commands: { check_ready: { error: 'not yet' } } }, async (page) => {
    await page.evaluate(() => LauncherFlow.showScreen('wizard'));
    const columns = () => page.evaluate(() =>
      new Set([...document.querySelectorAll('.provider-card')].map((c) => Math.round(c.getBoundingClientRect().left))).size);
    for (const [width, expected] of [[1024, 2], [640, 2], [639, 1], [400, 1]]) {
      await page.setViewportSize({ width, height: 800 });
      assert.equal(await columns(), expected, `width ${width}`);
    }
  });
});
