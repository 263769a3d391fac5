'use strict';
// Updates: the answer of a check, optional and required updates, the
// installer download with its progress, install, and errors.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales, UPDATES, said } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

const withPage = async (fn) =>
  checked(await readyPage(browser(), { extra: UPDATES }), fn);

const info = (extra) => JSON.stringify({
  available: true, current_version: '1.2.3', latest_version: '1.3.0', download_url: 'https://example.test/dl/Brindlo_Setup.exe',
  release_notes: 'Faster.\nKinder.', download_size_mb: 42.5, update_required: false, ...extra,
});

test('an optional update can wait; a required one cannot', { timeout: 20000 }, async (t) => {
  await t.test('optional', () => withPage(async (driver, page) => {
    await driver.run(`onUpdateCheckComplete(${info()})`);
    assert.equal(await page.isVisible('#update-dialog'), true);
    assert.equal(await page.textContent('#update-title'), en['update.title']);
    assert.match(await page.textContent('#update-versions'), /1\.3\.0.*1\.2\.3.*42\.5 MB/);
    assert.equal(await page.textContent('#update-notes'), 'Faster.\nKinder.');
    assert.equal(await page.isVisible('#update-later'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#update-dialog'), false);
  }));

  await t.test('required', () => withPage(async (driver, page) => {
    await driver.run(`onUpdateCheckComplete(${info({ update_required: true })})`);
    assert.equal(await page.textContent('#update-title'), en['update.requiredTitle']);
    assert.equal(await page.isVisible('#update-required'), true);
    assert.equal(await page.isVisible('#update-later'), false);
    assert.equal(await page.isVisible('#update-close'), false);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#update-dialog'), true);

    // A failed download may be tried again; a refused installer cannot be
    // had, so the user goes on with this version.
    await driver.run(`onUpdateDownloadError("Download failed. Please try again.", ${said('Download failed. Please try again.')})`);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#update-dialog'), true);
    const unsigned = 'The update has no signature, so it was not installed.';
    await driver.run(`onUpdateDownloadError(${JSON.stringify(unsigned)}, ${said(unsigned)})`);
    assert.equal(await page.textContent('#update-error'), en['service.updateUnsigned']);
    assert.equal(await page.isVisible('#update-close'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#update-dialog'), false);
  }));

  await t.test('none, or a failed check, at start shows nothing', () => withPage(async (driver, page) => {
    await driver.run('onUpdateCheckComplete({"available": false})');
    await driver.run('onUpdateCheckComplete({"available": false, "error": true})');
    assert.equal(await page.isVisible('#update-dialog'), false);
  }));
});

test('download, progress, install, and errors', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run(`onUpdateCheckComplete(${info()})`);
  await page.click('#update-download');
  assert.deepEqual(await driver.waitForCall('download_update'), [['https://example.test/dl/Brindlo_Setup.exe']]);
  assert.equal(await page.isDisabled('#update-download'), true);
  await driver.run(`onUpdateDownloadProgress(40, "Downloading...", ${said('Downloading...')})`);
  assert.equal(await page.getAttribute('#update-bar', 'aria-valuenow'), '40');
  assert.equal(await page.textContent('#update-status'), en['service.updateDownloading']);

  await driver.run(`onUpdateDownloadError("Download failed. Please try again.", ${said('Download failed. Please try again.')})`);
  assert.equal(await page.textContent('#update-error'), en['service.updateFailed']);
  assert.equal(await page.textContent('#update-download'), en['update.retry']);
  await page.click('#update-download');
  await driver.waitForCall('download_update', 2);
  assert.equal(await page.isVisible('#update-error'), false);

  await driver.run(`onUpdateDownloadProgress(100, "Download complete", ${said('Download complete')})`);
  await driver.run('onUpdateDownloadComplete("/tmp/Brindlo_Setup.exe")');
  assert.equal(await page.isVisible('#update-download'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'update-install');
  await page.keyboard.press('Enter');
  assert.deepEqual(await driver.waitForCall('install_update'), [['/tmp/Brindlo_Setup.exe']]);
  await driver.run(`onUpdateDownloadError("Failed to launch installer: signature check failed", ${said('Failed to launch installer: signature check failed')})`);
  assert.equal(await page.textContent('#update-error'), 'The installer couldn\'t start: signature check failed');
}));

test('a check on request is forced and its answer is shown', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await page.click('#prefs-button');
  assert.equal(await page.textContent('#update-current'), 'You have version 1.2.3.');
  for (const [answer, text] of [['{"available": false}', en['prefs.upToDate']],
    ['{"available": false, "error": true}', en['prefs.checkFailed']]]) {
    await driver.forget();
    await page.click('#check-updates');
    assert.deepEqual(await driver.waitForCall('check_for_updates'), [[true]]);
    assert.equal(await page.textContent('#update-note'), en['prefs.checking']);
    await driver.run(`onUpdateCheckComplete(${answer})`);
    assert.equal(await page.textContent('#update-note'), text);
  }
  await page.click('#check-updates');
  await driver.run(`onUpdateCheckComplete(${info()})`);
  assert.equal(await page.isVisible('#update-dialog'), true);
}));
