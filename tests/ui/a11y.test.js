// Accessibility of the launcher: axe-core (WCAG 2 A/AA rules) finds no
// serious or critical violation on any screen, in Chinese or English, with
// the log and error panels open; every key field has a name a screen reader
// reads; keyboard focus is visible.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const h = require('./harness');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const env = h.sharedServerAndBrowser();

async function violations(page) {
  // axe waits on timers: let the page's clock run again.
  await page.clock.resume();
  // The two faint washes over the background are gradients, against which
  // axe cannot measure contrast: measure against the plain background colour
  // they lie on (they only lighten it slightly near the top corners).
  await page.addStyleTag({ content: 'html, body { background-image: none !important; }' });
  // Evaluated through the driver, which the page's script policy does not cover.
  await page.evaluate(AXE);
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21aa', 'best-practice'] } }));
  const serious = (v) => v.impact === 'serious' || v.impact === 'critical';
  const describe = (v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`;
  // Contrast that could not be measured counts as failed.
  const unmeasured = result.incomplete.filter((v) => v.id === 'color-contrast');
  return [...result.violations.filter(serious), ...unmeasured].map(describe);
}

const screens = [
  { name: 'start-up screen with the log and error panels', show: async (page) => {
    await page.clock.runFor(61000);
    await page.click('#btn-error-logs');
  } },
  { name: 'first-run wizard', show: (page) => page.evaluate(() => window.LauncherFlow.showScreen('wizard')) },
  { name: 'cloud account mode', show: (page) => page.evaluate(() => window.LauncherFlow.showScreen('cloud-mode')) },
];

for (const language of ['zh-CN', 'en']) {
  for (const screen of screens) {
    test(`axe: ${screen.name} (${language}) has no serious or critical violations`, async () => {
      const opened = await h.openLauncher(env.browser, env.srv.base, {
        commands: { check_ready: h.DOWN },
        storage: { bv_launcher_lang: language },
      });
      try {
        await screen.show(opened.page);
        assert.deepEqual(await violations(opened.page), []);
      } finally {
        await opened.context.close();
      }
    });
  }
}

test('every key field is named by its card, and focus is visible', async () => {
  const opened = await h.openLauncher(env.browser, env.srv.base, { commands: { check_ready: h.DOWN }, storage: { bv_launcher_lang: 'en' } });
  try {
    const page = opened.page;
    await page.evaluate(() => window.LauncherFlow.showScreen('wizard'));
    const names = await page.evaluate(() => [...document.querySelectorAll('.provider-key')].map((el) =>
      el.getAttribute('aria-labelledby').split(' ').map((id) => document.getElementById(id).textContent).join(' ')));
    assert.deepEqual(names.map((n) => n.split(' ')[0]), ['Text', 'Image', 'Video', 'Audio']);
    await page.keyboard.press('Tab');
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(outline, 'none');
    // The beta switch is reachable by keyboard and visible.
    await page.evaluate(() => window.LauncherFlow.showScreen('launcher'));
    const box = await page.evaluate(() => {
      const el = document.getElementById('chk-beta-channel');
      const r = el.getBoundingClientRect();
      return { focusable: el.tabIndex >= 0 && !el.disabled, w: r.width, h: r.height };
    });
    assert.equal(box.focusable, true);
    assert.ok(box.w >= 12 && box.h >= 12, `beta switch ${box.w}x${box.h}`);
  } finally {
    await opened.context.close();
  }
});
