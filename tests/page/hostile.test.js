'use strict';
// Texts from outside (service messages, paths, e-mails, release notes)
// show exactly as they came and never run or build markup.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, readyPage, GOPRO_SIGN_IN, ACCOUNT, UPDATES } = require('./harness');

const EVERYTHING = [...GOPRO_SIGN_IN, ...ACCOUNT, ...UPDATES];

const HOSTILE = '<img src=x onerror="window.pwned=1"><script>window.pwned=2</script><b>bold</b> ' +
  '"double" \'single\' \\back\\slash\nnew line ${window.pwned=3} {email} {count} </dialog>';
const literal = JSON.stringify(HOSTILE);

const browser = sharedBrowser();

// [what, script run as the program would, element that must hold the text]
const CALLBACKS = [
  ['showAuthError', `showAuthError(${literal}, isTourActive)`, '#gopro-error'],
  ['showErrorOverlay title', `showErrorOverlay(${literal}, ${literal})`, '#error-title'],
  ['showErrorOverlay message', `showErrorOverlay(${literal}, ${literal})`, '#error-text'],
  ['onUserAuthFailure', `showAuthModal(); onUserAuthFailure(${literal})`, '#signin-form [role=alert]'],
  ['showEmailVerificationStep', `showEmailVerificationStep(${literal})`, '#account-intro', 'contains'],
  ['onEmailVerificationFailure', `showEmailVerificationStep("a@b.c"); onEmailVerificationFailure(${literal})`,
    '#verify-form [role=alert]'],
  ['onResendVerificationResult', `showEmailVerificationStep("a@b.c"); onResendVerificationResult(${literal}, false)`,
    '#verify-form [role=alert]'],
  ['showForgotPasswordStatus', `showAuthModal(); showForgotPasswordStatus(${literal}, true)`, '#forgot-form [role=status]'],
  ['updateUserStatus', `updateUserStatus({"email": ${literal}})`, '#account-label'],
  ['release notes', `onUpdateCheckComplete({"available": true, "current_version": "1", "latest_version": "2",
    "download_url": "https://example.test/a.exe", "release_notes": ${literal}, "download_size_mb": 1,
    "update_required": false})`, '#update-notes'],
  ['onUpdateDownloadError', `onUpdateDownloadError(${literal})`, '#update-error'],
  ['onUpdateDownloadProgress', `onUpdateDownloadProgress(5, ${literal})`, '#update-status'],
  ['a service error with a known opening', `showAuthError("A system error occurred: " + ${literal}, false)`,
    '#gopro-error', 'contains'],
];

async function checkLiteral(driver, selector, how = 'equals') {
  const page = driver.page;
  const shown = await page.evaluate((s) => document.querySelector(s).textContent, selector);
  if (how === 'equals') assert.equal(shown, HOSTILE);
  else assert.ok(shown.includes(HOSTILE), `${selector} shows ${JSON.stringify(shown)}`);
  const harm = await page.evaluate(() => ({
    pwned: window.pwned,
    injected: document.querySelectorAll('img[src=x], b, script:not([src])').length,
  }));
  assert.deepEqual(harm, { pwned: undefined, injected: 0 });
}

test('hostile texts in callbacks show literally', { timeout: 60000 }, async (t) => {
  const driver = await readyPage(browser(), { extra: EVERYTHING });
  try {
    for (const [name, script, selector, how] of CALLBACKS) {
      await t.test(name, async () => {
        await driver.run(script);
        await checkLiteral(driver, selector, how);
        await driver.page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));
      });
    }
    assert.deepEqual(driver.errors, []);
  } finally {
    await driver.close();
  }
});

test('hostile texts in answers show literally', { timeout: 30000 }, async (t) => {
  await t.test('a status text while a run is active', async () => {
    const driver = await readyPage(browser(), { extra: EVERYTHING });
    try {
      await driver.page.click('#start');
      await driver.page.waitForSelector('#run-card:not([hidden])');
      await driver.setStatus({ ZIP_NAME_STATUS: HOSTILE, FOUND_STATUS: HOSTILE, ATTEMPT_STATUS: HOSTILE });
      await driver.page.waitForFunction(() => document.getElementById('status-zip').textContent.length > 20);
      for (const id of ['#status-zip', '#status-found', '#status-attempt']) await checkLiteral(driver, id);
    } finally {
      await driver.close();
    }
  });

  await t.test('a chosen folder and the saved GoPro e-mail', async () => {
    const driver = await readyPage(browser(), {
      answers: { choose_folder: HOSTILE, get_saved_gopro_email: HOSTILE }, extra: EVERYTHING,
    });
    try {
      await driver.page.click('#folder-choose');
      await driver.page.waitForFunction(() => (document.getElementById('folder').dataset.tip || '').includes('pwned'));
      // The field cannot show a line break, but its tooltip and what is sent keep the path whole.
      assert.equal(await driver.page.getAttribute('#folder', 'data-tip'), HOSTILE);
      await checkLiteral(driver, '#gopro-saved', 'contains');
      await driver.page.click('#folder-open');
      assert.deepEqual(await driver.waitForCall('open_download_folder'), [[HOSTILE]]);
    } finally {
      await driver.close();
    }
  });
});
