'use strict';
// The page offers only what the program can do: the stand-in bridge has the
// program's own operation table, and a control whose operation is missing
// stays out of sight.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, openPage, readyPage, OPERATIONS, GOPRO_SIGN_IN, ACCOUNT, UPDATES } = require('./harness');

const browser = sharedBrowser();

const EVERYTHING = [...GOPRO_SIGN_IN, ...ACCOUNT, ...UPDATES];

// Clicks every visible, enabled button in turn (closing what it opened) and
// runs every callback the program may run.
async function pressEverything(driver) {
  const page = driver.page;
  const count = await page.evaluate(() => document.querySelectorAll('button').length);
  for (let i = 0; i < count; i++) {
    await page.evaluate((n) => {
      const button = document.querySelectorAll('button')[n];
      const style = button && getComputedStyle(button);
      if (button && !button.disabled && button.offsetParent !== null && style.visibility !== 'hidden') button.click();
    }, i);
    await page.waitForTimeout(20);
    await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));
  }
  const press = (id) => page.evaluate((i) => {
    const button = document.getElementById(i);
    if (!button.disabled && button.offsetParent !== null) button.click();
  }, id);
  await driver.run('showAuthModal(); showAuthRequiredDialog(); showAuthError("x", false)');
  for (const id of ['auth-required-login', 'auth-required-paste']) await press(id);
  await driver.run(`onAuthSuccess(); document.querySelectorAll('dialog[open]').forEach((d) => d.close());
    onUpdateCheckComplete({ available: true, current_version: "1", latest_version: "2",
      download_url: "https://example.test/a.exe", release_notes: "", download_size_mb: 1, update_required: true })`);
  await press('update-download');
  await driver.run('onUpdateDownloadComplete("/tmp/setup.exe")');
  await press('update-install');
  await page.waitForTimeout(50);
}

// Bounds for a stuck page: each case opens a page per control or state, and a
// busy machine takes seconds for each.
test('the page relies on no operation the program lacks', { timeout: 300000 }, async (t) => {
  assert.ok(OPERATIONS.includes('start_download'), 'the real table is read');
  for (const [connected, setup] of [[false, true], [true, true], [false, false]]) {
    await t.test(`signed in: ${connected}, setup done: ${setup}`, async () => {
      const driver = await readyPage(browser(), { connected, settings: { setup_complete: setup, language: 'en',
        downloadPath: '/home/me/GoPro' } });
      try {
        if (!setup) {
          // Every step of the tour, with what it offers.
          for (let step = 0; step < 5; step++) {
            await driver.page.evaluate(() => {
              for (const b of document.querySelectorAll('#tour-extra button')) b.click();
              document.querySelectorAll('dialog[open]:not(#tour-dialog)').forEach((d) => d.close());
            });
            await driver.page.click('#tour-next');
          }
        }
        await pressEverything(driver);
        assert.deepEqual(await driver.refused(), []);
      } finally {
        await driver.close();
      }
    });
  }
});

test('with every operation offered, the same presses reach them', { timeout: 120000 }, async () => {
  // The check above can fail: here the page does call the operations other
  // parts bring, so without them it would have been refused.
  const driver = await readyPage(browser(), { connected: false, extra: EVERYTHING });
  try {
    await pressEverything(driver);
    const called = new Set((await driver.allCalls()).map((c) => c.name));
    for (const name of ['login_gopro_native', 'download_update', 'install_update']) {
      assert.ok(called.has(name), `${name} called`);
    }
  } finally {
    await driver.close();
  }
});

// Each control, the operation it needs, and how to bring it into view.
const CONTROLS = [
  ['#gopro-login', 'login_gopro_native', ''],
  ['#gopro-remember', 'login_gopro_native', ''],
  ['#auth-required-login', 'login_gopro_native', 'showAuthRequiredDialog()'],
  ['#gopro-creds', 'save_gopro_creds', ''],
  ['#gopro-saved', 'get_saved_gopro_email', ''],
  ['#gopro-paste', 'get_clipboard_cookie', ''],
  ['#auth-required-paste', 'get_clipboard_cookie', 'showAuthRequiredDialog()'],
  ['#account-button', 'login', ''],
  ['#check-updates', 'check_for_updates', 'document.getElementById("prefs-button").click()'],
  ['#update-download', 'download_update', `onUpdateCheckComplete({ available: true, current_version: "1",
    latest_version: "2", download_url: "https://example.test/a.exe", update_required: true })`],
  ['#update-install', 'install_update', `onUpdateCheckComplete({ available: true, current_version: "1",
    latest_version: "2", download_url: "https://example.test/a.exe", update_required: true });
    onUpdateDownloadComplete("/tmp/setup.exe")`],
  ['#folder-choose', 'choose_folder', ''],
  ['#folder-open', 'open_download_folder', ''],
  ['#refresh-media', 'refresh_media_list', ''],
  ['#contents-open', 'folder_contents', ''],
  ['#check-folder', 'check_folder', 'document.getElementById("contents-open").click()'],
];

test('a control shows only when its operation is on the bridge', { timeout: 300000 }, async (t) => {
  for (const [selector, operation, reveal] of CONTROLS) {
    await t.test(`${selector} needs ${operation}`, async () => {
      for (const offered of [true, false]) {
        const driver = await readyPage(browser(), {
          connected: false, extra: EVERYTHING, missing: offered ? [] : [operation],
        });
        try {
          if (reveal) await driver.run(reveal);
          assert.equal(await driver.page.isVisible(selector), offered, `${selector} with ${operation} ${offered ? 'on' : 'off'}`);
          assert.deepEqual(await driver.refused(), []);
        } finally {
          await driver.close();
        }
      }
    });
  }
});

test('the tour offers the GoPro sign-in it can do', { timeout: 30000 }, async (t) => {
  for (const [missing, labels] of [[[], ['gopro.signIn', 'gopro.paste']], [['login_gopro_native'], ['gopro.paste']]]) {
    await t.test(`without ${missing.join() || 'nothing'}`, async () => {
      const driver = await openPage(browser(), { settings: { language: 'en' }, extra: EVERYTHING, missing });
      try {
        await driver.started();
        await driver.page.waitForSelector('#tour-dialog[open]');
        await driver.page.click('#tour-next');
        const shown = await driver.page.$$eval('#tour-extra button', (bs) => bs.map((b) => b.textContent));
        assert.deepEqual(shown, await Promise.all(labels.map((k) => driver.t(k))));
      } finally {
        await driver.close();
      }
    });
  }
});
