'use strict';
// How the page tells the ways a run can stop that are not plain failures:
// a sign-in that has expired, a listing that failed, a disk without room,
// a list that is incomplete.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, readyPage, readLocales } = require('./harness');

const en = readLocales().en;
let browser;
test.before(async () => { browser = await launch(); });
test.after(() => browser?.close());

async function withRun(fn) {
  const driver = await readyPage(browser);
  try {
    await driver.page.click('#start');
    await driver.page.waitForSelector('#run-card:not([hidden])');
    await driver.waitForCall('get_latest_updates', 2);
    await fn(driver, driver.page);
    assert.deepEqual(driver.errors, []);
  } finally {
    await driver.close();
  }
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
