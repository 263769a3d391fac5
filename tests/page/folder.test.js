'use strict';
// The download folder: refused when Brindlo cannot write there (when chosen,
// at start, and when it vanishes mid-run), shown name first, and opened or
// named when no file manager can open it.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales, said, SETTINGS } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();
const CHOSEN = '/media/me/Big Disk/GoPro';

const withPage = async (fn, options = {}) => checked(await readyPage(browser(), options), fn);

test('a folder Brindlo cannot write to is refused, in words, when chosen and at start', { timeout: 30000 }, async (t) => {
  for (const state of ['unwritable', 'missing', 'full']) {
    const key = { unwritable: 'service.folderUnwritable', missing: 'service.folderMissing', full: 'service.folderFull' }[state];
    await t.test(state, () => withPage(async (driver, page) => {
      await driver.answer('folder_access', { state, free_bytes: 0 });
      await page.click('#folder-choose');
      const said = en[key].replace('{folder}', CHOSEN);
      await page.waitForFunction((s) => document.getElementById('folder-error').textContent === s, said);
      assert.equal(await page.getAttribute('#folder', 'data-tip'), SETTINGS.downloadPath, 'the refused folder is not taken');
      assert.deepEqual(await driver.calls('save_app_settings'), []);

      // The folder kept goes missing before Start: checked again, no run.
      await page.click('#start');
      await page.waitForFunction((s) => document.getElementById('folder-error').textContent === s,
        en[key].replace('{folder}', SETTINGS.downloadPath));
      assert.deepEqual(await driver.calls('start_download'), []);
      assert.equal(await page.isVisible('#setup-card'), true);
    }));
  }
  await t.test('a writable folder is taken', () => withPage(async (driver, page) => {
    await driver.answer('folder_access', { state: 'writable', free_bytes: 1e12 });
    await page.click('#folder-choose');
    await page.waitForFunction((f) => document.getElementById('folder').dataset.tip === f, CHOSEN);
    assert.equal(await page.isVisible('#folder-error'), false);
  }));
});

test('the program\'s own refusal at start and a folder gone mid-run are told in words', { timeout: 30000 }, () =>
  withPage(async (driver, page) => {
    await driver.answer('folder_access', { state: 'writable', free_bytes: 1e12 });
    const title = 'Choose Another Folder';
    const text = "Brindlo can't write to /mnt/ro. Choose another folder.";
    await driver.run(`showErrorOverlay(${JSON.stringify(title)}, ${JSON.stringify(text)}, ${said(title)}, ${said(text)})`);
    assert.equal(await page.textContent('#error-title'), en['service.chooseFolderTitle']);
    assert.equal(await page.textContent('#error-text'), en['service.folderUnwritable'].replace('{folder}', '/mnt/ro'));
    await page.click('#error-dialog [data-close]');

    await page.click('#start');
    await page.waitForSelector('#run-card:not([hidden])');
    const gone = `Brindlo can't reach ${SETTINGS.downloadPath} any more, so the run stopped. The archives already made there are untouched.`;
    await driver.setStatus({ FOUND_STATUS: gone });
    await page.waitForSelector('#outcome:not([hidden])');
    assert.equal(await page.textContent('#outcome-text'),
      en['service.folderGone'].replace('{folder}', SETTINGS.downloadPath));
    assert.equal(await page.isVisible('#other-folder'), true);
    assert.equal(await page.isVisible('#retry'), true);
  }));

test('the folder field shows the folder\'s name first and the path shortened in its middle', { timeout: 30000 }, () =>
  withPage(async (driver, page) => {
    const cases = [
      ['/home/me/Downloads/Brindlo Media', 'Brindlo Media — /home/me/Downloads'],
      ['/media/me/Big Disk/Do not touch/GoPro/Backups/2024/GoPro Iceland 2024', /^GoPro Iceland 2024 — \/media.*….*\/2024$/],
      ['C:\\Users\\me\\Videos\\GoPro', 'GoPro — C:\\Users\\me\\Videos'],
      ['/', '/'],
    ];
    await driver.answer('folder_access', { state: 'writable', free_bytes: 1e12 });
    for (const [folder, shown] of cases) {
      await driver.answer('choose_folder', folder);
      await page.click('#folder-choose');
      await page.waitForFunction((f) => document.getElementById('folder').dataset.tip === f, folder);
      const value = await page.inputValue('#folder');
      if (typeof shown === 'string') assert.equal(value, shown);
      else assert.match(value, shown);
      const fits = await page.evaluate(() => {
        const field = document.getElementById('folder');
        return field.scrollWidth <= field.clientWidth + 1;
      });
      assert.ok(fits, `"${value}" fits the field`);
    }
    // The full path is in a tooltip that stays inside the window.
    const long = `/media/me/${'A very long folder name/'.repeat(8)}GoPro Iceland`;
    await driver.answer('choose_folder', long);
    await page.click('#folder-choose');
    await page.waitForFunction((f) => document.getElementById('folder').dataset.tip === f, long);
    await page.hover('#folder');
    await page.waitForSelector('#tip:not([hidden])');
    assert.equal(await page.textContent('#tip'), long);
    const box = await page.locator('#tip').boundingBox();
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 550 && box.y + box.height <= 800, JSON.stringify(box));
  }));
