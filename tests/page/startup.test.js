'use strict';
// Start-up: the ready handshake, settings and language from the back end,
// and what the page does when the back end lacks an operation.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, openPage, readyPage, readLocales, ACCOUNT, UPDATES } = require('./harness');

const locales = readLocales();
const browser = sharedBrowser();

test('start-up waits for isReady, then runs js_is_ready once', { timeout: 20000 }, async () => {
  const driver = await openPage(browser(), { ready: false, extra: [...ACCOUNT, ...UPDATES] });
  try {
    // The page has looked at isReady a few times and found it false.
    await driver.page.evaluate(() => {
      let ready = false;
      window.__readyLooks = 0;
      Object.defineProperty(window.brindlo, 'isReady', {
        get() { window.__readyLooks += 1; return ready; },
        set(value) { ready = value; },
      });
    });
    await driver.page.waitForFunction(() => window.__readyLooks >= 3);
    assert.deepEqual(await driver.calls('js_is_ready'), []);
    await driver.page.evaluate(() => { window.brindlo.isReady = true; });
    await driver.page.waitForFunction(() => document.documentElement.dataset.started === 'true');
    assert.equal((await driver.calls('js_is_ready')).length, 1);
    assert.deepEqual(await driver.calls('check_for_updates'), [[false]]);
    assert.match(await driver.page.textContent('#app-version'), /1\.2\.3/);
    assert.deepEqual(driver.errors, []);
  } finally {
    await driver.close();
  }
});

test('loadSettings applies every saved setting and the language', { timeout: 20000 }, async () => {
  const saved = {
    setup_complete: true, language: 'de', downloadPath: '/data/GoPro', baseName: 'Trip 2024', perPage: 7, maxZips: 2,
    retries: 5, dateFilter: 'custom', dateFrom: '2024-01-02', dateTo: '2024-03-04', rememberGoPro: true, futureKey: 'kept',
    archivesAtOnce: 2, afterDownload: 'unpack_remove',
  };
  const driver = await readyPage(browser(), { settings: { setup_complete: true, language: 'en' } });
  try {
    await driver.answer('load_app_settings', saved);
    await driver.run('loadSettings()');
    const form = await driver.page.evaluate(() => ['folder', 'base-name', 'per-page', 'max-zips', 'retries', 'date-filter',
      'date-from', 'date-to', 'at-once', 'after-download'].map((id) => document.getElementById(id).value)
      .concat(document.getElementById('gopro-remember').checked, document.documentElement.lang));
    assert.deepEqual(form, ['GoPro — /data', 'Trip 2024', '7', '2', '5', 'custom', '02.01.2024', '04.03.2024', '2',
      'unpack_remove', true, 'de']);
    assert.equal(await driver.page.textContent('label[for=per-page]'), locales.de['setup.perPage']);
    assert.equal(await driver.page.isVisible('#custom-dates'), true);
    assert.equal(await driver.page.isVisible('#tour-dialog'), false);

    // A later save sends the whole set back, with keys the page does not know.
    await driver.page.fill('#retries', '9');
    await driver.page.dispatchEvent('#retries', 'change');
    const [[sent]] = await driver.waitForCall('save_app_settings');
    assert.deepEqual(sent, { ...saved, retries: 9 });
  } finally {
    await driver.close();
  }
});

test('without the settings operations the page starts with defaults', { timeout: 20000 }, async () => {
  const driver = await openPage(browser(), {
    missing: ['load_app_settings', 'save_app_settings', 'is_setup_complete', 'get_available_languages', 'js_is_ready'],
  });
  try {
    // With no start-up sequence the page loads its settings itself: defaults, and the first-run tour.
    await driver.page.waitForSelector('#tour-dialog[open]');
    assert.equal(await driver.page.evaluate(() => window.isTourActive), true);
    await driver.page.click('#tour-skip');
    const values = await driver.page.evaluate(() => ['folder', 'per-page', 'max-zips', 'retries', 'date-filter']
      .map((id) => document.getElementById(id).value));
    assert.deepEqual(values, ['', '25', '10', '3', 'all']);
    assert.equal((await driver.page.textContent('#start')).trim(), locales.en['setup.start']);
    assert.deepEqual(driver.errors, []);
  } finally {
    await driver.close();
  }
});

test('a text missing from a locale falls back to English', { timeout: 20000 }, async () => {
  const partial = { ...locales, fr: { ...locales.fr } };
  delete partial.fr['setup.start'];
  delete partial.fr['run.archiveOf'];
  const driver = await readyPage(browser(), { locales: partial, settings: { setup_complete: true, language: 'fr' } });
  try {
    assert.equal((await driver.page.textContent('#start')).trim(), locales.en['setup.start']);
    assert.equal(await driver.page.textContent('label[for=per-page]'), locales.fr['setup.perPage']);
    assert.equal(await driver.t('run.archiveOf', { n: 2, count: 5 }), 'Archive 2 of 5');
  } finally {
    await driver.close();
  }
});

test('the language picker names each language in its own language and switches at once', { timeout: 20000 }, async () => {
  const driver = await readyPage(browser());
  try {
    await driver.page.click('#prefs-button');
    const options = await driver.page.$$eval('#language option', (list) => list.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, Object.keys(locales).sort().map((code) => [code, locales[code]['language.name']]));
    await driver.page.selectOption('#language', 'ja');
    await driver.page.waitForFunction(() => document.documentElement.lang === 'ja');
    assert.equal(await driver.page.textContent('#prefs-title'), locales.ja['prefs.title']);
    const saves = await driver.waitForCall('save_app_settings');
    assert.equal(saves.at(-1)[0].language, 'ja');
    assert.equal(saves.at(-1)[0].downloadPath, '/home/me/Downloads/Brindlo Media');
  } finally {
    await driver.close();
  }
});

test('a refused js_is_ready leaves loadSettings to the sequence', { timeout: 20000 }, async () => {
  const driver = await openPage(browser(), { extra: [...ACCOUNT, ...UPDATES], answers: { js_is_ready: { reject: 'bridge gone' } } });
  try {
    await driver.waitForCall('js_is_ready');
    await driver.page.waitForFunction(() => document.documentElement.dataset.started === 'true');
    assert.equal(await driver.page.evaluate(() => document.documentElement.dataset.settings), undefined);
    assert.equal((await driver.calls('load_app_settings')).length, 1, 'only the first look read the settings');
    await driver.run('loadSettings()');
    await driver.page.waitForFunction(() => document.documentElement.dataset.settings === 'loaded');
    assert.equal((await driver.calls('load_app_settings')).length, 2);
  } finally {
    await driver.close();
  }
});

test('the page shows with the first texts that come, and reads only the locales it shows', { timeout: 20000 }, async () => {
  const driver = await openPage(browser(), {
    waitForTexts: false, holdLocales: true, settings: { setup_complete: true, language: 'ja', downloadPath: '/d' },
  });
  try {
    const visible = () => driver.page.evaluate(() => ['main', 'header', 'footer']
      .map((s) => getComputedStyle(document.querySelector(s)).visibility));
    await driver.page.waitForFunction(() => window.__mock.named('load_locale').length >= 2);
    // English and the saved language are asked for side by side, with the settings.
    assert.deepEqual((await driver.calls('load_locale')).map(([code]) => code).sort(), ['en', 'ja']);
    assert.deepEqual(await visible(), ['hidden', 'hidden', 'hidden']);
    // English comes first: the page shows it at once.
    await driver.page.evaluate(() => window.__mock.releaseLocales());
    await driver.page.waitForFunction(() => !document.documentElement.classList.contains('texts-pending'));
    assert.deepEqual(await visible(), ['visible', 'visible', 'visible']);
    await driver.page.waitForFunction(() => !document.documentElement.classList.contains('i18n-pending'));
    assert.equal((await driver.page.textContent('#start')).trim(), locales.ja['setup.start']);
    // The language names come with the page, not from seven locale reads.
    assert.deepEqual((await driver.calls('load_locale')).map(([code]) => code).sort(), ['en', 'ja']);
    const names = await driver.page.$$eval('#language option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(names, Object.keys(locales).sort().map((code) => locales[code]['language.name']));
    assert.deepEqual(driver.errors, []);
  } finally {
    await driver.close();
  }
});

// A first start speaks the system's language from its first dialog on, lets
// the language be chosen there, and keeps an optional update for after the tour.
test('a first start uses the system language, offers the choice in the first dialog and holds the update offer',
  { timeout: 30000 }, async () => checked(await openPage(browser(), {
    settings: { downloadPath: '/home/me/Downloads/Brindlo Media' }, answers: { get_system_language: 'de' },
    extra: [...ACCOUNT, ...UPDATES],
  }), async (driver, page) => {
    await driver.waitForCall('js_is_ready');
    // The program's start-up: no account session, so the account dialog comes first.
    await driver.run('showAuthModal(); loadSettings()');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    assert.equal(await page.textContent('[data-view="signin"] button[type=submit]'), locales.de['account.signIn']);
    assert.equal(await page.isVisible('#account-language'), true);
    assert.equal(await page.inputValue('#account-language'), 'de');

    await page.selectOption('#account-language', 'ja');
    await page.waitForFunction(() => document.documentElement.lang === 'ja');
    assert.equal(await page.textContent('[data-view="signin"] button[type=submit]'), locales.ja['account.signIn']);
    const saved = await driver.waitForCall('save_app_settings');
    assert.equal(saved.at(-1)[0].language, 'ja');

    await driver.run(`onUpdateCheckComplete(${JSON.stringify({
      available: true, current_version: '1.0.0', latest_version: '1.1.0', download_url: 'https://example.test/B.exe',
      release_notes: 'x', update_required: false,
    })})`);
    await page.click('#account-dialog .dialog-head [data-close]');
    await page.waitForSelector('#tour-dialog[open]');
    await page.waitForTimeout(200);
    assert.equal(await page.isVisible('#update-dialog'), false, 'the update offer waits for the tour');
    await page.click('#tour-skip');
    await page.waitForSelector('#update-dialog[open]');
  }));
