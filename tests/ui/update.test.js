// Update gate, manual update check and the beta channel switch.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('./harness');
const { loadDicts } = require('../../tools/gen-zh-tw/gen-zh-tw');

const en = loadDicts(fs.readFileSync(path.join(h.UI_DIR, 'launcher-i18n.js'), 'utf8')).en;
const fill = (text, vars) => text.replace(/\{(\w+)\}/g, (m, k) => (k in vars ? String(vars[k]) : m));
const FOUND = en['update.found'].replace('{v}', '1.2.3');

const env = h.sharedServerAndBrowser();

// Backend up and unconfigured, so that entering shows the wizard and the page
// stays observable; the gate starts at the second poll (800 ms).
async function withGate(opts, fn) {
  const record = h.readyRecord(env.srv.base, { has_configs: false, cloud: false });
  const commands = Object.assign({ check_ready: record }, opts.commands || {});
  const opened = await h.openLauncher(env.browser, env.srv.base, Object.assign({}, opts, { commands }));
  try {
    await opened.page.clock.runFor(800);
    await fn(opened.page);
  } finally {
    await opened.context.close();
  }
}

const update = (extra) => ({ version: '1.2.3', body: 'fixes', events: [], ...extra });

test('no update facility: the gate enters at once and the manual check says so', async () => {
  await withGate({}, async (page) => {
    const s = await h.snapshot(page);
    assert.equal(s.phase, 'wizard');
    assert.deepEqual(s.screen, ['wizard']);
    assert.equal(s.calls.filter((c) => c === 'get_user_config').length, 1, 'only the beta switch read the channel');
    await page.evaluate(() => LauncherFlow.showScreen('launcher'));
    await page.click('#btn-check-update');
    assert.deepEqual((await h.snapshot(page)).dialogs, [{ kind: 'alert', msg: en['update.noPlugin'] }]);
  });
});

test('gate check: nothing found, failing, or answering after the 8 s limit', async () => {
  const cases = [
    { name: 'no update', check: null, entersAt: 0 },
    { name: 'check fails', check: { error: 'manifest unreachable' }, entersAt: 0 },
    { name: 'answer after 9 s is ignored', check: { value: update(), delayMs: 9000 }, entersAt: 8000 },
  ];
  for (const c of cases) {
    await withGate({ updater: { check: c.check } }, async (page) => {
      if (c.entersAt > 0) {
        await page.clock.runFor(c.entersAt - 1);
        const s = await h.snapshot(page);
        assert.equal(s.phase, 'gating', c.name);
        assert.equal(s.configs.hint, en['step.configs.checkUpdate'], c.name);
        await page.clock.runFor(1);
      }
      let s = await h.snapshot(page);
      assert.equal(s.phase, 'wizard', c.name);
      assert.equal(s.errorShown, false, c.name);
      await page.clock.runFor(3000);
      s = await h.snapshot(page);
      assert.equal(s.phase, 'wizard', c.name);
      assert.ok(!s.hints.includes(FOUND), c.name);
      assert.ok(!s.calls.includes('updater.downloadAndInstall'), c.name);
    });
  }
});

test('beta channel: the gate says it checks for beta updates', async () => {
  for (const [channel, hint] of [['beta', 'step.configs.checkBetaUpdate'], ['stable', 'step.configs.checkUpdate'], [7, 'step.configs.checkUpdate']]) {
    await withGate({ updater: { check: { value: null, delayMs: 100 } }, commands: { get_user_config: { channel } } }, async (page) => {
      assert.equal((await h.snapshot(page)).configs.hint, en[hint], `channel ${channel}`);
    });
  }
});

test('Escape 1 s after the update is found still waits the full 5 s, then skips', async () => {
  await withGate({ updater: { check: update() }, process: true }, async (page) => {
    let s = await h.snapshot(page);
    assert.equal(s.phase, 'updating');
    assert.deepEqual(s.backend, { state: 'ok', hint: en['step.backend.ready'] });
    assert.deepEqual(s.configs, { state: 'warn', hint: FOUND });
    await page.clock.runFor(1000);
    await page.keyboard.press('Escape');
    await page.clock.runFor(3999);
    s = await h.snapshot(page);
    assert.equal(s.phase, 'updating');
    assert.equal(s.configs.hint, FOUND);
    await page.clock.runFor(1);
    s = await h.snapshot(page);
    assert.deepEqual(s.configs, { state: 'ok', hint: en['update.skipped'] });
    assert.equal(s.phase, 'wizard');
    assert.ok(!s.calls.includes('updater.downloadAndInstall'));
  });
});

test('mandatory install after 5 s: progress texts and the outcome', async () => {
  const downloading = (pct) => fill(en['update.downloading'], { v: '1.2.3', pct });
  const cases = [
    {
      name: 'no content length: every progress text shows 0%',
      update: update({ events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 400 } }, { event: 'Progress', data: { chunkLength: 600 } }] }),
      process: true,
      progress: [downloading(0), downloading(0)],
      relaunch: true,
    },
    {
      name: 'with content length, then installed and relaunched',
      update: update({
        events: [
          { event: 'Started', data: { contentLength: 1000 } },
          null,
          { event: 'Progress', data: { chunkLength: 333 } },
          { event: 'Progress', data: { chunkLength: 667 } },
          { event: 'Finished' },
        ],
      }),
      process: true,
      progress: [downloading(33), downloading(100), en['update.installing']],
      relaunch: true,
    },
    {
      name: 'installed without a process facility: asks for a manual restart',
      update: update({ events: [{ event: 'Finished' }] }),
      process: false,
      progress: [en['update.installing']],
      error: en['update.installedManual'],
    },
    {
      name: 'signature mismatch: error panel with enter anyway',
      update: update({ fail: 'signature verification failed' }),
      process: true,
      progress: [],
      error: fill(en['update.failed'], { e: 'signature verification failed' }),
      enterAnyway: true,
    },
  ];
  for (const c of cases) {
    await withGate({ updater: { check: c.update }, process: c.process }, async (page) => {
      await page.clock.runFor(4999);
      assert.ok(!(await h.snapshot(page)).calls.includes('updater.downloadAndInstall'), c.name);
      await page.clock.runFor(1);
      const s = await h.snapshot(page);
      const afterFound = s.hints.slice(s.hints.lastIndexOf(FOUND) + 1);
      assert.deepEqual(afterFound, c.progress, c.name);
      const install = await h.calls(page, 'updater.downloadAndInstall');
      assert.equal(install.length, 1, c.name);
      assert.equal(install[0].withHandler, true, c.name);
      assert.equal(s.calls.includes('process.relaunch'), !!c.relaunch, c.name);
      assert.equal(s.errorShown, !!c.error, c.name);
      if (c.error) assert.equal(s.error, c.error, c.name);
      assert.equal(await page.$('#btn-enter-anyway').then((b) => !!b), !!c.enterAnyway, c.name);
    });
  }
});

test('after a failed install: enter anyway goes on, retry runs the whole flow again', async () => {
  const failing = { check: update({ fail: 'network down' }) };
  await withGate({ updater: failing }, async (page) => {
    await page.clock.runFor(5000);
    assert.equal(await page.textContent('#btn-enter-anyway'), en['error.enterAnyway']);
    assert.equal(await page.$eval('#btn-enter-anyway', (b) => b.parentElement.contains(document.getElementById('btn-retry')) && b.className), 'ghost');

    await page.click('#btn-retry');
    assert.equal((await h.snapshot(page)).phase, 'loading');
    await page.clock.runFor(1600 + 5000);
    let s = await h.snapshot(page);
    assert.equal(s.calls.filter((c) => c === 'updater.check').length, 2);
    assert.equal(s.errorShown, true);
    assert.equal(await page.$$eval('#btn-enter-anyway', (b) => b.length), 1);

    await page.click('#btn-enter-anyway');
    s = await h.snapshot(page);
    assert.equal(s.errorShown, false);
    assert.equal(s.phase, 'wizard');
    assert.deepEqual(s.screen, ['wizard']);
  });
});

test('manual check', async () => {
  const confirmText = (body) => fill(en['update.confirm'], { v: '1.2.3', body });
  const cases = [
    { name: 'latest', check: null, dialogs: [['alert', en['update.latest']]] },
    { name: 'fails', check: { error: 'boom' }, dialogs: [['alert', fill(en['update.checkFailed'], { e: 'boom' })]] },
    { name: 'found, cancelled', check: update({ body: '' }), confirm: false, dialogs: [['confirm', confirmText(en['update.noNotes'])]] },
    {
      name: 'found, installed, relaunched',
      check: update(),
      process: true,
      dialogs: [['confirm', confirmText('fixes')], ['alert', en['update.downloaded']]],
      installs: true,
      relaunch: true,
    },
    {
      name: 'found, install fails',
      check: update({ fail: 'disk full' }),
      dialogs: [['confirm', confirmText('fixes')], ['alert', fill(en['update.checkFailed'], { e: 'disk full' })]],
      installs: true,
    },
  ];
  for (const c of cases) {
    const opts = { updater: { check: c.check }, process: c.process, confirm: c.confirm, commands: { check_ready: h.DOWN } };
    const opened = await h.openLauncher(env.browser, env.srv.base, opts);
    const { page } = opened;
    try {
      await page.click('#btn-check-update');
      await page.clock.runFor(10);
      const s = await h.snapshot(page);
      assert.deepEqual(s.dialogs.map((d) => [d.kind, d.msg]), c.dialogs, c.name);
      const install = await h.calls(page, 'updater.downloadAndInstall');
      assert.equal(install.length, c.installs ? 1 : 0, c.name);
      if (c.installs) assert.equal(install[0].withHandler, false, c.name);
      assert.equal(s.calls.includes('process.relaunch'), !!c.relaunch, c.name);
    } finally {
      await opened.context.close();
    }
  }
});

test('beta switch: shows the stored channel, saves changes, flips back when saving fails', async () => {
  const cases = [
    { name: 'stored beta', config: { channel: 'beta' }, initially: true },
    { name: 'stored other', config: { channel: 'Beta' }, initially: false },
    { name: 'read fails', config: { error: 'config.json unreadable' }, initially: false },
    { name: 'tick saves', config: {}, initially: false, save: null, after: true },
    { name: 'tick, save fails', config: {}, initially: false, save: { error: 'read-only file system' }, after: false },
    { name: 'untick, save fails', config: { channel: 'beta' }, initially: true, save: { error: 'disk full' }, after: true },
  ];
  for (const c of cases) {
    const commands = { check_ready: h.DOWN, get_user_config: c.config };
    if ('save' in c) commands.set_user_config_key = c.save;
    const opened = await h.openLauncher(env.browser, env.srv.base, { commands });
    const { page } = opened;
    const state = () =>
      page.evaluate(() => ({
        checked: document.getElementById('chk-beta-channel').checked,
        active: document.getElementById('lbl-beta-channel').classList.contains('active'),
      }));
    try {
      assert.deepEqual(await state(), { checked: c.initially, active: c.initially }, c.name);
      if (!('save' in c)) continue;
      await page.click('#chk-beta-channel');
      assert.deepEqual(await state(), { checked: c.after, active: c.after }, c.name);
      const saved = (await h.calls(page, 'set_user_config_key')).map((x) => x.args);
      assert.deepEqual(saved, [{ key: 'channel', value: c.initially ? 'stable' : 'beta' }], c.name);
      assert.ok(!(await h.snapshot(page)).calls.includes('updater.check'), c.name);
    } finally {
      await opened.context.close();
    }
  }
});
