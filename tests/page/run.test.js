'use strict';
// A running download: progress, speed and time left, the archive count, the
// status polling, the outcome, cancel, and Brindlo's bone pile.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

async function running(options = {}) {
  const driver = await readyPage(browser(), options);
  await driver.page.click('#start');
  await driver.page.waitForSelector('#run-card:not([hidden])');
  await driver.waitForCall('get_latest_updates', 2);
  return driver;
}

async function withRun(fn, options) {
  const driver = await running(options);
  await checked(driver, fn);
}

// The page's clock, moved by hand.
const FAKE_CLOCK = () => { window.__now = 0; performance.now = () => window.__now; };
const stats = (page) => page.evaluate(() => ['stat-percent', 'stat-size', 'stat-speed', 'stat-eta']
  .map((id) => document.getElementById(id).textContent));

test('updateProgressBar never shows more than 100 and copes with an unknown total', { timeout: 20000 }, () =>
  withRun(async (driver, page) => {
    await driver.run('updateProgressBar(37.5, "37.50", "100.00", "3.21")');
    assert.equal(await page.getAttribute('#bar', 'aria-valuenow'), '37');
    // One sample: the program's own speed stands in; 62.5 MB left at 3.21 MB/s.
    assert.deepEqual(await stats(page), ['37%', '37.5 MB of 100.0 MB', '3.2 MB/s', '20 s']);

    // A transfer larger than its estimate.
    await driver.run('updateProgressBar(150, "130.00", "100.00", "3.21")');
    assert.equal(await page.getAttribute('#bar', 'aria-valuenow'), '100');
    assert.equal(await page.evaluate(() => document.getElementById('bar-fill').style.width), '100%');
    assert.equal((await stats(page))[0], '100%');

    // "N/A": no percent, no time left, but the size and the speed.
    await driver.run('updateProgressBar(0, "12.34", "N/A", "1.50")');
    assert.deepEqual(await stats(page), ['—', '12.3 MB', '1.5 MB/s', '—']);
    assert.equal(await page.getAttribute('#bar', 'aria-valuenow'), null);
    assert.equal(await page.getAttribute('#bar', 'aria-valuetext'), '12.3 MB');
    assert.match(await page.getAttribute('#bar', 'class'), /indeterminate/);
  }));

test('speed and time left follow about the last 10 seconds', { timeout: 20000 }, () => withRun(async (driver, page) => {
  await page.evaluate(FAKE_CLOCK);
  // 10 s at 5 MB/s, then 10 s at 15 MB/s; the program's own figure is the average since the start.
  for (let s = 0; s <= 20; s++) {
    const mb = s <= 10 ? s * 5 : 50 + (s - 10) * 15;
    await driver.run(`window.__now = ${s * 1000}; updateProgressBar(${mb / 10}, "${mb.toFixed(2)}", "1000.00", "${(mb / Math.max(s, 1)).toFixed(2)}")`);
  }
  // 800 MB left at 15 MB/s.
  assert.deepEqual(await stats(page), ['20%', '200.0 MB of 1,000.0 MB', '15.0 MB/s', '54 s']);

  // A stall shows in the speed within the window, not after the whole transfer.
  for (let s = 21; s <= 25; s++) await driver.run(`window.__now = ${s * 1000}; updateProgressBar(20, "200.00", "1000.00", "8.00")`);
  assert.equal((await stats(page))[2], '7.5 MB/s');

  // The next archive starts from zero: the figures start afresh.
  await driver.run('window.__now = 26000; updateProgressBar(0, "0.00", "500.00", "0.00")');
  assert.deepEqual(await stats(page), ['0%', '0.0 MB of 500.0 MB', '—', '—']);
  await driver.run('window.__now = 28000; updateProgressBar(4, "20.00", "500.00", "10.00")');
  assert.deepEqual(await stats(page), ['4%', '20.0 MB of 500.0 MB', '10.0 MB/s', '48 s']);
}));

test('the archive count comes from the statuses and the bones', { timeout: 20000 }, () => withRun(async (driver, page) => {
  const archive = () => page.textContent('#run-archive');
  const poll = async (status) => {
    const before = (await driver.calls('get_latest_updates')).length;
    await driver.setStatus(status);
    await driver.waitForCall('get_latest_updates', before + 2);
  };
  await poll({ FOUND_STATUS: 'Scanning for files... (Page 3 checked)' });
  assert.equal(await page.isVisible('#run-archive'), false);
  assert.equal(await page.textContent('#status-found'), 'Scanning your library… (page 3 checked)');
  await poll({ FOUND_STATUS: 'Found 120 new files. Will download 5 zips.', ZIP_NAME_STATUS: 'Trip_8_of_5_Brindlo.zip',
    ATTEMPT_STATUS: 'Downloading... (Attempt 1/3)' });
  // The number of the file itself, this run's count beside it.
  assert.equal(await archive(), 'Archive 8 · 1 of 5');
  assert.equal(await page.textContent('#status-zip'), 'Trip_8_of_5_Brindlo.zip');
  assert.equal(await page.textContent('#status-attempt'), 'Downloading… (attempt 1 of 3)');
  await poll({ ATTEMPT_STATUS: 'Zip 2/5 downloaded.', ZIP_NAME_STATUS: 'Trip_9_of_5_Brindlo.zip' });
  assert.equal(await archive(), 'Archive 9 · 3 of 5');
  // A finished archive that the poll missed still counts, through its bone.
  await driver.run('dropBone(10); dropBone(11); dropBone(12)');
  assert.equal(await archive(), 'Archive 9 · 4 of 5');
}));

test('archives downloading at once each show, and their sum is the run\'s progress', { timeout: 20000 }, () =>
  withRun(async (driver, page) => {
    const fill = (key, values) => en[key].replace(/\{(\w+)\}/g, (_, name) => values[name]);
    const lines = () => page.$$eval('#in-flight li', (items) => items.map((li) => li.textContent));
    const size = () => page.textContent('#stat-size');
    const flight = (list) => driver.run(`updateArchivesInFlight(${JSON.stringify(list)})`);
    await flight([{ number: 5, percent: 50, current_mb: 10, total_mb: 20 }, { number: 6, percent: 25, current_mb: 10, total_mb: 40 }]);
    await driver.run('updateProgressBar(33.3, "20.00", "60.00", "4.00")');
    assert.deepEqual(await lines(), [fill('run.inFlight', { number: 5, percent: 50 }), fill('run.inFlight', { number: 6, percent: 25 })]);
    assert.equal(await page.isVisible('#archive-line'), false);
    await page.waitForFunction(() => document.getElementById('stat-size').textContent === '20.0 MB of 60.0 MB');
    // Archive 5 ends: its 20 MB count as done once, beside what 6 has so far.
    await flight([{ number: 5, percent: 100, current_mb: 20, total_mb: 20 }, { number: 6, percent: 50, current_mb: 20, total_mb: 40 }]);
    await flight([{ number: 6, percent: 50, current_mb: 20, total_mb: 40 }]);
    await driver.run('dropBone(5); updateProgressBar(50, "20.00", "40.00", "4.00")');
    assert.equal(await size(), '40.0 MB of 60.0 MB');
    assert.equal(await page.isVisible('#in-flight'), false, 'one archive shows as before');
    assert.equal(await page.isVisible('#archive-line'), true);
  }, { answers: { preview_download: { running: true, items: 10, bytes: 60 * 1048576, estimated_bytes: 60 * 1048576, archives: 2, first_number: 5 } } }));

test('polling runs about once a second while the run is active, then stops', { timeout: 20000 }, () => withRun(async (driver, page) => {
  const count = async () => (await driver.calls('get_latest_updates')).length;
  // From here the page's timers fire only as the test moves its clock; the
  // pause lies well ahead, since the clock runs on until the pause arrives.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 5000));
  const start = await count();
  await page.clock.runFor(3500);
  const during = (await count()) - start;
  assert.ok(during >= 3 && during <= 4, `${during} polls in 3.5 s`);
  await driver.setStatus({ ATTEMPT_STATUS: 'All 3 zips downloaded successfully!' });
  await page.clock.runFor(1000);
  await page.waitForSelector('#outcome:not([hidden])');
  const after = await count();
  await page.clock.runFor(5000);
  assert.equal(await count(), after, 'no poll after the end');
}, { clock: true }));

test('the outcome is told clearly', { timeout: 60000 }, async (t) => {
  const cases = [
    ['success', { ATTEMPT_STATUS: 'All 3 zips downloaded successfully!' }, false, 'success', 'status'],
    ['a failed archive', { ATTEMPT_STATUS: 'Download failed for zip 2. Stopping.' }, false, 'failed', 'alert'],
    ['nothing new', { FOUND_STATUS: 'No new media found.' }, false, 'empty', 'status'],
    ['a critical error', { FOUND_STATUS: 'A critical error occurred. See brindlo.log' }, false, 'error', 'alert'],
    ['a cancel between archives', { ATTEMPT_STATUS: 'Download canceled by user.' }, true, 'cancelled', 'status'],
    ['a cancel inside a transfer', { ATTEMPT_STATUS: 'Download failed for zip 2. Stopping.' }, true, 'cancelled', 'status'],
    ['a cancel while listing', { FOUND_STATUS: 'No new media found.' }, true, 'cancelled', 'status'],
    ['a cancel after the last archive', { FOUND_STATUS: 'Found 9 new files. Will download 3 zips.',
      ATTEMPT_STATUS: 'Zip 3/3 downloaded.' }, true, 'success', 'status'],
  ];
  for (const [name, status, cancel, outcome, role] of cases) {
    await t.test(name, () => withRun(async (driver, page) => {
      if (cancel) {
        await page.click('#cancel');
        assert.deepEqual(await driver.waitForCall('cancel_download'), [[]]);
        assert.equal(await page.textContent('#run-title'), en['run.stopping']);
      }
      await driver.setStatus(status);
      await page.waitForSelector('#outcome:not([hidden])');
      assert.equal(await page.textContent('#run-title'), en[`outcome.${outcome}.title`]);
      assert.equal(await page.getAttribute('#outcome', 'role'), role);
      assert.equal(await page.isVisible('#cancel'), false);
      await page.click('#run-done');
      assert.equal(await page.isVisible('#setup-card'), true);
    }));
  }
});

test('a run the page did not start shows up with its first progress', { timeout: 20000 }, async () => {
  const driver = await readyPage(browser());
  try {
    await driver.run('updateProgressBar(10, "1.00", "10.00", "1.00")');
    assert.equal(await driver.page.isVisible('#run-card'), true);
    await driver.waitForCall('get_latest_updates', 2);
  } finally {
    await driver.close();
  }
});

test('dropBone adds a bone to the pile, with motion only when motion is welcome', { timeout: 30000 }, async (t) => {
  for (const [reducedMotion, animates] of [['no-preference', true], ['reduce', false]]) {
    await t.test(reducedMotion, async () => {
      const driver = await readyPage(browser(), { reducedMotion });
      try {
        const page = driver.page;
        await driver.run('dropBone(7)');
        const moving = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
        assert.equal(moving > 0, animates);
        for (const n of [8, 9]) await driver.run(`dropBone(${n})`);
        assert.deepEqual(await page.$$eval('#pile .bone', (bones) => bones.map((b) => b.dataset.archive)), ['7', '8', '9']);
        assert.equal(await page.getAttribute('#pile', 'aria-label'), "Brindlo's bone pile: 3");
        assert.match(await page.getAttribute('#dog', 'class'), /happy/);
        // A long run keeps counting once the heap is full.
        await page.evaluate(() => { for (let n = 10; n < 60; n++) window.dropBone(n); });
        assert.ok(await page.locator('#pile .bone').count() < 53);
        assert.equal(await page.textContent('#bone-badge'), '× 53');
      } finally {
        await driver.close();
      }
    });
  }
});

// Each run starts from a clean card, and a language switch redraws every
// number shown; the window's title carries the percentage while it runs.
test('a run starts from a clean card, numbers follow a language switch, the title shows the percentage', { timeout: 30000 },
  () => withRun(async (driver, page) => {
    await page.evaluate(FAKE_CLOCK);
    await driver.run('window.__now = 0; updateProgressBar(0, "0.00", "2000.00", "0.00")');
    await driver.run('window.__now = 5000; updateProgressBar(42.5, "850.00", "2000.00", "170.00")');
    assert.deepEqual((await driver.calls('show_title_progress')).at(-1), [42]);
    await driver.setStatus({ ATTEMPT_STATUS: 'Download failed for zip 1. Stopping.' });
    await page.waitForSelector('#outcome:not([hidden])');
    assert.equal(await page.isVisible('#retry'), true);
    assert.deepEqual((await driver.calls('show_title_progress')).at(-1), [null], 'the title alone once the run ends');

    // Retry: the next run shows neither the last summary nor its actions.
    await page.click('#retry');
    await page.waitForSelector('#run-live:not([hidden])');
    for (const id of ['#retry', '#summary', '#other-folder', '#sign-in-again', '#outcome']) {
      assert.equal(await page.isVisible(id), false, id);
    }
    assert.equal(await page.isVisible('#cancel'), true);

    await driver.run('window.__now = 6000; updateProgressBar(0, "0.00", "2000.00", "0.00")');
    await driver.run('window.__now = 9000; updateProgressBar(62.5, "1250.00", "2000.00", "170.00")');
    assert.equal((await stats(page))[1], '1.22 GB of 1.95 GB');
    await page.click('#prefs-button');
    await page.selectOption('#language', 'de');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    assert.equal((await stats(page))[1], '1,22 GB von 1,95 GB');
    assert.match((await stats(page))[2], /^\d+,\d MB\/s$/);
  }));

test('the finished screen says whether the library is now whole in the folder, and shows the folder', { timeout: 30000 },
  async (t) => {
    for (const [held, said] of [[360, 'All 360 items of your library are in this folder'],
      [270, '90 items are not yet in this folder; Start fetches them']]) {
      await t.test(said, () => withRun(async (driver, page) => {
        await driver.answer('preview_download', { running: false, listed: true, library_items: 360, in_folder: held, items: 360 - held });
        await driver.setStatus({ FOUND_STATUS: 'Found 4 new files. Will download 2 zips.',
          ATTEMPT_STATUS: 'All 2 zips downloaded successfully!' });
        await page.waitForSelector('#outcome-library:not([hidden])');
        assert.equal(await page.textContent('#outcome-library'), said);
        assert.equal(await page.textContent('#outcome-folder'), 'Brindlo Media — /home/me/Downloads');
        await page.click('#run-done');
        await page.click('#start');
        await page.waitForSelector('#run-live:not([hidden])');
        assert.equal(await page.isVisible('#outcome-library'), false);
      }));
    }
  });
