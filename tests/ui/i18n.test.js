// Launcher localisation: the dictionaries (zh-TW derived from zh-CN by
// OpenCC), the lookup, the language choice at load and the toggle.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const h = require('./harness');
const gen = require('../../tools/gen-zh-tw/gen-zh-tw');

const source = fs.readFileSync(gen.I18N_FILE, 'utf8');
const dicts = gen.loadDicts(source);

// A fresh copy of the script in a bare context, with the given storage.
function loadI18n(stored) {
  const store = new Map(stored ? [['bv_launcher_lang', stored]] : []);
  const sandbox = {
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) },
  };
  vm.runInNewContext(source, sandbox);
  return { i18n: sandbox.LauncherI18n, store };
}

test('zh-TW is exactly a fresh OpenCC s2twp conversion of zh-CN', () => {
  assert.equal(gen.regenerate(source), source, 'run node tools/gen-zh-tw/gen-zh-tw.js');
});

test('three dictionaries, the same 85 keys; 77 zh-TW texts differ from zh-CN', () => {
  const keys = Object.keys(dicts['zh-CN']);
  assert.equal(keys.length, 85);
  for (const name of ['zh-TW', 'en']) assert.deepEqual(Object.keys(dicts[name]).sort(), [...keys].sort(), name);
  for (const name of ['zh-CN', 'zh-TW', 'en']) {
    for (const key of keys) assert.ok(dicts[name][key].length > 0, `${name} ${key}`);
  }
  const differing = keys.filter((k) => dicts['zh-TW'][k] !== dicts['zh-CN'][k]);
  assert.equal(differing.length, 77);
});

test('Linux places in the start-up failure tips: the backups folder under the XDG data directory', () => {
  for (const name of ['zh-CN', 'zh-TW', 'en']) {
    const tips = dicts[name]['error.tips'];
    assert.ok(tips.includes(' ~/.local/share/{bundle}/data/backups/\n'), `${name}: ${tips}`);
    assert.ok(!tips.includes('Library'), `${name} still names the macOS folder`);
  }
});

test('Taiwan vocabulary, not just characters', () => {
  const table = [
    ['btn.logs', '查看日志', '檢視日誌'],
    ['wizard.video', '视频', '影片'],
    ['wizard.audio', '音频', '音訊'],
    ['wizard.image', '图像', '影像'],
    ['btn.folder', '打开源码目录', '開啟原始碼目錄'],
  ];
  for (const [key, cn, tw] of table) {
    assert.equal(dicts['zh-CN'][key], cn, key);
    assert.equal(dicts['zh-TW'][key], tw, key);
  }
});

test('lookup L(key, vars)', () => {
  const { i18n } = loadI18n('en');
  const { i18n: zh } = loadI18n('zh-TW');
  const table = [
    [i18n, 'wizard.partial', { ok: 1, n: 3 }, '\n\nPartially succeeded (1/3). Retry the failed ones or enter the app.'],
    [i18n, 'error.timeout', undefined, 'Startup timed out (>{s}s).\n\n'],
    [i18n, 'error.timeout', { s: 60 }, 'Startup timed out (>60s).\n\n'],
    [i18n, 'update.downloading', { v: '2.0.0' }, 'Downloading update v2.0.0 … {pct}%'],
    [i18n, 'update.confirm', { v: '1', body: '{v} stays' }, 'New version 1 found\n\n{v} stays\n\nDownload and install now?'],
    [i18n, 'no.such.key', { x: 1 }, 'no.such.key'],
    [zh, 'error.restartFailed', { e: 'x' }, '重啟失敗：x'],
  ];
  for (const [dict, key, vars, expected] of table) assert.equal(dict.L(key, vars), expected, `${key} ${JSON.stringify(vars)}`);

  delete i18n.dicts.en['logs.close'];
  assert.equal(i18n.L('logs.close'), '关闭', 'falls back to zh-CN');
  assert.equal(i18n.lang, 'en');
});

test('family of a language tag', () => {
  const table = [
    ['zh-Hant', 'zh-TW'], ['zh-HK', 'zh-TW'], ['zh-MO', 'zh-TW'], ['zh-TW', 'zh-TW'], ['zh-Hans-HK', 'zh-TW'],
    ['zh_hant_tw', 'zh-TW'], [' ZH-tw ', 'zh-TW'],
    ['zh', 'zh-CN'], ['zh-CN', 'zh-CN'], ['zh_SG', 'zh-CN'], ['zh-Hans', 'zh-CN'],
    ['en-GB', 'en'], ['ja', 'en'], ['ko-KR', 'en'], ['es-419', 'en'], ['pt-BR', 'en'], ['fr-CA', 'en'],
    ['de-DE', null], ['ru', null], ['', null], ['-en', null], [null, null],
  ];
  const { i18n } = loadI18n();
  for (const [tag, expected] of table) assert.equal(i18n.family(tag), expected, String(tag));
  assert.equal(i18n.fromPrefs(['de-DE', 'fr-FR']), 'en');
  assert.equal(i18n.fromPrefs(['de-DE']), 'en');
  assert.equal(i18n.fromPrefs([]), 'en');
});

test('a script context without navigator or storage starts in zh-CN', () => {
  const sandbox = {};
  vm.runInNewContext(source, sandbox);
  assert.equal(sandbox.LauncherI18n.lang, 'zh-CN');
  assert.equal(sandbox.LauncherI18n.setLauncherLang('xx'), 'zh-CN');
});

const env = h.sharedServerAndBrowser();

const pageLanguage = (page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    current: LauncherI18n.lang,
    toggle: document.getElementById('btn-lang').textContent,
    tagline: document.querySelector('#launcher .tagline').textContent,
    menu: window.__fake.calls.filter((c) => c.cmd === 'set_menu_language').map((c) => c.args.lang),
    stored: localStorage.getItem('bv_launcher_lang'),
  }));

test('language at load, from the stored choice or the system preferences', async () => {
  const table = [
    { languages: ['de-DE', 'fr-FR'], expect: 'en' },
    { languages: ['de-DE'], expect: 'en' },
    { languages: ['zh-Hant-HK'], expect: 'zh-TW' },
    { languages: ['zh-Hans-SG'], expect: 'zh-CN' },
    { languages: ['ru-RU', 'zh-TW', 'en'], expect: 'zh-TW' },
    { languages: [], language: 'zh-HK', expect: 'zh-TW' },
    { languages: ['zh-CN'], stored: 'ja', expect: 'zh-CN' },
    { languages: ['zh-CN'], stored: 'en', expect: 'en' },
    { languages: ['en-US'], stored: 'zh-TW', expect: 'zh-TW' },
  ];
  for (const c of table) {
    const storage = c.stored ? { bv_launcher_lang: c.stored } : undefined;
    const opened = await h.openLauncher(env.browser, env.srv.base, {
      languages: c.languages, language: c.language, storage, commands: { check_ready: h.DOWN },
    });
    try {
      const seen = await pageLanguage(opened.page);
      const name = JSON.stringify(c);
      assert.equal(seen.current, c.expect, name);
      assert.equal(seen.lang, c.expect, name);
      assert.equal(seen.tagline, dicts[c.expect]['app.tagline'], name);
      assert.equal(seen.toggle, c.expect === 'en' ? '中文' : 'English', name);
      assert.deepEqual(seen.menu, [c.expect], name);
    } finally {
      await opened.context.close();
    }
  }
});

test('the language toggle stores the choice and reloads', async () => {
  const table = [
    { languages: ['en-US', 'zh-TW'], from: 'en', to: 'zh-TW' },
    { languages: ['en-US'], from: 'en', to: 'zh-CN' },
    { languages: ['en-US', 'zh'], from: 'en', to: 'zh-CN' },
    { languages: ['zh-TW'], from: 'zh-TW', to: 'en' },
    { languages: ['zh-CN'], from: 'zh-CN', to: 'en' },
  ];
  for (const c of table) {
    const opened = await h.openLauncher(env.browser, env.srv.base, {
      languages: c.languages, storage: { bv_launcher_lang: c.from }, commands: { check_ready: h.DOWN },
    });
    const { page } = opened;
    try {
      assert.equal((await pageLanguage(page)).current, c.from);
      const reloaded = page.waitForEvent('load');
      await page.click('#btn-lang');
      await reloaded;
      const seen = await pageLanguage(page);
      const name = JSON.stringify(c);
      assert.equal(seen.stored, c.to, name);
      assert.equal(seen.lang, c.to, name);
      assert.equal(seen.tagline, dicts[c.to]['app.tagline'], name);
      assert.deepEqual(seen.menu, [c.to], name);
    } finally {
      await opened.context.close();
    }
  }
});
