'use strict';
// The first-run tour: when it starts, isTourActive while it runs, what its
// steps call, and that every way out saves setup_complete.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, openPage, readLocales, GOPRO_SIGN_IN, ACCOUNT, said } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

async function firstRun(fn, answers = {}) {
  const driver = await openPage(browser(), {
    settings: { language: 'en', downloadPath: '' }, answers, extra: [...GOPRO_SIGN_IN, ...ACCOUNT],
  });
  await checked(driver, async () => {
    await driver.waitForCall('js_is_ready');
    await fn(driver, driver.page);
  });
}

const tourActive = (page) => page.evaluate(() => window.isTourActive);

test('the tour waits for the sign-in dialog, then walks through its steps', { timeout: 30000 }, () =>
  firstRun(async (driver, page) => {
    await driver.run('showAuthModal()');
    await driver.run('loadSettings()');
    assert.equal(await page.isVisible('#tour-dialog'), false);
    assert.equal(await tourActive(page), false);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#tour-dialog[open]');
    assert.equal(await tourActive(page), true);
    assert.equal(await page.textContent('#tour-title'), en['tour.welcome.title']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tour-next');

    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#tour-title'), en['tour.gopro.title']);
    await page.click('#tour-extra .primary');
    assert.deepEqual(await driver.waitForCall('login_gopro_native'), [[false]]);
    // The program passes the page's own isTourActive: the error shows in the tour.
    await driver.run(`showAuthError("Login timed out.", isTourActive, ${said('Login timed out.')})`);
    assert.equal(await page.textContent('#tour-error'), en['service.loginTimeout']);
    assert.equal(await page.isVisible('#gopro-error'), false);
    await driver.run('onAuthSuccess()');
    assert.equal(await page.textContent('#tour-status'), en['tour.gopro.done']);

    await page.click('#tour-next');
    assert.equal(await page.textContent('#tour-title'), en['tour.folder.title']);
    await page.click('#tour-extra button');
    await driver.waitForCall('choose_folder');
    await page.waitForFunction(() => document.querySelector('.tour-path').textContent === '/media/me/Big Disk/GoPro');

    await page.click('#tour-next');
    await page.click('#tour-back');
    assert.equal(await page.textContent('#tour-title'), en['tour.folder.title']);
    await page.click('#tour-next');
    await page.click('#tour-next');
    assert.equal(await page.textContent('#tour-title'), en['tour.start.title']);
    await page.click('#tour-extra button');
    assert.deepEqual(await driver.waitForCall('drop_bone'), [[1]]);

    await driver.forget();
    await page.click('#tour-next');
    assert.equal(await page.isVisible('#tour-dialog'), false);
    assert.equal(await tourActive(page), false);
    const [[saved]] = await driver.waitForCall('save_app_settings');
    assert.equal(saved.setup_complete, true);
    assert.equal(saved.downloadPath, '/media/me/Big Disk/GoPro');
  }));

test('skipping or closing the tour also ends it for good', { timeout: 30000 }, async (t) => {
  for (const [name, leave] of [['skip', (page) => page.click('#tour-skip')], ['Escape', (page) => page.keyboard.press('Escape')]]) {
    await t.test(name, () => firstRun(async (driver, page) => {
      await driver.run('loadSettings()');
      await page.waitForSelector('#tour-dialog[open]');
      await leave(page);
      assert.equal(await tourActive(page), false);
      const saves = await driver.waitForCall('save_app_settings');
      assert.equal(saves.at(-1)[0].setup_complete, true);
      await driver.run(`showAuthError("Login timed out.", isTourActive, ${said('Login timed out.')})`);
      assert.equal(await page.textContent('#gopro-error'), en['service.loginTimeout']);
    }));
  }
});

test('no tour once setup is complete, by the settings or by is_setup_complete', { timeout: 30000 }, async (t) => {
  await t.test('is_setup_complete', () => firstRun(async (driver, page) => {
    await driver.run('loadSettings()');
    await page.waitForTimeout(200);
    assert.equal(await page.isVisible('#tour-dialog'), false);
  }, { is_setup_complete: true }));

  await t.test('replayed from the preferences', () => firstRun(async (driver, page) => {
    await driver.run('loadSettings()');
    await page.click('#prefs-button');
    await page.click('#replay-tour');
    assert.equal(await tourActive(page), true);
  }, { is_setup_complete: true }));
});
