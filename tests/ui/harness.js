// Shared set-up for the launcher page tests: a static server on 127.0.0.1 that
// serves ui/ under the shell's content security policy, Debian's Chromium
// driven by playwright-core, and a scriptable fake of the page bridge
// (window.glimmora) injected before the page's own scripts run.
'use strict';

const http = require('http');
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const { chromium } = require('playwright-core');

// LAUNCHER_UI_DIR serves another copy of the page (for trying changes out).
const UI_DIR = process.env.LAUNCHER_UI_DIR || path.resolve(__dirname, '..', '..', 'ui');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const CSP_BASE =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; " +
  "base-uri 'self'; form-action 'none'; frame-src 'none'";
const CLOUD_ORIGIN = 'https://cloud.brevaro.studio';
const T0 = new Date('2025-03-01T09:00:00Z').getTime();

function scriptHash(name) {
  const digest = crypto.createHash('sha256').update(fs.readFileSync(path.join(UI_DIR, name))).digest('base64');
  return `'sha256-${digest}'`;
}

// The policy as the shell sends it with /index.html: the two scripts' hashes
// appended to script-src.
function launcherCsp() {
  const hashes = [scriptHash('launcher-i18n.js'), scriptHash('launcher.js')].join(' ');
  return CSP_BASE.replace("script-src 'self'", `script-src 'self' ${hashes}`);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
};

// The backend's web interface stand-in that target_url points at.
const APP_PAGE = '<!doctype html><title>backend app</title><h1 id="app">backend app</h1>';

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/app/') {
      res.writeHead(200, { 'Content-Type': TYPES['.html'] });
      res.end(APP_PAGE);
      return;
    }
    const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = path.join(UI_DIR, rel);
    if (!file.startsWith(UI_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const type = TYPES[path.extname(file)] || 'application/octet-stream';
    const csp = rel === 'index.html' ? launcherCsp() : CSP_BASE;
    res.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': csp, 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({ server, base, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// Playwright gives every launch a fresh temporary profile (its own
// --user-data-dir) and removes it on close; it refuses that flag in args.
function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs in the page before its scripts. `fake` is plain data:
//   commands: { name: reply }   reply = value | { error } | { value, delayMs }
//                               | { seq: [reply, ...] } (the last one repeats)
//   updater:  absent, or { check: reply, update: { version, body, events, fail } }
//   process:  true to offer relaunch()
//   confirm:  the answer of every confirm() (a Promise, as the shell answers)
//   languages / language: what navigator reports
function installFake(fake) {
  const calls = [];
  const dialogs = [];
  const listeners = {};
  let commands = Object.assign({}, fake.commands || {});
  const now = () => Date.now();

  function settle(reply) {
    let r = reply;
    if (r && typeof r === 'object' && Array.isArray(r.seq)) {
      const used = (r.used = (r.used || 0) + 1);
      r = r.seq[Math.min(used, r.seq.length) - 1];
    }
    const isObj = r && typeof r === 'object' && !Array.isArray(r);
    const wrapped = isObj && ('error' in r || 'value' in r || 'delayMs' in r);
    return new Promise((resolve, reject) => {
      const finish = () => {
        if (wrapped && 'error' in r) reject(r.error);
        else resolve(wrapped ? (r.value === undefined ? null : r.value) : r === undefined ? null : r);
      };
      if (wrapped && r.delayMs) setTimeout(finish, r.delayMs);
      else finish();
    });
  }

  const bridge = {
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), t: now() });
      if (!(cmd in commands)) return Promise.reject(`Command ${cmd} not found`);
      return settle(commands[cmd]);
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };

  if (fake.updater) {
    const u = fake.updater;
    bridge.updater = {
      check() {
        calls.push({ cmd: 'updater.check', t: now() });
        return settle(u.check).then((found) => {
          if (!found) return found;
          return {
            version: found.version,
            body: found.body,
            downloadAndInstall(onProgress) {
              calls.push({ cmd: 'updater.downloadAndInstall', withHandler: typeof onProgress === 'function', t: now() });
              for (const ev of found.events || []) if (onProgress) onProgress(ev);
              return found.fail ? Promise.reject(new Error(found.fail)) : Promise.resolve();
            },
          };
        });
      },
    };
  }
  if (fake.process) {
    bridge.process = {
      relaunch() {
        calls.push({ cmd: 'process.relaunch', t: now() });
        return Promise.resolve();
      },
    };
  }
  window.glimmora = bridge;

  window.alert = (msg) => {
    dialogs.push({ kind: 'alert', msg: String(msg) });
  };
  window.confirm = (msg) => {
    dialogs.push({ kind: 'confirm', msg: String(msg) });
    return Promise.resolve(fake.confirm !== false);
  };

  if (fake.languages) Object.defineProperty(Navigator.prototype, 'languages', { get: () => fake.languages });
  if (fake.language) Object.defineProperty(Navigator.prototype, 'language', { get: () => fake.language });

  // Every text the two step hints show, in order, so that short-lived texts
  // (progress percentages) can be checked afterwards.
  const hints = [];
  document.addEventListener('DOMContentLoaded', () => {
    for (const id of ['hint-backend', 'hint-configs']) {
      const el = document.getElementById(id);
      if (!el) continue;
      new MutationObserver((records) => {
        for (const r of records) r.addedNodes.forEach((n) => hints.push({ id, text: n.textContent }));
      }).observe(el, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    }
  });

  window.__fake = {
    calls,
    dialogs,
    hints,
    set(cmd, reply) {
      commands = Object.assign({}, commands, { [cmd]: reply });
    },
    emit(event, payload) {
      (listeners[event] || []).forEach((h) => h({ event, payload }));
    },
    listening: (event) => (listeners[event] || []).length,
  };
}

function readyRecord(base, extra) {
  return Object.assign(
    { backend: true, has_configs: true, cloud: true, target_url: `${base}/app/`, glimmora_home: '/tmp/home', mode: 'NpmSource' },
    extra || {},
  );
}

const DOWN = { backend: false, has_configs: false, cloud: true, target_url: '', glimmora_home: '/tmp/home', mode: 'NpmSource' };

function defaultCommands(base) {
  return {
    check_ready: readyRecord(base),
    get_backend_error_tail: [],
    get_backend_logs: ['line one', 'line two'],
    restart_servers: null,
    open_glimmora_folder: null,
    open_backups_folder: null,
    open_external: null,
    set_menu_language: null,
    get_user_config: {},
    set_user_config_key: null,
    apply_provider_config: null,
  };
}

// Opens the launcher in a fresh context with a paused fake clock at T0.
// opts: { commands, updater, process, confirm, languages, language, storage }
async function openLauncher(browser, base, opts = {}) {
  // opts.userAgent: the shell's web view adds "Glimmora/<version>" to its own.
  const context = await browser.newContext(opts.userAgent ? { userAgent: opts.userAgent } : {});
  const page = await context.newPage();
  const cspErrors = [];
  page.on('console', (msg) => {
    if (/Content Security Policy/i.test(msg.text())) cspErrors.push(msg.text());
  });
  await context.route(`${CLOUD_ORIGIN}/**`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<title>cloud</title>cloud workspace' }));
  if (opts.storage) {
    await page.addInitScript((entries) => {
      // Only once per context, so that the page's own later writes survive reloads.
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  const fake = {
    commands: Object.assign(defaultCommands(base), opts.commands || {}),
    updater: opts.updater,
    process: opts.process,
    confirm: opts.confirm,
    languages: opts.languages,
    language: opts.language,
  };
  await page.addInitScript(installFake, fake);
  // Installed an hour early so that pausing at T0 never lies in the past.
  await page.clock.install({ time: T0 - 3600 * 1000 });
  await page.clock.pauseAt(T0);
  await page.goto(`${base}/index.html`);
  return { context, page, cspErrors };
}

// Page-side state in one round trip.
function snapshot(page) {
  return page.evaluate(() => {
    const step = (id) => {
      const row = document.getElementById(id);
      const dot = row.querySelector('.dot');
      return { state: [...dot.classList].filter((c) => c !== 'dot').join(' '), hint: row.querySelector('.hint').textContent };
    };
    const visible = (id) => {
      const el = document.getElementById(id);
      return !!el && !el.classList.contains('hidden');
    };
    return {
      backend: step('step-backend'),
      configs: step('step-configs'),
      timer: document.getElementById('timer').textContent,
      mode: document.getElementById('mode-badge').textContent,
      errorShown: visible('error-panel'),
      error: document.getElementById('error-message').textContent,
      screen: [...document.querySelectorAll('.screen')].filter((s) => !s.classList.contains('hidden')).map((s) => s.id),
      phase: window.LauncherFlow && window.LauncherFlow.phase,
      calls: window.__fake.calls.map((c) => c.cmd),
      dialogs: window.__fake.dialogs.slice(),
      hints: window.__fake.hints.filter((h) => h.id === 'hint-configs').map((h) => h.text),
      href: location.href,
    };
  });
}

function calls(page, cmd) {
  return page.evaluate((name) => window.__fake.calls.filter((c) => c.cmd === name), cmd);
}

// Waits for the window to land on `url` (navigations leave the fake clock behind).
async function waitForLocation(page, url) {
  await page.waitForURL(url, { timeout: 15000 });
}

// One static server and one Chromium per test file, started and stopped by
// node:test hooks; the returned object holds them once `before` has run.
function sharedServerAndBrowser() {
  const { before, after } = require('node:test');
  const env = {};
  before(async () => {
    env.srv = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser.close();
    await env.srv.close();
  });
  return env;
}

module.exports = {
  sharedServerAndBrowser,
  UI_DIR,
  T0,
  CLOUD_ORIGIN,
  DOWN,
  launcherCsp,
  startServer,
  launchBrowser,
  openLauncher,
  readyRecord,
  snapshot,
  calls,
  waitForLocation,
};
