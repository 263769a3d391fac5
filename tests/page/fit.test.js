'use strict';
// Nothing is cut off: in every main state and every language, no visible
// text is clipped by its box (measured, not eyeballed).

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, readLocales } = require('./harness');
const { STATES, openState } = require('./states');

const browser = sharedBrowser();

// Elements whose text is wider or taller than the box that clips it.
function clipped(page) {
  return page.evaluate(() => [...document.querySelectorAll('body *')].filter((el) => {
    // The stage cuts its painted ground on purpose; its texts are measured
    // one by one.
    if (el.closest('.sr-only, .sprite, svg, #pile') || el.matches('input, select, textarea, img, #stage')) return false;
    if (!el.getClientRects().length || !el.textContent.trim()) return false;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden') return false;
    const clips = style.overflowX !== 'visible' || style.overflowY !== 'visible' || style.textOverflow === 'ellipsis';
    return clips && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 2);
  }).map((el) => `${el.id || el.className || el.tagName}: ${el.textContent.trim().slice(0, 60)}`));
}

// The main states, and one where no GoPro login is stored.
const NO_SAVED_LOGIN = ['no-saved-login', { connected: false }, async (d) => {
  await d.answer('get_saved_gopro_email', '');
  await d.run('updateUserStatus({"email": ""}); onUserLogout()');
}];

test('no text is cut off, in any state or language', { timeout: 300000 }, async (t) => {
  for (const lang of Object.keys(readLocales())) {
    await t.test(lang, async () => {
      const cut = [];
      for (const state of [...STATES, NO_SAVED_LOGIN]) {
        const driver = await openState(browser(), state, lang);
        try {
          for (const where of await clipped(driver.page)) cut.push(`${state[0]} ${where}`);
        } finally {
          await driver.close();
        }
      }
      assert.deepEqual(cut, []);
    });
  }
});
