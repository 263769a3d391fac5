'use strict';
// The whole run: progress over every archive, the preview before Start, the
// summary at the end with what helps after a failure, and the desktop note.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, readyPage, readLocales } = require('./harness');

const locales = readLocales();
const en = locales.en;
const MB = 1048576;
const browser = sharedBrowser();

async function running(answers, options = {}) {
  const driver = await readyPage(browser(), { answers, ...options });
  await driver.page.evaluate(() => { window.__now = 0; performance.now = () => window.__now; });
  await driver.page.click('#start');
  await driver.page.waitForSelector('#run-card:not([hidden])');
  await driver.waitForCall('preview_download', 1);
  return driver;
}

const text = (page, id) => page.textContent(`#${id}`);
const stats = (page) => page.evaluate(() => ['stat-percent', 'stat-size', 'stat-eta', 'archive-label']
  .map((id) => document.getElementById(id).textContent));

test('progress covers the whole run: a total fixed from the listing, corrected only upwards, and a percentage that never goes back',
  { timeout: 20000 }, async () => {
    // Three archives of 100 MB each by the listing, about 98 MB each by the run's estimate.
    const plan = { running: true, items: 30, bytes: 300 * MB, estimated_bytes: 294 * MB, archives: 3, first_number: 5 };
    const driver = await running({ preview_download: plan });
    const { page } = driver;
    try {
      await driver.setStatus({ FOUND_STATUS: 'Found 30 new files. Will download 3 zips.', ZIP_NAME_STATUS: 'T_5_of_3_Brindlo.zip' });
      await page.waitForFunction(() => document.getElementById('run-archive').textContent.includes('5'));
      await driver.run('window.__now = 0; updateProgressBar(0, "0.00", "98.00", "0.00")');
      assert.deepEqual((await stats(page)).slice(0, 2), ['0%', '0.0 MB of 300.0 MB'], 'nothing yet is 0 %');
      await driver.run('window.__now = 10000; updateProgressBar(50, "49.00", "98.00", "4.90")');
      // 49 of 300 MB in 10 s, and 251 MB at 4.9 MB/s left.
      assert.deepEqual(await stats(page), ['16%', '49.0 MB of 300.0 MB', '52 s', 'This archive: 49.0 MB of 98.0 MB']);
      assert.equal(await text(page, 'run-archive'), 'Archive 5 · 1 of 3');

      // A retry starts the archive again: its own bar goes back, the run's percentage does not.
      await driver.run('window.__now = 11000; updateProgressBar(0, "0.00", "98.00", "0.00")');
      assert.equal((await stats(page))[0], '16%');
      assert.equal(await page.getAttribute('#bar', 'aria-valuenow'), '16');
      assert.equal(await page.getAttribute('#archive-bar', 'aria-valuenow'), '0');

      // The first archive comes out at 110 MB, more than its 98 MB estimate: the total stays.
      await driver.run('window.__now = 20000; updateProgressBar(100, "110.00", "98.00", "6.10")');
      const [, size, , archive] = await stats(page);
      assert.equal(archive, 'This archive: 110.0 MB of 110.0 MB');
      assert.equal(await page.getAttribute('#archive-bar', 'aria-valuenow'), '100');
      assert.equal(size, '110.0 MB of 300.0 MB');
      await driver.run('dropBone(5)');
      await driver.setStatus({ ATTEMPT_STATUS: 'Zip 1/3 downloaded.', ZIP_NAME_STATUS: 'T_6_of_3_Brindlo.zip' });
      await page.waitForFunction(() => document.getElementById('run-archive').textContent.includes('6'));
      await driver.run('window.__now = 30000; updateProgressBar(10, "9.80", "98.00", "5.00")');
      assert.deepEqual((await stats(page)).slice(0, 2), ['39%', '119.8 MB of 300.0 MB']);
      assert.equal(await text(page, 'run-archive'), 'Archive 6 · 2 of 3');
      assert.equal(await page.isVisible('#total-note'), false);

      // More came than the listing said: the total is corrected upwards, with a note.
      await driver.run('dropBone(6); window.__now = 40000; updateProgressBar(100, "200.00", "98.00", "5.00")');
      assert.deepEqual((await stats(page)).slice(0, 2), ['100%', '319.8 MB of 319.8 MB']);
      assert.equal(await text(page, 'total-note'), (await driver.t('run.totalGrew')));
      // Each bar has its own label, right above it.
      const order = await page.evaluate(() => [...document.querySelectorAll('#run-live .meter > *')].map((el) => el.id));
      assert.deepEqual(order, ['bar-label', 'bar', 'total-note', 'archive-line', 'archive-bar']);
      assert.deepEqual(driver.errors, []);
    } finally {
      await driver.close();
    }
  });

test('before Start the page tells what the next run takes, with dates in the interface language', { timeout: 20000 },
  async () => {
    const preview = {
      running: false, listed: true, last_number: 4, items: 120, bytes: 2.5 * 1024 * MB, estimated_bytes: 0,
      archives: 5, first_number: 5, earliest: '2024-01-15', latest: '2026-12-20', library_items: 360, in_folder: 100,
      recorded: true,
    };
    const driver = await readyPage(browser(), {
      answers: { preview_download: preview },
      settings: { setup_complete: true, language: 'de', downloadPath: '/media/GoPro', perPage: 24, maxZips: 5 },
    });
    const { page } = driver;
    try {
      // The plan may show its folder line before the preview answers.
      const [[asked]] = await driver.waitForCall('preview_download');
      await page.waitForFunction(() => document.getElementById('plan-text').textContent.includes('120'));
      assert.deepEqual(asked, {
        download_path: '/media/GoPro', base_name: '', per_page: 24, max_zips: 5, retries: 3, archives_at_once: 3,
        after_download: 'keep',
      });
      assert.equal(await text(page, 'plan-text'),
        'Nächster Lauf: 120 Einträge, 2,50 GB, 5 Archive ab Nr. 5.');
      assert.equal(await text(page, 'plan-dates'), 'Aufgenommen 15.01.2024 – 20.12.2026.');
      assert.equal(await text(page, 'plan-folder'), '100 von 360 Einträgen sind schon hier.');
      assert.match(await text(page, 'plan-resume-text'), /bis Nr\. 4\./);

      // A changed field asks again; a folder with no list yet tells only of its archives.
      await driver.answer('preview_download', { running: false, listed: false, last_number: 7 });
      await page.fill('#max-zips', '2');
      await driver.waitForCall('preview_download', 2);
      await page.waitForSelector('#plan-text', { state: 'hidden' });
      assert.match(await text(page, 'plan-resume-text'), /bis Nummer 7/);
      await page.click('#plan-other');
      await driver.waitForCall('choose_folder');

      // Nothing known: nothing shown.
      await driver.answer('preview_download', { running: false, listed: false, last_number: 0 });
      await page.fill('#max-zips', '3');
      await page.waitForSelector('#plan', { state: 'hidden' });
      assert.deepEqual(driver.errors, []);
    } finally {
      await driver.close();
    }
  });

// Each way a run ends badly, the words for it and the action that helps.
const ENDINGS = [
  ['a transfer that failed', { ATTEMPT_STATUS: 'Download failed for zip 2. Stopping.', ZIP_NAME_STATUS: '9_of_3_Brindlo.zip' },
    en['outcome.failed.text'].replace('{n}', '9'), ['retry']],
  ['an expired sign-in', { ATTEMPT_STATUS: 'Your GoPro sign-in has expired. Please sign in again.' },
    en['outcome.signin.text'], ['sign-in-again']],
  ['a full disk', { ATTEMPT_STATUS: 'The disk is full. Zip 2 was not saved.' },
    en['service.diskFull'].replace('{number}', '2'), ['retry', 'other-folder']],
  ['a failed listing', { FOUND_STATUS: 'Could not get the media list from GoPro. Please try again.' },
    en['service.listingFailed'], ['retry']],
];

for (const [name, status, words, actions] of ENDINGS) {
  test(`${name} says why and offers what helps`, { timeout: 20000 }, async () => {
    const plan = { running: true, items: 75, bytes: 30 * MB, estimated_bytes: 29.4 * MB, archives: 3, first_number: 8 };
    const driver = await running({ preview_download: plan }, { extra: ['login_gopro_native'] });
    const { page } = driver;
    try {
      await driver.setStatus({ FOUND_STATUS: 'Found 75 new files. Will download 3 zips.' });
      await driver.run('updateProgressBar(100, "10.00", "9.80", "1.00"); dropBone(8)');
      await driver.run('window.__now = 65000');
      await driver.setStatus(status);
      await page.waitForSelector('#outcome:not([hidden])');
      assert.equal(await text(page, 'outcome-text'), words);
      const shown = await page.evaluate(() => ['retry', 'sign-in-again', 'other-folder']
        .filter((id) => !document.getElementById(id).hidden));
      assert.deepEqual(shown, actions);
      // The summary: one archive of 25 files (the form's per zip), 10 MB, a minute; fifty items left.
      const summary = await page.evaluate(() => ['summary-archives', 'summary-files', 'summary-size', 'summary-time']
        .map((id) => document.getElementById(id).textContent));
      assert.deepEqual(summary, ['1', '25', '10.0 MB', '1 min 5 s']);
      assert.match(await text(page, 'summary-missed'), /^50 items: /);
      assert.deepEqual(driver.errors.filter((e) => !String(e).includes('showAuthRequiredDialog')), []);
    } finally {
      await driver.close();
    }
  });
}

test('the end of a run is a desktop note when the window is not in front, never when it is', { timeout: 20000 },
  async () => {
    for (const focused of [true, false]) {
      const driver = await running({ preview_download: { running: true, items: 4, bytes: 4 * MB, estimated_bytes: 3.92 * MB,
        archives: 2, first_number: 1 } }, { extra: ['show_notification'] });
      const { page } = driver;
      try {
        await page.evaluate((f) => { document.hasFocus = () => f; }, focused);
        await driver.run('updateProgressBar(100, "2.00", "1.96", "1.00"); dropBone(1)');
        await driver.run('updateProgressBar(100, "2.00", "1.96", "1.00"); dropBone(2)');
        await driver.setStatus({ ATTEMPT_STATUS: 'All 2 zips downloaded successfully!' });
        await page.waitForSelector('#outcome:not([hidden])');
        const notes = await driver.calls('show_notification');
        if (focused) assert.deepEqual(notes, []);
        else assert.deepEqual(notes, [[en['outcome.success.title'], '2 archives · 4 files · 4.0 MB · 0 s']]);
      } finally {
        await driver.close();
      }
    }
  });

test('an Open folder that fails says so: a folder gone, or no file manager with the path to copy', { timeout: 20000 }, async () => {
  const driver = await readyPage(browser(), { answers: { open_download_folder: false, folder_access: { state: 'missing' } } });
  try {
    const { page } = driver;
    await page.click('#folder-open');
    await page.waitForFunction((m) => document.getElementById('toast').textContent === m, en['errors.openFolder']);
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });

    // The folder is there, but nothing could show it.
    await driver.answer('folder_access', { state: 'writable', free_bytes: 1e9 });
    await page.click('#folder-open');
    await page.waitForSelector('#folder-path-dialog[open]');
    assert.equal(await page.inputValue('#folder-path'), '/home/me/Downloads/Brindlo Media');
    await page.click('#folder-path-copy');
    await page.waitForFunction(() => document.getElementById('folder-path-copied').textContent !== '');
    await page.click('#folder-path-dialog [data-close]');
    // The program may also learn it later, from the opener's end.
    await driver.run('onOpenFolderFailed("/home/me/Downloads/Brindlo Media")');
    await page.waitForSelector('#folder-path-dialog[open]');
    await page.click('#folder-path-dialog [data-close]');

    await driver.answer('open_download_folder', true);
    await page.click('#folder-open');
    await driver.waitForCall('open_download_folder', 3);
    // The stand-in answers at once, so the page has judged the answer by the
    // next task.
    await page.evaluate(() => new Promise((resolve) => { setTimeout(resolve, 0); }));
    assert.equal(await page.textContent('#toast'), '');
    assert.equal(await page.isVisible('#folder-path-dialog'), false);
  } finally {
    await driver.close();
  }
});
