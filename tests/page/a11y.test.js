'use strict';
// The main states, light and dark, in three languages: axe finds no WCAG 2 A/AA
// violations, no text key shows raw, nothing scrolls at 550×800; and the
// keyboard reaches every control with a visible focus.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { sharedBrowser, readyPage, GOPRO_SIGN_IN, ACCOUNT, UPDATES } = require('./harness');
const { STATES, openState } = require('./states');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const browser = sharedBrowser();

async function axe(page) {
  await page.evaluate(AXE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] } });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

function rawKeys(page) {
  return page.evaluate(() => {
    const key = /^[a-z]+(\.[a-zA-Z]+)+$/;
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) if (key.test(walker.currentNode.textContent.trim())) found.push(walker.currentNode.textContent);
    for (const el of document.querySelectorAll('[aria-label], [placeholder], [data-tip]')) {
      for (const name of ['aria-label', 'placeholder', 'data-tip']) {
        if (key.test(el.getAttribute(name) || '')) found.push(`${name}=${el.getAttribute(name)}`);
      }
    }
    return found;
  });
}

function overflows(page) {
  return page.evaluate(() => [document.documentElement, ...document.querySelectorAll('main, .card, dialog[open]')]
    .filter((el) => el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1)
    .map((el) => el.id || el.className || el.tagName));
}

for (const [lang, scheme] of [['en', 'light'], ['de', 'light'], ['en', 'dark'], ['ja', 'dark']]) {
  test(`main states in ${lang}, ${scheme}`, { timeout: 300000 }, async (t) => {
    for (const state of STATES) {
      await t.test(state[0], async () => {
        const driver = await openState(browser(), state, lang, scheme);
        try {
          // Before axe, whose own reading of style sheets file:// refuses.
          assert.deepEqual(driver.errors, []);
          assert.deepEqual(await rawKeys(driver.page), []);
          assert.deepEqual(await overflows(driver.page), []);
          assert.deepEqual(await axe(driver.page), []);
        } finally {
          await driver.close();
        }
      });
    }
  });
}

test('Tab reaches every control of the main view, each with a visible focus', { timeout: 30000 }, async () => {
  const driver = await readyPage(browser(), { connected: false, extra: [...GOPRO_SIGN_IN, ...ACCOUNT, ...UPDATES] });
  try {
    const page = driver.page;
    const reached = [];
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      const focus = await page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        return { id: el === document.body ? null : el.id, outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
      });
      if (focus.id === null || reached.some((r) => r.id === focus.id)) break;
      reached.push(focus);
    }
    const ids = reached.map((r) => r.id);
    for (const id of ['account-button', 'prefs-button', 'gopro-login', 'gopro-paste', 'gopro-remember', 'gopro-creds',
      'folder', 'folder-choose', 'folder-open', 'base-name', 'date-filter', 'per-page', 'max-zips', 'retries',
      'refresh-media', 'contents-open', 'start']) {
      assert.ok(ids.includes(id), `Tab never reaches #${id}: ${ids.join(' ')}`);
    }
    assert.deepEqual(reached.filter((r) => !r.outline).map((r) => r.id), []);
  } finally {
    await driver.close();
  }
});
