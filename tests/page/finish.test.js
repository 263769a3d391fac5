'use strict';
// Fit and finish: select-all, numbers too large, the tour's highlight and
// the two sign-ins told apart.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, openPage, readyPage, readLocales, GOPRO_SIGN_IN, ACCOUNT } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

const withPage = async (fn, options = {}) =>
  checked(await readyPage(browser(), { extra: [...GOPRO_SIGN_IN, ...ACCOUNT], ...options }), fn);

const selected = (page) => page.evaluate(() => String(window.getSelection()));

test('Ctrl+A selects the text of a field, never the whole window', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await page.click('#stage');
  await page.keyboard.press('Control+A');
  assert.equal(await selected(page), '');
  await page.fill('#base-name', 'Iceland 2024');
  await page.keyboard.press('Control+A');
  const range = await page.evaluate(() => {
    const field = document.getElementById('base-name');
    return [field.selectionStart, field.selectionEnd];
  });
  assert.deepEqual(range, [0, 'Iceland 2024'.length]);
}));

test('a number too large for a whole number gets its own message', { timeout: 20000 }, () => withPage(async (driver, page) => {
  for (const [typed, key] of [['99999999999999999999', 'errors.tooLarge'], ['0', 'errors.whole'], ['', 'errors.whole']]) {
    await page.fill('#max-zips', typed);
    await page.click('#start');
    assert.equal(await page.textContent('#max-zips-error'), en[key], `"${typed}"`);
  }
  assert.deepEqual(await driver.calls('start_download'), []);
}));

test('the tour highlight follows its element when it changes size', { timeout: 20000 }, async () => {
  const driver = await openPage(browser(), { settings: { language: 'en' }, extra: [...GOPRO_SIGN_IN, ...ACCOUNT] });
  try {
    const page = driver.page;
    await driver.started();
    await page.waitForSelector('#tour-dialog[open]');
    await page.click('#tour-next');
    const spot = () => page.evaluate(() => parseFloat(document.getElementById('tour-spot').style.height));
    const before = await spot();
    await page.evaluate(() => { document.getElementById('gopro-card').style.minHeight = '260px'; });
    await page.waitForFunction((h) => parseFloat(document.getElementById('tour-spot').style.height) > h + 20,
      before, { timeout: 3000 });
    const card = await page.evaluate(() => document.getElementById('gopro-card').getBoundingClientRect().height);
    assert.ok(Math.abs(await spot() - (card + 12)) < 2);
  } finally {
    await driver.close();
  }
});

test('the Brindlo account and the GoPro sign-in are told apart where they meet', { timeout: 20000 }, () =>
  withPage(async (driver, page) => {
    await page.click('#account-button');
    assert.equal(await page.textContent('#account-vs-gopro'), en['account.vsGoPro']);
    assert.equal(await page.isVisible('#account-vs-gopro'), true);
    await page.keyboard.press('Escape');
    await page.click('#gopro-creds');
    assert.equal(await page.isVisible(`#creds-dialog >> text=${en['gopro.vsAccount']}`), true);
  }, { connected: false }));
