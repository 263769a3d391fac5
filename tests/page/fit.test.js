'use strict';
// Nothing is cut off: in every main state, every dialog and every language,
// no visible text is clipped by its box, no control reaches past the box
// that clips it or past the window, and Brindlo's bubble lies over no card
// (measured, not eyeballed). Japanese and
// Chinese sentences are joined by their own rule: no ASCII space after 。 or
// inside full-width brackets.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, readLocales } = require('./harness');
const { STATES, DIALOGS, openState } = require('./states');

const browser = sharedBrowser();

// Elements whose text is wider or taller than the box that clips it, and
// elements that stick out of a clipping ancestor or the window.
function clipped(page) {
  return page.evaluate(() => {
    const seen = (el) => el.getClientRects().length && getComputedStyle(el).visibility !== 'hidden';
    const name = (el) => `${el.id || el.className || el.tagName}: ${(el.textContent || el.value || '').trim().slice(0, 60)}`;
    const cut = [];
    // A box that scrolls shows the rest on scrolling.
    const scrolls = (box) => ['auto', 'scroll'].includes(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight;
    for (const el of document.querySelectorAll('body *')) {
      // The stage cuts its painted ground on purpose; its texts are measured
      // one by one.
      if (el.closest('.sr-only, .sprite, svg, #pile') || el.matches('#stage') || !seen(el)) continue;
      const style = getComputedStyle(el);
      if (!el.matches('input, select, textarea, img') && el.textContent.trim()) {
        const clips = style.overflowX !== 'visible' || style.overflowY !== 'visible' || style.textOverflow === 'ellipsis';
        const tall = el.scrollHeight > el.clientHeight + 2 && !scrolls(el);
        if (clips && (el.scrollWidth > el.clientWidth + 1 || tall)) cut.push(name(el));
      }
      if (!el.matches('button, input, select, textarea, a, h2, p, label, li')) continue;
      let box = el.getBoundingClientRect();
      // Of what a scrolling box holds, only the part in sight must be inside the window.
      let scroller = el.parentElement;
      while (scroller && scroller !== document.body && !scrolls(scroller)) scroller = scroller.parentElement;
      if (scroller && scroller !== document.body) {
        const s = scroller.getBoundingClientRect();
        box = { left: box.left, right: box.right, top: Math.max(box.top, s.top), bottom: Math.min(box.bottom, s.bottom) };
        if (box.top >= box.bottom) continue;
      }
      if (box.left < -1 || box.top < -1 || box.right > innerWidth + 1 || box.bottom > innerHeight + 1) {
        cut.push(`${name(el)} (past the window)`);
        continue;
      }
      for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
        const s = getComputedStyle(up);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        if (scrolls(up)) break;
        const outer = up.getBoundingClientRect();
        if (box.left < outer.left - 1 || box.right > outer.right + 1 || box.top < outer.top - 1 || box.bottom > outer.bottom + 1) {
          cut.push(`${name(el)} (past ${up.id || up.className || up.tagName})`);
        }
        break;
      }
    }
    // Brindlo's bubble lies over no card.
    const bubble = document.getElementById('bubble');
    if (seen(bubble) && bubble.textContent) {
      const b = bubble.getBoundingClientRect();
      for (const card of document.querySelectorAll('main .card')) {
        if (!seen(card)) continue;
        const r = card.getBoundingClientRect();
        if (r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top) cut.push(`bubble over ${card.id}`);
      }
    }
    return cut;
  });
}

// Every ASCII space that breaks the way Japanese and Chinese join sentences.
function badJoins(page) {
  return page.evaluate(() => {
    const found = [];
    const text = document.body.innerText;
    for (const m of text.matchAll(/.{0,12}(?:[。！？、：；）」』】] |[（「『【] | [）」』】]).{0,12}/g)) found.push(m[0]);
    return found;
  });
}

const NO_SAVED_LOGIN = ['no-saved-login', { connected: false }, async (d) => {
  await d.answer('get_saved_gopro_email', '');
  await d.run('updateUserStatus({"email": ""}); onUserLogout()');
}];

// Two languages at a time: all seven at once would starve a small machine.
async function inTurns(items, width, fn) {
  const queue = [...items];
  await Promise.all(Array.from({ length: width }, async () => {
    while (queue.length) await fn(queue.shift());
  }));
}

// BRINDLO_FIT_LANGUAGES="de,ja" measures only those.
const only = (process.env.BRINDLO_FIT_LANGUAGES || '').split(',').filter(Boolean);
const languages = Object.keys(readLocales()).filter((lang) => !only.length || only.includes(lang));

test('no text is cut off and CJK sentences join by their rule, in any state, dialog or language',
  // A bound for a stuck page: two busy cores take ten minutes for all seven.
  { timeout: 1200000 }, async (t) => {
    assert.ok(languages.length, `no language of ${only}`);
    await inTurns(languages, 2, (lang) => t.test(lang, async () => {
        const cut = [];
        const joins = [];
        for (const state of [...STATES, NO_SAVED_LOGIN, ...DIALOGS]) {
          const driver = await openState(browser(), state, lang);
          try {
            for (const where of await clipped(driver.page)) cut.push(`${state[0]} ${where}`);
            if (lang === 'ja' || lang === 'zh') for (const where of await badJoins(driver.page)) joins.push(`${state[0]}: ${where}`);
          } finally {
            await driver.close();
          }
        }
        assert.deepEqual(cut, []);
        assert.deepEqual(joins, []);
      }));
  });
