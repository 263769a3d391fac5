'use strict';
// The download form: the request it sends, what it refuses, the folder
// operations, and how a start that the program refuses is handled.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales, GOPRO_SIGN_IN } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

const withPage = async (fn, options = {}) =>
  checked(await readyPage(browser(), options), fn);

async function fillForm(page, {
  filter = 'all', from = '', to = '', perPage = '25', maxZips = '4', retries = '2', atOnce = '', after = '',
} = {}) {
  await page.fill('#base-name', 'Trip 2024');
  await page.fill('#per-page', perPage);
  await page.fill('#max-zips', maxZips);
  await page.fill('#retries', retries);
  await page.selectOption('#date-filter', filter);
  // Both live in the preferences.
  if (atOnce || after) {
    await page.click('#prefs-button');
    if (atOnce) await page.selectOption('#at-once', atOnce);
    if (after) await page.selectOption('#after-download', after);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#prefs-dialog', { state: 'hidden' });
  }
  if (filter === 'custom') {
    await page.fill('#date-from', from);
    await page.fill('#date-to', to);
  }
}

test('start_download gets exactly the request members, with the date filter', { timeout: 120000 }, async (t) => {
  const cases = [
    ['everything', { filter: 'all' }, undefined],
    ['today', { filter: 'today' }, { type: 'today' }],
    ['this week', { filter: 'week' }, { type: 'week' }],
    ['this month', { filter: 'month' }, { type: 'month' }],
    ['this year', { filter: 'year' }, { type: 'year' }],
    ['one day', { filter: 'custom', from: '2024-02-29' }, { type: 'custom', range: '2024-02-29' }],
    ['a span of one day', { filter: 'custom', from: '2024-05-01', to: '2024-05-01' }, { type: 'custom', range: '2024-05-01' }],
    ['a span', { filter: 'custom', from: '2023-12-24', to: '2024-01-06' }, { type: 'custom', range: '2023-12-24 to 2024-01-06' }],
  ];
  for (const [name, form, dateFilter] of cases) {
    await t.test(name, () => withPage(async (driver, page) => {
      await fillForm(page, form);
      await page.click('#start');
      const [[request]] = await driver.waitForCall('start_download');
      const expected = {
        download_path: '/home/me/Downloads/Brindlo Media', base_name: 'Trip 2024', per_page: 25, max_zips: 4, retries: 2,
        archives_at_once: 3, after_download: 'keep',
      };
      if (dateFilter) expected.date_filter = dateFilter;
      assert.deepEqual(request, expected);
      await page.waitForSelector('#run-card:not([hidden])');
    }));
  }
  // The two choices of what a run does besides its archives.
  for (const [atOnce, after] of [['1', 'unpack'], ['4', 'unpack_remove'], ['2', 'keep']]) {
    await t.test(`${atOnce} at once, ${after}`, () => withPage(async (driver, page) => {
      await fillForm(page, { atOnce, after });
      await page.click('#start');
      const [[request]] = await driver.waitForCall('start_download');
      assert.equal(request.archives_at_once, Number(atOnce));
      assert.equal(request.after_download, after);
    }));
  }
});

test('the form refuses what is not a whole number of at least 1, and dates out of order', { timeout: 60000 }, async (t) => {
  const cases = [
    ['zero files per zip', { perPage: '0' }, '#per-page'],
    ['a negative number of zips', { maxZips: '-2' }, '#max-zips'],
    ['a fraction of an attempt', { retries: '2.5' }, '#retries'],
    ['an exponent', { perPage: '1e3' }, '#per-page'],
    ['an empty field', { maxZips: '' }, '#max-zips'],
    ['an end before the start', { filter: 'custom', from: '2024-06-21', to: '2024-06-01' }, '#date-to'],
    ['a custom range without a start', { filter: 'custom', to: '2024-06-01' }, '#date-from'],
  ];
  for (const [name, form, field] of cases) {
    await t.test(name, () => withPage(async (driver, page) => {
      await fillForm(page, form);
      await page.click('#start');
      assert.equal(await page.getAttribute(field, 'aria-invalid'), 'true');
      assert.equal(await page.evaluate(() => document.activeElement.id), field.slice(1));
      const error = await page.getAttribute(field, 'aria-describedby');
      assert.equal(await page.getAttribute(`#${error}`, 'role'), 'alert');
      assert.ok((await page.textContent(`#${error}`)).length > 0);
      assert.deepEqual(await driver.calls('start_download'), []);
      assert.equal(await page.isVisible('#setup-card'), true);
    }));
  }

  await t.test('a missing folder', () => withPage(async (driver, page) => {
    await page.click('#start');
    assert.equal(await page.textContent('#folder-error'), en['errors.folder']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'folder-choose');
    assert.deepEqual(await driver.calls('start_download'), []);
  }, { settings: { setup_complete: true, downloadPath: '' } }));
});

test('without a GoPro sign-in the page asks the program to explain', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await page.click('#start');
  const [[request]] = await driver.waitForCall('start_download_unauthenticated');
  assert.equal(request.download_path, '/home/me/Downloads/Brindlo Media');
  assert.deepEqual(await driver.calls('start_download'), []);
  await driver.run('showAuthRequiredDialog()');
  assert.equal(await page.isVisible('#auth-required-dialog'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'auth-required-login');
  await page.keyboard.press('Enter');
  assert.deepEqual(await driver.waitForCall('login_gopro_native'), [[false]]);
  assert.equal(await page.isVisible('#auth-required-dialog'), false);
}, { connected: false, extra: GOPRO_SIGN_IN }));

test('a start the program refuses returns to the form', { timeout: 20000 }, async (t) => {
  await t.test('the sign-in went stale', () => withPage(async (driver, page) => {
    await page.evaluate(() => { window.__mock.startBehaviour = 'refuse'; });
    await page.click('#start');
    await driver.waitForCall('start_download');
    await driver.run('showAuthRequiredDialog()');
    await page.waitForSelector('#setup-card:not([hidden])');
    assert.equal(await page.textContent('#gopro-state'), en['gopro.notConnected']);
  }));

  await t.test('the program said nothing but did not reset its statuses', () => withPage(async (driver, page) => {
    await page.evaluate(() => { window.__mock.startBehaviour = 'refuse'; });
    await page.click('#start');
    await driver.waitForCall('start_download');
    // The page decides on the status it reads back: still its own mark, so
    // back to the set-up, and no polling follows.
    await driver.waitForCall('get_latest_updates');
    await page.waitForSelector('#setup-card:not([hidden])');
    assert.equal(await page.isVisible('#run-card'), false);
    assert.equal((await driver.calls('get_latest_updates')).length, 1);
  }));

  await t.test('start_download failed', () => withPage(async (driver, page) => {
    await driver.answer('start_download', { reject: 'worker could not start' });
    await page.evaluate(() => { window.__mock.startBehaviour = 'answer'; });
    await page.click('#start');
    await page.waitForSelector('#error-dialog[open]');
    assert.equal(await page.textContent('#error-text'), 'worker could not start');
    assert.equal(await page.isVisible('#setup-card'), true);
  }));
});

test('folder operations go to the program with the chosen path', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.answer('choose_folder', null);
  await page.click('#folder-choose');
  // The dialog opens in the current folder.
  assert.deepEqual(await driver.waitForCall('choose_folder'), [['/home/me/Downloads/Brindlo Media']]);
  assert.equal(await page.getAttribute('#folder', 'data-tip'), '/home/me/Downloads/Brindlo Media', 'a closed dialog changes nothing');

  await driver.answer('choose_folder', '/media/me/Big Disk/GoPro');
  await page.click('#folder-choose');
  await page.waitForFunction(() => document.getElementById('folder').dataset.tip === '/media/me/Big Disk/GoPro');
  const saves = await driver.waitForCall('save_app_settings');
  assert.equal(saves.at(-1)[0].downloadPath, '/media/me/Big Disk/GoPro');

  await page.click('#folder-open');
  assert.deepEqual(await driver.waitForCall('open_download_folder'), [['/media/me/Big Disk/GoPro']]);
  // Without a GoPro sign-in the program only clears the list, for the next start.
  await driver.setStatus({ FOUND_STATUS: 'Media cache cleared. List will refresh on next fetch.' });
  await page.click('#refresh-media');
  assert.deepEqual(await driver.waitForCall('refresh_media_list'), [['/media/me/Big Disk/GoPro']]);
  await page.waitForSelector('#toast.shown');
  assert.equal(await page.textContent('#toast'), en['setup.refreshed']);
}));

test('without a folder, open and refresh are off', { timeout: 20000 }, () => withPage(async (driver, page) => {
  assert.equal(await page.isDisabled('#folder-open'), true);
  assert.equal(await page.isDisabled('#refresh-media'), true);
}, { settings: { setup_complete: true, downloadPath: '' } }));

// Refresh lists the library at once, with its progress and a Cancel, and the
// preview then shows before Start, in a new folder too.
test('Refresh fetches the media list with progress and cancel, then shows the preview', { timeout: 30000 }, async (t) => {
  const hold = (page) => page.evaluate(() => {
    const bridge = window.brindlo;
    const call = bridge.call;
    bridge.call = (name, ...args) => {
      if (name !== 'refresh_media_list') return call(name, ...args);
      call(name, ...args);
      return new Promise((resolve) => { window.__finishListing = resolve; });
    };
  });
  await t.test('to the end', () => withPage(async (driver, page) => {
    await hold(page);
    await page.click('#refresh-media');
    await driver.setStatus({ FOUND_STATUS: 'Scanning for files... (Page 3 checked)' });
    await page.waitForFunction((s) => document.getElementById('listing-text').textContent === s,
      en['service.scanning'].replace('{page}', '3'));
    assert.equal(await page.isDisabled('#start'), true, 'no Start while the list comes');
    await driver.answer('preview_download', { running: false, listed: true, last_number: 0, items: 40, bytes: 40 * 1048576,
      archives: 2, first_number: 1, library_items: 40, in_folder: 0 });
    await driver.setStatus({ FOUND_STATUS: 'Media list cached locally.' });
    await page.evaluate(() => window.__finishListing(null));
    await page.waitForSelector('#plan:not([hidden])');
    assert.match(await page.textContent('#plan-text'), /40/);
    assert.equal(await page.textContent('#toast'), en['setup.listed']);
    assert.equal(await page.isDisabled('#start'), false);
    assert.equal(await page.isVisible('#listing'), false);
  }));
  await t.test('cancelled', () => withPage(async (driver, page) => {
    await hold(page);
    await page.click('#refresh-media');
    await page.waitForSelector('#listing-cancel:not([hidden])');
    await page.click('#listing-cancel');
    await driver.waitForCall('cancel_download');
    await page.evaluate(() => window.__finishListing(null));
    await page.waitForFunction((m) => document.getElementById('toast').textContent === m, en['setup.listingCancelled']);
    assert.equal(await page.isVisible('#listing'), false);
  }));
});
