'use strict';
// GoPro sign-in: the login window, a pasted cookie, stored credentials, and
// the callbacks that report how it went.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales, GOPRO_SIGN_IN, said } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

const withPage = async (fn, options = {}) =>
  checked(await readyPage(browser(), { connected: false, extra: GOPRO_SIGN_IN, ...options }), fn);

test('Sign in with GoPro passes remember-me, waits, and shows the outcome', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await page.click('#gopro-login');
  assert.deepEqual(await driver.waitForCall('login_gopro_native'), [[false]]);
  assert.equal(await page.textContent('#gopro-waiting'), en['gopro.waiting']);
  await driver.run(`showAuthError("Login timed out.", isTourActive, ${said('Login timed out.')})`);
  assert.equal(await page.isVisible('#gopro-waiting'), false);
  assert.equal(await page.textContent('#gopro-error'), en['service.loginTimeout']);

  await page.check('#gopro-remember');
  await page.click('#gopro-login');
  assert.deepEqual((await driver.waitForCall('login_gopro_native', 2))[1], [true]);
  const saves = await driver.waitForCall('save_app_settings');
  assert.equal(saves.at(-1)[0].rememberGoPro, true);

  await driver.run('onAuthSuccess()');
  assert.equal(await page.textContent('#gopro-state'), en['gopro.connected']);
  assert.equal(await page.isVisible('#gopro-error'), false);
  assert.equal(await page.isVisible('#gopro-actions'), false);
  await page.click('#gopro-again');
  assert.equal(await page.isVisible('#gopro-login'), true);
}));

test('Paste cookie explains how, reads the clipboard, and reports back', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await page.click('#gopro-paste');
  assert.equal(await page.locator('#paste-dialog .steps li').count(), 3);
  await page.click('#paste-site');
  assert.deepEqual(await driver.waitForCall('open_url'), [['https://gopro.com/']]);

  await page.click('#paste-go');
  assert.deepEqual(await driver.waitForCall('get_clipboard_cookie'), [[]]);
  await driver.run(`showAuthError("Invalid Cookie: The clipboard does not contain a valid GoPro cookie.", isTourActive, ${said('Invalid Cookie: The clipboard does not contain a valid GoPro cookie.')})`);
  assert.equal(await page.textContent('#paste-dialog [role=alert]'), en['service.badCookie']);
  assert.equal(await page.isDisabled('#paste-go'), false);

  await page.click('#paste-go');
  await driver.waitForCall('get_clipboard_cookie', 2);
  await driver.run('onAuthSuccess()');
  assert.equal(await page.isVisible('#paste-dialog'), false);
  assert.equal(await page.textContent('#gopro-state'), en['gopro.connected']);
}));

test('GoPro credentials are stored through save_gopro_creds and the saved e-mail shows', { timeout: 20000 }, () =>
  withPage(async (driver, page) => {
    assert.equal(await page.textContent('#gopro-saved'), 'Saved login: old@example.com');
    await page.click('#gopro-creds');
    assert.equal(await page.inputValue('#creds-email'), 'old@example.com');
    await page.fill('#creds-email', 'new@example.com');
    await page.click('#creds-form [type=submit]');
    assert.equal(await page.textContent('#creds-form [role=alert]'), en['creds.missing']);

    await page.fill('#creds-password', 'pa|ss');
    await driver.answer('get_saved_gopro_email', 'new@example.com');
    await page.click('#creds-form [type=submit]');
    assert.deepEqual(await driver.waitForCall('save_gopro_creds'), [['new@example.com', 'pa|ss']]);
    await page.waitForFunction(() => document.getElementById('gopro-saved').textContent.includes('new@'));
    assert.equal(await page.isVisible('#creds-dialog'), false, 'a stored login closes the dialog');
    assert.equal(await page.textContent('#toast'), en['creds.stored']);
    assert.equal(await page.inputValue('#creds-password'), '', 'the password does not stay in the form');

    // No account signed in: the back end answers false, and the dialog stays.
    await driver.answer('save_gopro_creds', false);
    await page.click('#gopro-creds');
    await page.fill('#creds-password', 'again');
    await page.click('#creds-form [type=submit]');
    await driver.waitForCall('save_gopro_creds', 2);
    await page.waitForSelector('#creds-form [role=alert]:not([hidden])');
    assert.equal(await page.textContent('#creds-form [role=alert]'), en['creds.failed']);
    assert.equal(await page.isVisible('#creds-dialog'), true);
  }, { answers: { get_saved_gopro_email: 'old@example.com' } }));

test('the error overlay opens with its texts and closes on hideErrorOverlay', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run(`showErrorOverlay("Session Expired", "Re-authenticating with saved credentials...", ${said('Session Expired')}, ${said('Re-authenticating with saved credentials...')})`);
  assert.equal(await page.getAttribute('#error-dialog', 'role'), 'alertdialog');
  assert.equal(await page.textContent('#error-title'), en['service.sessionExpiredTitle']);
  assert.equal(await page.textContent('#error-text'), en['service.sessionExpiredText']);
  await driver.run('hideErrorOverlay()');
  assert.equal(await page.isVisible('#error-dialog'), false);
  await driver.run(`showErrorOverlay("Disk full", "No space left on /media/me", ${said('Disk full')}, ${said('No space left on /media/me')})`);
  assert.equal(await page.textContent('#error-text'), 'No space left on /media/me');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#error-dialog'), false);
}));

test('closing the sign-in window ends the wait and says so', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await page.click('#gopro-login');
  await driver.waitForCall('login_gopro_native');
  await driver.run('onGoProLoginCancelled()');
  assert.equal(await page.isVisible('#gopro-waiting'), false);
  assert.equal(await page.textContent('#gopro-error'), en['gopro.cancelled']);
  assert.equal(await page.textContent('#gopro-state'), en['gopro.notConnected']);
  // Signing in again clears it.
  await page.click('#gopro-login');
  assert.equal(await page.isVisible('#gopro-error'), false);
}));

test('a refused stored password says so and offers to change it', { timeout: 20000 }, () => withPage(async (driver, page) => {
  assert.equal(await page.isVisible('#gopro-change-creds'), false);
  await page.click('#gopro-login');
  await driver.waitForCall('login_gopro_native');
  await driver.run('onStoredPasswordRefused()');
  assert.equal(await page.isVisible('#gopro-waiting'), false);
  assert.equal(await page.textContent('#gopro-error'), en['gopro.passwordRefused']);
  assert.equal(await page.textContent('#gopro-change-creds'), en['gopro.changeStored']);
  await page.click('#gopro-change-creds');
  assert.equal(await page.isVisible('#creds-dialog'), true);
  assert.equal(await page.inputValue('#creds-email'), 'old@example.com');
  await page.keyboard.press('Escape');
  // A new sign-in puts the offer away.
  await page.click('#gopro-login');
  assert.equal(await page.isVisible('#gopro-change-creds'), false);
}, { answers: { get_saved_gopro_email: 'old@example.com' } }));

test('a login page without a submit control asks the user to press its button', { timeout: 20000 }, () =>
  withPage(async (driver, page) => {
    await page.click('#gopro-login');
    await driver.waitForCall('login_gopro_native');
    await driver.run('onGoProSubmitNeeded()');
    assert.equal(await page.textContent('#gopro-waiting'), en['gopro.pressSubmit']);
    await driver.run('onAuthSuccess()');
    assert.equal(await page.isVisible('#gopro-waiting'), false);
  }));

test('a refused or unchecked paste leaves a held sign-in connected', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run('onAuthSuccess()');
  await page.click('#gopro-again');
  await page.click('#gopro-paste');
  await page.click('#paste-go');
  await driver.waitForCall('get_clipboard_cookie');
  const expired = 'Authentication Failed: The cookie is invalid or has expired.';
  await driver.run(`showAuthError(${JSON.stringify(expired)}, isTourActive, ${said(expired)})`);
  assert.equal(await page.textContent('#paste-dialog [role=alert]'), en['service.expiredCookie']);
  assert.equal(await page.textContent('#gopro-state'), en['gopro.connected']);
  await page.click('#paste-go');
  await driver.waitForCall('get_clipboard_cookie', 2);
  const unchecked = 'GoPro cannot be reached right now, so the pasted cookie could not be checked. Please try again later.';
  await driver.run(`showAuthError(${JSON.stringify(unchecked)}, isTourActive, ${said(unchecked)})`);
  assert.equal(await page.textContent('#paste-dialog [role=alert]'), en['service.cookieUnchecked']);
  assert.equal(await page.textContent('#gopro-state'), en['gopro.connected']);
}));
