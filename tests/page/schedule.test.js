'use strict';
// Automatic backups in the preferences: the choice, the last run with its
// outcome, the next run, and what a signed-out page offers.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

const LAST = Date.UTC(2026, 11, 20, 9, 0) / 1000;
const NEXT = Date.UTC(2026, 11, 21, 7, 30) / 1000;
const state = (extra) => ({ every: 'daily', at: '07:30', last_run: LAST, last_outcome: 2, next_run: NEXT, ...extra });

const withPage = async (options, fn) => checked(await readyPage(browser(), options), fn);

async function openPrefs(driver, page, email) {
  if (email) await driver.run(`updateUserStatus(${JSON.stringify({ email })})`);
  await page.click('#prefs-button');
  await driver.waitForCall('get_backup_schedule');
}

test('signed in: the choice, the last run and its outcome, the next run', { timeout: 20000 }, () =>
  withPage({ answers: { get_backup_schedule: state() } }, async (driver, page) => {
    await openPrefs(driver, page, 'ann@example.test');
    assert.equal(await page.inputValue('#schedule-every'), 'daily');
    assert.equal(await page.inputValue('#schedule-at'), '07:30');
    assert.equal(await page.isDisabled('#schedule-every'), false);
    const last = await page.textContent('#schedule-last');
    assert.ok(last.includes(en['schedule.outcome2']), last);
    assert.ok(last.startsWith('Last run: '), last);
    assert.match(await page.textContent('#schedule-next'), /^Next run: /);

    await driver.answer('set_backup_schedule', state({ every: 'weekly' }));
    await page.selectOption('#schedule-every', 'weekly');
    assert.deepEqual(await driver.waitForCall('set_backup_schedule'), [['weekly', '07:30']]);

    await driver.answer('set_backup_schedule', state({ every: 'off', next_run: null }));
    await page.selectOption('#schedule-every', 'off');
    await driver.waitForCall('set_backup_schedule', 2);
    await page.waitForFunction(() => document.getElementById('schedule-at').disabled);
    assert.equal(await page.isVisible('#schedule-next'), false, 'off: no next run');

    await driver.answer('set_backup_schedule', { ...state(), error: 'not_written' });
    await page.selectOption('#schedule-every', 'daily');
    await driver.waitForCall('set_backup_schedule', 3);
    await page.waitForFunction((text) => document.getElementById('schedule-next').textContent === text,
      en['schedule.failed']);
  }));

test('never run yet, and signed out', { timeout: 20000 }, async (t) => {
  await t.test('never run', () => withPage({ answers: { get_backup_schedule: state({ last_run: null }) } },
    async (driver, page) => {
      await openPrefs(driver, page, 'ann@example.test');
      assert.equal(await page.textContent('#schedule-last'), en['schedule.never']);
    }));
  await t.test('signed out: nothing to choose', () => withPage({ answers: { get_backup_schedule: state() } },
    async (driver, page) => {
      await openPrefs(driver, page, '');
      assert.equal(await page.textContent('#schedule-last'), en['schedule.signIn']);
      assert.equal(await page.isDisabled('#schedule-every'), true);
    }));
  await t.test('a program without it shows none', () => withPage(
    { missing: ['get_backup_schedule', 'set_backup_schedule'] }, async (driver, page) => {
      await page.click('#prefs-button');
      assert.equal(await page.isVisible('#schedule-row'), false);
    }));
});
