// First-run wizard: reached when the readiness record reports neither
// provider configuration nor cloud mode.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const h = require('./harness');
const { loadDicts } = require('../../tools/gen-zh-tw/gen-zh-tw');

const en = loadDicts(fs.readFileSync(path.join(h.UI_DIR, 'launcher-i18n.js'), 'utf8')).en;
const partial = (ok, n) => en['wizard.partial'].replace('{ok}', ok).replace('{n}', n);

const CARDS = {
  text: { service_type: 'text', provider: 'openai', base_url: 'https://api.openai.com', model: 'gpt-4o-mini' },
  image: {
    service_type: 'image',
    provider: 'gemini',
    base_url: 'https://generativelanguage.googleapis.com',
    model: 'gemini-3-pro-image-preview',
  },
  video: {
    service_type: 'video',
    provider: 'volcengine',
    base_url: 'https://ark.cn-beijing.volces.com',
    model: 'doubao-seedance-1-5-pro-251215',
  },
  audio: { service_type: 'audio', provider: 'minimax', base_url: 'https://api.minimaxi.com', model: 'speech-2.8-hd' },
};
const config = (stype, key) => {
  const c = CARDS[stype];
  return { service_type: c.service_type, provider: c.provider, base_url: c.base_url, api_key: key, model: c.model };
};

const env = h.sharedServerAndBrowser();

// Opens the launcher with an unconfigured, non-cloud backend and waits for the wizard.
async function withWizard(opts, fn) {
  const record = h.readyRecord(env.srv.base, { has_configs: false, cloud: false });
  const commands = Object.assign({ check_ready: record }, opts.commands || {});
  const opened = await h.openLauncher(env.browser, env.srv.base, Object.assign({}, opts, { commands }));
  try {
    await opened.page.clock.runFor(800);
    assert.deepEqual((await h.snapshot(opened.page)).screen, ['wizard']);
    await fn(opened.page);
  } finally {
    await opened.context.close();
  }
}

async function fill(page, keys) {
  for (const [stype, key] of Object.entries(keys)) {
    await page.fill(`.provider-card[data-stype="${stype}"] .provider-key`, key);
  }
}

const resultBox = (page) =>
  page.evaluate(() => {
    const r = document.getElementById('apply-result');
    const b = document.getElementById('btn-apply-providers');
    return { cls: r.className, text: r.textContent, button: b.textContent, disabled: b.disabled };
  });

test('apply runs', async () => {
  const cases = [
    {
      name: 'nothing filled (spaces only count as empty)',
      keys: { audio: '   ' },
      reply: null,
      sent: [],
      result: { cls: 'result err', text: en['wizard.needOneKey'], button: en['wizard.apply'], disabled: false },
    },
    {
      name: 'one filled: one call, then the app 800 ms later',
      keys: { video: '  ark-key  ' },
      reply: null,
      sent: [config('video', 'ark-key')],
      result: { cls: 'result ok', text: `✓ video / volcengine${en['wizard.allDone']}`, button: 'Applying… (1/1)', disabled: true },
      enters: true,
    },
    {
      name: 'the second of two fails',
      keys: { text: 'sk-1', image: 'AIza-2' },
      reply: { seq: [null, { error: 'invalid api key' }] },
      sent: [config('text', 'sk-1'), config('image', 'AIza-2')],
      result: {
        cls: 'result mixed',
        text: `✓ text / openai\n✗ image / gemini: invalid api key${partial(1, 2)}`,
        button: en['wizard.retryFailed'],
        disabled: false,
      },
    },
    {
      name: 'all fail',
      keys: { audio: 'mm' },
      reply: { error: 'backend says no' },
      sent: [config('audio', 'mm')],
      result: {
        cls: 'result err',
        text: `✗ audio / minimax: backend says no${en['wizard.allFailed']}`,
        button: en['wizard.apply'],
        disabled: false,
      },
    },
  ];
  for (const c of cases) {
    await withWizard({ commands: { apply_provider_config: c.reply } }, async (page) => {
      await fill(page, c.keys);
      const filled = await page.$$eval('.provider-key', (els) => els.map((e) => e.classList.contains('filled')));
      assert.deepEqual(filled, Object.keys(CARDS).map((k) => !!(c.keys[k] && c.keys[k].trim())), c.name);

      await page.click('#btn-apply-providers');
      const sent = (await h.calls(page, 'apply_provider_config')).map((x) => x.args);
      assert.deepEqual(sent, c.sent.map((cfg) => ({ config: cfg })), c.name);
      assert.deepEqual(await resultBox(page), c.result, c.name);

      if (c.enters) {
        const reads = (await h.calls(page, 'check_ready')).length;
        await page.clock.runFor(799);
        assert.equal((await h.calls(page, 'check_ready')).length, reads, c.name);
        await page.clock.runFor(1);
        await h.waitForLocation(page, `${env.srv.base}/app/`);
      }
    });
  }
});

test('while a call runs the button counts the records; retry sends every filled card again', async () => {
  const reply = { seq: [{ value: null, delayMs: 1000 }, { error: 'quota', delayMs: 1000 }, null, null] };
  await withWizard({ commands: { apply_provider_config: reply } }, async (page) => {
    await fill(page, { text: 'sk-1', image: 'AIza-2' });
    await page.click('#btn-apply-providers');
    let box = await resultBox(page);
    assert.deepEqual(box, { cls: 'result mixed', text: en['wizard.writing'], button: 'Applying… (1/2)', disabled: true });
    await page.clock.runFor(1000);
    box = await resultBox(page);
    assert.equal(box.button, 'Applying… (2/2)');
    assert.equal(box.text, '✓ text / openai');
    await page.clock.runFor(1000);
    assert.equal((await resultBox(page)).button, en['wizard.retryFailed']);

    await page.click('#btn-apply-providers');
    const sent = (await h.calls(page, 'apply_provider_config')).map((x) => x.args.config.service_type);
    assert.deepEqual(sent, ['text', 'image', 'text', 'image']);
    assert.equal((await resultBox(page)).cls, 'result ok');
  });
});

test('skip all asks first', async () => {
  for (const answer of [false, true]) {
    await withWizard({ confirm: answer }, async (page) => {
      const reads = (await h.calls(page, 'check_ready')).length;
      await page.click('#btn-skip-providers');
      const s = await h.snapshot(page).catch(() => null);
      if (!answer) {
        assert.deepEqual(s.dialogs, [{ kind: 'confirm', msg: en['wizard.skipConfirm'] }]);
        assert.equal((await h.calls(page, 'check_ready')).length, reads);
        assert.deepEqual(await h.calls(page, 'apply_provider_config'), []);
        assert.deepEqual(s.screen, ['wizard']);
      } else {
        await h.waitForLocation(page, `${env.srv.base}/app/`);
      }
    });
  }
});

test('entering after the wizard stays put when check_ready fails', async () => {
  await withWizard({}, async (page) => {
    await page.evaluate(() => window.__fake.set('check_ready', { error: 'connection refused' }));
    await page.click('#btn-skip-providers');
    await page.clock.runFor(1000);
    const s = await h.snapshot(page);
    assert.deepEqual(s.screen, ['wizard']);
    assert.equal(s.href, `${env.srv.base}/index.html`);
  });
});

test('sign-up and guide links open through the shell, never in the window', async () => {
  await withWizard({}, async (page) => {
    const links = [
      ['text', 'wizard.signup', 'https://platform.openai.com/api-keys'],
      ['image', 'wizard.tutorial', 'https://ai.google.dev/gemini-api/docs/api-key'],
      ['video', 'wizard.signup', 'https://console.volcengine.com/ark'],
    ];
    for (const [stype, key] of links) {
      await page.click(`.provider-card[data-stype="${stype}"] [data-i18n="${key}"]`);
    }
    const opened = (await h.calls(page, 'open_external')).map((c) => c.args);
    assert.deepEqual(opened, links.map(([, , url]) => ({ url })));
    assert.equal(page.url(), `${env.srv.base}/index.html`);
  });
});
