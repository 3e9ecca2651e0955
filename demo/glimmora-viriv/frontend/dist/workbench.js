// Workbench page of the demo backend. Talks to the backend over same-origin
// fetch and, inside the Glimmora window, to the shell through window.glimmora.

const HEALTH_INTERVAL_MS = 5000;
const $ = (id) => document.getElementById(id);

function shellBridge() {
  const g = window.glimmora;
  return g && typeof g.invoke === 'function' ? g : null;
}

// The shell rejects with a plain text or an Error carrying it.
function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  const text = await res.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = null;
  }
  if (!res.ok) {
    const reason = data && typeof data.error === 'string' ? data.error : text || res.statusText;
    throw new Error(`${res.status}: ${reason}`);
  }
  return data;
}

function showMessage(el, text, kind = 'info') {
  el.textContent = text;
  el.dataset.kind = kind;
  el.hidden = !text;
}

// ---- backend readiness ----

async function checkHealth() {
  const el = $('backend-status');
  try {
    const data = await api('GET', '/api/v1/health');
    const ok = data && data.status === 'ok';
    el.textContent = ok ? 'Backend: ready' : 'Backend: answering, but not ready';
    el.className = `status ${ok ? 'status-ok' : 'status-bad'}`;
  } catch (e) {
    el.textContent = `Backend: unreachable (${errorText(e)})`;
    el.className = 'status status-bad';
  }
}

async function showBackendInfo() {
  try {
    const info = await api('GET', '/api/v1/info');
    $('backend-info').textContent = `Launch: ${info.launch_mode} · database: ${info.db_path}`
      + ` · storage: ${info.storage_path ?? 'not set'} · configuration: ${info.config_file ?? 'built-in defaults'}`;
  } catch {
    // Diagnostics only; the status line already tells when the backend is away.
  }
}

// ---- AI configurations ----

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

async function loadConfigs() {
  const body = $('configs-body');
  const message = $('configs-message');
  let list;
  try {
    const data = await api('GET', '/api/v1/ai-configs');
    list = Array.isArray(data) ? data : data.data;
    showMessage(message, '');
  } catch (e) {
    showMessage(message, `Could not load the configurations: ${errorText(e)}`, 'bad');
    return;
  }
  body.replaceChildren();
  if (list.length === 0) {
    const tr = document.createElement('tr');
    const td = cell('No configuration yet. Add one below or install the preset.', 'empty');
    td.colSpan = 8;
    tr.append(td);
    body.append(tr);
    return;
  }
  for (const entry of list) {
    const tr = document.createElement('tr');
    tr.append(
      cell(entry.name), cell(entry.provider), cell(entry.service_type), cell(entry.base_url, 'url'),
      cell((entry.model || []).join(', ')), cell(String(entry.priority)), cell(entry.api_key, 'key'),
    );
    const actions = document.createElement('td');
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'small';
    remove.textContent = 'Remove';
    remove.addEventListener('click', async () => {
      remove.disabled = true;
      try {
        await api('DELETE', `/api/v1/ai-configs/${encodeURIComponent(entry.id)}`);
      } catch (e) {
        showMessage(message, `Could not remove ${entry.name}: ${errorText(e)}`, 'bad');
      }
      await loadConfigs();
    });
    actions.append(remove);
    tr.append(actions);
    body.append(tr);
  }
}

function wireForm(form, toBody, path, doneText) {
  const result = form.querySelector('.form-result');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = form.querySelector('button[type=submit]');
    button.disabled = true;
    showMessage(result, 'Saving…');
    try {
      const reply = await api('POST', path, toBody(new FormData(form)));
      showMessage(result, doneText(reply), 'ok');
      form.querySelector('input[name=api_key]').value = '';
      await loadConfigs();
    } catch (e) {
      showMessage(result, errorText(e), 'bad');
    } finally {
      button.disabled = false;
    }
  });
}

// ---- shell section (only inside the Glimmora window) ----

async function setUpShellSection(shell) {
  $('shell').hidden = false;
  // app_storage_root snapshots the database on every call: ask once per page load.
  try {
    $('storage-root').textContent = await shell.invoke('app_storage_root');
  } catch (e) {
    $('storage-root').textContent = `unavailable: ${errorText(e)}`;
  }
  const output = $('shell-output');
  const showLines = (command) => async () => {
    output.hidden = false;
    try {
      const lines = await shell.invoke(command);
      output.textContent = lines.length ? lines.join('\n') : '(no lines)';
    } catch (e) {
      output.textContent = `${command} failed: ${errorText(e)}`;
    }
  };
  $('show-logs').addEventListener('click', showLines('get_backend_logs'));
  $('show-error-tail').addEventListener('click', showLines('get_backend_error_tail'));
}

// ---- media placeholder ----

function drawWaveform(canvas, samples) {
  const ctx = canvas.getContext('2d');
  const { width, height } = canvas;
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = '#f3f4f8';
  ctx.fillRect(0, 0, width, height);
  if (!samples.length) return;
  const step = width / samples.length;
  const mid = height / 2;
  ctx.fillStyle = '#5b5bd6';
  samples.forEach((value, i) => {
    const v = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
    const h = Math.max(1, v * (height - 4));
    ctx.fillRect(i * step, mid - h / 2, Math.max(1, step - 1), h);
  });
}

async function runMediaDemo(shell, src) {
  const message = $('media-message');
  const thumb = $('thumb');
  showMessage(message, 'Extracting…');
  const problems = [];
  try {
    const fileUrl = await shell.invoke('thumb_extract_one', { src, tsMs: 1000 });
    // A file:// address cannot be shown by an http page; the shell converts it.
    thumb.src = typeof shell.mediaUrl === 'function' ? await shell.mediaUrl(fileUrl) : fileUrl;
    thumb.hidden = false;
  } catch (e) {
    problems.push(`thumbnail: ${errorText(e)}`);
  }
  try {
    const reply = await shell.invoke('waveform_extract', { src, buckets: 120 });
    drawWaveform($('waveform'), Array.isArray(reply) ? reply : reply.samples);
  } catch (e) {
    problems.push(`waveform: ${errorText(e)}`);
  }
  showMessage(message, problems.length ? problems.join('; ') : `Sample clip: ${src}`, problems.length ? 'bad' : 'info');
}

async function setUpMediaSection(shell) {
  const message = $('media-message');
  let src;
  try {
    src = (await api('GET', '/api/v1/sample-media')).video;
  } catch (e) {
    showMessage(message, `No sample clip: ${errorText(e)}`, 'bad');
    return;
  }
  if (!shell) {
    showMessage(message, `Sample clip ${src} is ready; thumbnails and waveforms need the Glimmora window.`);
    return;
  }
  $('media-row').hidden = false;
  const button = $('media-run');
  button.hidden = false;
  button.addEventListener('click', async () => {
    button.disabled = true;
    await runMediaDemo(shell, src);
    button.disabled = false;
  });
  await runMediaDemo(shell, src);
}

// ---- start ----

function start() {
  wireForm($('config-form'), (f) => ({
    api_key: f.get('api_key'),
    base_url: f.get('base_url'),
    model: String(f.get('model')).split(',').map((m) => m.trim()).filter(Boolean),
    name: f.get('name'),
    priority: Number(f.get('priority')),
    provider: f.get('provider'),
    service_type: f.get('service_type'),
  }), '/api/v1/ai-configs', (entry) => `Saved ${entry.name}.`);
  wireForm($('preset-form'), (f) => ({ api_key: f.get('api_key') }),
    '/api/v1/ai-configs/brevaro-preset', (reply) => `Installed ${reply.data.length} configurations.`);

  checkHealth();
  setInterval(checkHealth, HEALTH_INTERVAL_MS);
  loadConfigs();
  showBackendInfo();

  const shell = shellBridge();
  if (shell) setUpShellSection(shell);
  setUpMediaSection(shell);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
