'use strict';
// How the page tells the ways a run can stop that are not plain failures:
// a sign-in that has expired, a listing that failed, a disk without room,
// a list that is incomplete.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales, said } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

async function withRun(fn) {
  await checked(await readyPage(browser()), async (driver, page) => {
    await page.click('#start');
    await page.waitForSelector('#run-card:not([hidden])');
    await driver.waitForCall('get_latest_updates', 2);
    await fn(driver, page);
  });
}

const EXPIRED = 'Your GoPro sign-in has expired. Please sign in again.';

test('a run that stops for a reason of its own ends, and says the reason', { timeout: 60000 }, async (t) => {
  const cases = [
    ['a listing that failed', { FOUND_STATUS: 'Could not get the media list from GoPro. Please try again.' },
      en['service.listingFailed']],
    ['no room for an archive', { ATTEMPT_STATUS: 'Not enough disk space for zip 2: about 12.50 MB needed, 3.25 MB free.' },
      'Not enough disk space for zip 2: about 12.50 MB needed, 3.25 MB free.'],
    ['a full disk', { ATTEMPT_STATUS: 'The disk is full. Zip 3 was not saved.' }, 'The disk is full. Zip 3 was not saved.'],
    ['a base name too long', { FOUND_STATUS: 'The base name is too long.' }, en['service.baseTooLong']],
  ];
  for (const [name, status, text] of cases) {
    await t.test(name, () => withRun(async (driver, page) => {
      await driver.setStatus(status);
      await page.waitForSelector('#outcome:not([hidden])');
      assert.equal(await page.textContent('#run-title'), en['outcome.stopped.title']);
      assert.equal(await page.textContent('#outcome-text'), text);
      assert.equal(await page.getAttribute('#outcome', 'role'), 'alert');
    }));
  }
  await t.test('a critical error points to no log', () => withRun(async (driver, page) => {
    await driver.setStatus({ FOUND_STATUS: 'A critical error occurred.' });
    await page.waitForSelector('#outcome:not([hidden])');
    assert.equal(await page.textContent('#run-title'), en['outcome.error.title']);
    assert.doesNotMatch(await page.textContent('#outcome-text'), /brindlo\.log/);
    assert.doesNotMatch(await page.textContent('#status-found'), /brindlo\.log/);
  }));
});

test('an expired sign-in, while listing or mid-run, asks for a new one', { timeout: 30000 }, async (t) => {
  for (const key of ['FOUND_STATUS', 'ATTEMPT_STATUS']) {
    await t.test(key, () => withRun(async (driver, page) => {
      await driver.setStatus({ [key]: EXPIRED });
      await page.waitForSelector('#auth-required-dialog[open]');
      assert.equal(await page.textContent('#run-title'), en['outcome.signin.title']);
      assert.equal(await page.textContent('#outcome-text'), en['outcome.signin.text']);
      assert.equal(await page.textContent('#gopro-state'), en['gopro.notConnected']);
    }));
  }
});

test('an incomplete media list is told during and after the run', { timeout: 20000 }, () => withRun(async (driver, page) => {
  assert.equal(await page.isVisible('#status-list'), false);
  await driver.setStatus({ LIST_STATUS:
    'The media list is incomplete: 100 of 250 items listed. Refresh the media list to fetch the rest.' });
  await page.waitForSelector('#status-list:not([hidden])');
  assert.equal(await page.textContent('#status-list'),
    en['service.listIncomplete'].replace('{listed}', '100').replace('{total}', '250'));
  await driver.setStatus({ ATTEMPT_STATUS: 'All 1 zips downloaded successfully!' });
  await page.waitForSelector('#outcome:not([hidden])');
  assert.equal(await page.isVisible('#status-list'), true);
}));

test('files the cloud left out end the run as incomplete, listed by name and date', { timeout: 20000 },
  () => withRun(async (driver, page) => {
    await driver.setStatus({ FOLDER_STATUS:
      'These archives cannot be opened, so their files are downloaded again: 3_of_4_Brindlo.zip' });
    await page.waitForSelector('#status-folder:not([hidden])');
    assert.equal(await page.textContent('#status-folder'),
      en['service.damagedArchives'].replace('{names}', '3_of_4_Brindlo.zip'));
    await driver.run('showMissingFiles([{"filename":"GX010042.MP4","captured_at":"2024-05-01T10:00:00Z"}])');
    await driver.setStatus({ ATTEMPT_STATUS: '1 of 20 files could not be downloaded.' });
    await page.waitForSelector('#outcome:not([hidden])');
    assert.equal(await page.textContent('#run-title'), en['outcome.incomplete.title']);
    assert.equal(await page.textContent('#outcome-text'), en['outcome.incomplete.text'].replace('{missing}', '1'));
    assert.equal(await page.getAttribute('#outcome', 'role'), 'alert', 'not a success');
    await page.waitForSelector('#summary-missing-files:not([hidden])');
    const listed = await page.textContent('#summary-missing-list li');
    assert.match(listed, /^GX010042\.MP4 \(/);
    assert.equal(await page.isVisible('#retry'), true);
  }));

test('cancel says that the unfinished archive is discarded', { timeout: 20000 }, () => withRun(async (driver, page) => {
  assert.equal(await page.getAttribute('#cancel', 'data-tip'), en['run.cancelHint']);
  assert.match(en['run.cancelHint'], /discarded/);
  await page.click('#cancel');
  assert.match(await page.textContent('#run-title'), /discarding the unfinished archive/);
  await driver.setStatus({ ATTEMPT_STATUS: 'Download canceled by user.' });
  await page.waitForSelector('#outcome:not([hidden])');
  assert.equal(await page.textContent('#run-title'), en['outcome.cancelled.title']);
  assert.match(await page.textContent('#outcome-text'), /unfinished archive was discarded/);
  assert.equal(await page.getAttribute('#outcome', 'role'), 'status', 'a cancel is not shown as a failure');
}));

test('closing saves the last change at once and quits', { timeout: 20000 }, async () => {
  const driver = await readyPage(browser());
  try {
    const { page } = driver;
    await page.fill('#base-name', 'Last change');
    await driver.run('onCloseRequested(false)');
    await driver.waitForCall('quit_app');
    const saves = await driver.calls('save_app_settings');
    assert.equal(saves.at(-1)[0].baseName, 'Last change', 'saved before the quit, not after the save delay');
    const order = (await driver.allCalls()).map((c) => c.name).filter((n) => n === 'save_app_settings' || n === 'quit_app');
    assert.equal(order.at(-1), 'quit_app');
    assert.equal(await page.isVisible('#quit-dialog'), false);
    assert.deepEqual(driver.errors, []);
  } finally {
    await driver.close();
  }
});

test('closing during a run asks first', { timeout: 20000 }, () => withRun(async (driver, page) => {
  await driver.run('onCloseRequested(true)');
  await page.waitForSelector('#quit-dialog[open]');
  assert.equal(await page.textContent('#quit-text'), 'A download is running. Stop it and quit?');
  await page.click('#quit-keep');
  assert.equal(await page.isVisible('#quit-dialog'), false);
  assert.deepEqual(await driver.calls('quit_app'), []);
  await driver.run('onCloseRequested(true)');
  await page.click('#quit-stop');
  assert.deepEqual(await driver.waitForCall('quit_app'), [[]]);
}));

test('the form counts the archive name in bytes, as the program does', { timeout: 20000 }, async () => {
  const driver = await readyPage(browser());
  try {
    const { page } = driver;
    // 67 characters of three bytes each: 201 bytes, one too many.
    await page.fill('#base-name', '日'.repeat(67));
    await page.click('#start');
    assert.match(await page.textContent('#base-name-error'), /at most 200 bytes/);
    assert.equal(await page.getAttribute('#base-name', 'aria-invalid'), 'true');
    assert.deepEqual(await driver.calls('start_download'), []);
    // Spaces count as the "_" they become, symbols that go count nothing.
    await page.fill('#base-name', `${'日'.repeat(66)} a?`);
    await page.click('#start');
    await driver.waitForCall('start_download');
    assert.equal(await page.isVisible('#base-name-error'), false);
  } finally {
    await driver.close();
  }
});

test('a cookie GoPro refused leaves the held sign-in', { timeout: 20000 }, async () => {
  const driver = await readyPage(browser());
  try {
    const { page } = driver;
    assert.equal(await page.textContent('#gopro-state'), en['gopro.connected']);
    await driver.run(`showAuthError("Invalid Cookie: The clipboard does not contain a valid GoPro cookie.", false, ${said('Invalid Cookie: The clipboard does not contain a valid GoPro cookie.')})`);
    assert.equal(await page.textContent('#gopro-state'), en['gopro.connected'], 'nothing was sent: the sign-in stays');
    await driver.run(`showAuthError("Authentication Failed: The cookie is invalid or has expired.", false, ${said('Authentication Failed: The cookie is invalid or has expired.')})`);
    assert.equal(await page.textContent('#gopro-state'), en['gopro.connected'], 'the program keeps what it held');
    assert.deepEqual(driver.errors, []);
  } finally {
    await driver.close();
  }
});
