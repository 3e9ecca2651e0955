// What the launcher takes from the desktop shell around it: the version badge
// from the web view's user agent, the menu's "View Logs" fragment, and the
// menu's "Restart Backend" notice, which starts the flow over.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('./harness');
const { loadDicts } = require('../../tools/gen-zh-tw/gen-zh-tw');

const en = loadDicts(fs.readFileSync(path.join(h.UI_DIR, 'launcher-i18n.js'), 'utf8')).en;
const env = h.sharedServerAndBrowser();
const SHELL_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15 Glimmora/0.9.44';

async function withLauncher(opts, fn) {
  const opened = await h.openLauncher(env.browser, env.srv.base, opts);
  try {
    await fn(opened.page);
  } finally {
    await opened.context.close();
  }
}

test('the version badge shows the version the shell names in its user agent', async () => {
  const cases = [
    { ua: SHELL_UA, badge: 'v0.9.44' },
    { ua: SHELL_UA.replace('0.9.44', '1.2.0-beta.3'), badge: 'v1.2.0-beta.3' },
  ];
  for (const c of cases) {
    await withLauncher({ userAgent: c.ua, commands: { check_ready: h.DOWN } }, async (page) => {
      assert.equal(await page.textContent('#version-badge'), c.badge);
    });
  }
  // Outside the shell the markup's text stays.
  await withLauncher({ commands: { check_ready: h.DOWN } }, async (page) => {
    assert.match(await page.textContent('#version-badge'), /^v\d/);
  });
});

test('the "#logs" fragment opens the log panel, each time the menu sets it', async () => {
  await withLauncher({ commands: { check_ready: h.DOWN } }, async (page) => {
    assert.equal(await page.isVisible('#logs-panel'), false);
    for (let i = 0; i < 2; i++) {
      await page.evaluate(() => { window.location.hash = '#logs'; });
      await page.waitForSelector('#logs-panel:not(.hidden)');
      assert.equal(await page.evaluate(() => window.location.hash), '', 'the fragment is cleared for the next click');
      await page.click('#btn-close-logs');
      assert.equal(await page.isVisible('#logs-panel'), false);
    }
    assert.ok((await h.calls(page, 'get_backend_logs')).length >= 2);
  });
});

test('the menu restart notice starts the flow over while the start-up error shows', async () => {
  await withLauncher({ commands: { check_ready: h.DOWN } }, async (page) => {
    await page.clock.runFor(61000);
    let s = await h.snapshot(page);
    assert.equal(s.errorShown, true);
    const polls = (await h.calls(page, 'check_ready')).length;

    await page.evaluate(() => window.dispatchEvent(new Event('glimmora:restart-servers')));
    s = await h.snapshot(page);
    assert.equal(s.errorShown, false);
    assert.deepEqual(s.backend, { state: 'pending', hint: en['step.backend.restarting'] });
    assert.equal(s.timer, '00:00');
    // The servers were restarted by the menu: the page does not restart them again.
    assert.equal((await h.calls(page, 'restart_servers')).length, 0);
    await page.clock.runFor(800);
    assert.equal((await h.calls(page, 'check_ready')).length, polls + 1);
  });
});

test('once past the start (here: the wizard) the restart notice changes nothing', async () => {
  const wizard = h.readyRecord(env.srv.base, { has_configs: false, cloud: false });
  await withLauncher({ commands: { check_ready: wizard } }, async (page) => {
    await page.clock.runFor(10000);
    assert.equal(await page.evaluate(() => window.LauncherFlow.phase), 'wizard');
    const polls = (await h.calls(page, 'check_ready')).length;
    await page.evaluate(() => window.dispatchEvent(new Event('glimmora:restart-servers')));
    await page.clock.runFor(2000);
    assert.equal(await page.evaluate(() => window.LauncherFlow.phase), 'wizard');
    assert.equal(await page.isVisible('#wizard'), true);
    assert.equal((await h.calls(page, 'check_ready')).length, polls);
  });
});
