'use strict';
// Date fields follow the interface language, not the system's locale: they
// show and take dates in that language's own order, and say which it is.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales } = require('./harness');

const locales = readLocales();
const browser = sharedBrowser();

const custom = (language, from = '2024-01-02', to = '') => ({
  settings: { setup_complete: true, language, downloadPath: '/home/me/Downloads/Brindlo Media', dateFilter: 'custom',
    dateFrom: from, dateTo: to },
  // The system's locale says otherwise: the interface language wins.
  locale: 'en-US',
});

async function startWith(driver, page, from, to) {
  await page.fill('#date-from', from);
  await page.fill('#date-to', to);
  await page.click('#start');
}

test('dates show, and are typed, in the interface language\'s format', { timeout: 60000 }, async (t) => {
  const cases = [
    ['de', '02.01.2024', 'TT.MM.JJJJ', '21.12.2026', '6.1.2027', '06.01.2027'],
    ['ja', '2024/01/02', 'YYYY/MM/DD', '2026/12/21', '2027/1/6', '2027/01/06'],
    ['en', '01/02/2024', 'MM/DD/YYYY', '12/21/2026', '1/6/2027', '01/06/2027'],
    ['fr', '02/01/2024', 'JJ/MM/AAAA', '21/12/2026', '6/1/2027', '06/01/2027'],
  ];
  for (const [language, shown, hint, from, to, end] of cases) {
    await t.test(language, async () => checked(await readyPage(browser(), custom(language)), async (driver, page) => {
      assert.equal(await page.inputValue('#date-from'), shown);
      assert.equal(await page.getAttribute('#date-from', 'placeholder'), hint);
      assert.equal(await page.getAttribute('#date-from', 'type'), 'text', 'no native control in the system\'s language');
      // Typed as YYYY-MM-DD is taken too, and then shown the language's way.
      await page.fill('#date-to', '2027-01-06');
      await page.dispatchEvent('#date-to', 'change');
      assert.equal(await page.inputValue('#date-to'), end);
      await startWith(driver, page, from, to);
      const [[request]] = await driver.waitForCall('start_download');
      assert.deepEqual(request.date_filter, { type: 'custom', range: '2026-12-21 to 2027-01-06' });
    }));
  }
});

test('a date that is none names the format, and a new language writes the same date its own way', { timeout: 30000 },
  async () => checked(await readyPage(browser(), custom('de')), async (driver, page) => {
    await startWith(driver, page, '31.02.2024', '');
    assert.equal(await page.textContent('#date-error'), locales.de['errors.dateFrom'].replace('{pattern}', 'TT.MM.JJJJ'));
    assert.deepEqual(await driver.calls('start_download'), []);
    await page.fill('#date-from', '29.02.2024');
    await page.dispatchEvent('#date-from', 'change');
    await page.click('#prefs-button');
    await page.selectOption('#language', 'zh');
    await page.waitForFunction(() => document.documentElement.lang === 'zh');
    assert.equal(await page.inputValue('#date-from'), '2024/02/29');
    const saved = await driver.waitForCall('save_app_settings');
    assert.equal(saved.at(-1)[0].dateFrom, '2024-02-29');
  }));
