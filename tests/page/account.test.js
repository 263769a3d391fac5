'use strict';
// The Brindlo account: sign-in, sign-up, the e-mail code, a forgotten
// password and sign-out, each through the bridge and back by callbacks.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage, readLocales, ACCOUNT, GOPRO_SIGN_IN, said } = require('./harness');

const en = readLocales().en;
const browser = sharedBrowser();

const withPage = async (fn, options) =>
  checked(await readyPage(browser(), { extra: [...ACCOUNT, ...GOPRO_SIGN_IN], ...options }), fn);

const alertIn = (view) => `#account-dialog [data-view="${view}"] [role=alert]`;
const statusIn = (view) => `#account-dialog [data-view="${view}"] [role=status]`;

test('sign-in by keyboard alone sends login and shows the signed-in e-mail', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run('showAuthModal()');
  await page.waitForSelector('#account-dialog[open]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'signin-email');
  await page.keyboard.type('me@example.com');
  await page.keyboard.press('Tab');
  await page.keyboard.type('s3cret "pw"');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space'); // untick "remember me"
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  assert.deepEqual(await driver.waitForCall('login'), [['me@example.com', 's3cret "pw"', false]]);

  await driver.run('onUserLoginSuccess()');
  await driver.run('updateUserStatus({"email": "me@example.com"})');
  assert.equal(await page.isVisible('#account-dialog'), false);
  assert.equal(await page.textContent('#account-label'), 'me@example.com');
  assert.equal(await page.inputValue('#signin-password'), '', 'the password is not kept');
  // Signing in may bring a stored GoPro login with it.
  assert.ok((await driver.calls('get_saved_gopro_email')).length >= 1);
}));

test('a refused sign-in shows the service message and keeps the form usable', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run('showAuthModal()');
  await page.click('#signin-form [type=submit]');
  assert.equal(await page.textContent(alertIn('signin')), en['account.missing']);
  assert.deepEqual(await driver.calls('login'), []);

  await page.fill('#signin-email', 'me@example.com');
  await page.fill('#signin-password', 'wrong');
  await page.click('#signin-form [type=submit]');
  await driver.waitForCall('login');
  assert.equal(await page.isDisabled('#signin-form [type=submit]'), true);
  await driver.run(`onUserAuthFailure("Invalid e-mail or password", ${said('Invalid e-mail or password')})`);
  assert.equal(await page.textContent(alertIn('signin')), 'Invalid e-mail or password');
  assert.equal(await page.isDisabled('#signin-form [type=submit]'), false);
  await driver.run(`onUserAuthFailure("Network error. Could not connect to server.", ${said('Network error. Could not connect to server.')})`);
  assert.equal(await page.textContent(alertIn('signin')), en['service.network']);
}));

test('sign-up, then the e-mail code with resend', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run('showAuthModal()');
  await page.click('[data-goto="signup"]');
  await page.fill('#signup-first', 'Ada');
  await page.fill('#signup-last', 'Lovelace');
  await page.fill('#signup-company', 'Analytical Engines');
  await page.fill('#signup-email', 'ada@example.com');
  await page.fill('#signup-password', 'short');
  await page.click('#signup-form [type=submit]');
  assert.equal(await page.textContent(alertIn('signup')), en['account.passwordHint']);
  assert.deepEqual(await driver.calls('signup'), []);
  await page.fill('#signup-password', 'long enough');
  await page.click('#signup-form [type=submit]');
  assert.deepEqual(await driver.waitForCall('signup'),
    [['ada@example.com', 'long enough', 'Ada', 'Lovelace', 'Analytical Engines']]);
  await driver.run(`onUserAuthFailure("E-mail already registered", ${said('E-mail already registered')})`);
  assert.equal(await page.textContent(alertIn('signup')), 'E-mail already registered');

  await driver.run('showEmailVerificationStep("ada@example.com")');
  assert.equal(await page.isVisible('#verify-form'), true);
  assert.match(await page.textContent('#account-intro'), /ada@example\.com/);
  await page.fill('#verify-code', '123456');
  await page.keyboard.press('Enter');
  assert.deepEqual(await driver.waitForCall('verify_email'), [['ada@example.com', '123456']]);
  await driver.run(`onEmailVerificationFailure("Verification failed", ${said('Verification failed')})`);
  assert.equal(await page.textContent(alertIn('verify')), en['service.verifyFailed']);

  await page.click('#resend');
  assert.deepEqual(await driver.waitForCall('resend_verification'), [['ada@example.com']]);
  await driver.run(`onResendVerificationResult("Verification code sent", true, ${said('Verification code sent')})`);
  assert.equal(await page.textContent(statusIn('verify')), en['service.codeSent']);
  assert.equal(await page.isVisible(alertIn('verify')), false);
  await driver.run(`onResendVerificationResult("Too many requests", false, ${said('Too many requests')})`);
  assert.equal(await page.textContent(alertIn('verify')), 'Too many requests');

  await driver.run('onEmailVerificationSuccess()');
  assert.equal(await page.isVisible('#account-dialog'), false);
}));

test('forgot password sends the e-mail and shows either answer', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run('showAuthModal()');
  await page.fill('#signin-email', 'me@example.com');
  await page.click('[data-goto="forgot"]');
  assert.equal(await page.inputValue('#forgot-email'), 'me@example.com');
  await page.click('#forgot-form [type=submit]');
  assert.deepEqual(await driver.waitForCall('forgot_password'), [['me@example.com']]);
  await driver.run(`showForgotPasswordStatus("Check your inbox", true, ${said('Check your inbox')})`);
  assert.equal(await page.textContent(statusIn('forgot')), 'Check your inbox');
  await driver.run(`showForgotPasswordStatus("An unknown error occurred.", false, ${said('An unknown error occurred.')})`);
  assert.equal(await page.textContent(alertIn('forgot')), en['service.unknown']);
  assert.equal(await page.textContent(statusIn('forgot')), '');
}));

test('sign-out ends the account and the GoPro sign-in on the page', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run('updateUserStatus({"email": "me@example.com"})');
  await page.click('#account-button');
  assert.equal(await page.textContent('#signed-in-email'), 'me@example.com');
  await page.click('#logout');
  assert.deepEqual(await driver.waitForCall('logout'), [[]]);
  await driver.run('onUserLogout()');
  assert.equal(await page.isVisible('#account-dialog'), false);
  assert.equal(await page.textContent('#account-label'), en['account.signIn']);
  assert.equal(await page.textContent('#gopro-state'), en['gopro.notConnected']);
}));

test('an unreachable account service: said once in the user\'s words, and the dialog can be closed', { timeout: 20000 }, async () => {
  const locales = readLocales();
  for (const language of ['en', 'ja']) {
    await withPage(async (driver, page) => {
      // What the start-up sequence sends when the service does not answer.
      const unreachable = 'The account service cannot be reached right now. You can go on without signing in and try again later.';
      await driver.run(`showAuthModal(); onUserAuthFailure(${JSON.stringify(unreachable)}, ${said(unreachable)})`);
      assert.equal(await page.textContent(alertIn('signin')), locales[language]['service.accountUnavailable']);
      await page.click('#account-dialog [data-close]');
      assert.equal(await page.isVisible('#account-dialog'), false);
      // The rest of the sequence goes on without an account.
      await driver.run('loadSettings()');
      assert.equal(await page.isVisible('#account-dialog'), false);
    }, { settings: { setup_complete: true, language } });
  }
});

test('a sign-in the service then refuses ends the wait and says why', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run('showAuthModal()');
  await page.fill('#signin-email', 'me@example.com');
  await page.fill('#signin-password', 'pw');
  await page.click('#signin-form [type=submit]');
  await driver.waitForCall('login');
  assert.equal(await page.isDisabled('#signin-form [type=submit]'), true);
  // The refused check asks for a sign-in while the dialog is open: not busy any more.
  await driver.run('showAuthModal()');
  assert.equal(await page.isDisabled('#signin-form [type=submit]'), false);
  const refused = 'The account service did not accept this sign-in. Please try again.';
  await driver.run(`onUserAuthFailure(${JSON.stringify(refused)}, ${said(refused)})`);
  assert.equal(await page.textContent(alertIn('signin')), en['service.sessionRefused']);
}));

test('a start with a revoked session opens the dialog with the reason', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await driver.run('showAuthModal()');
  const revoked = 'Your saved sign-in is no longer valid. Please sign in again.';
  await driver.run(`onUserAuthFailure(${JSON.stringify(revoked)}, ${said(revoked)})`);
  assert.equal(await page.isVisible('#account-dialog'), true);
  assert.equal(await page.textContent(alertIn('signin')), en['service.sessionRevoked']);
}));

test('a request unanswered after 3 seconds says it is still trying', { timeout: 20000 }, () => withPage(async (driver, page) => {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await driver.run('showAuthModal()');
  await page.click('[data-goto="forgot"]');
  await page.fill('#forgot-email', 'me@example.com');
  await page.click('#forgot-form [type=submit]');
  await driver.waitForCall('forgot_password');
  await page.clock.runFor(2900);
  assert.equal(await page.isVisible('#account-waiting'), false);
  await page.clock.runFor(200);
  assert.equal(await page.textContent('#account-waiting'), en['account.stillTrying']);
  // A time-out gets the usual network text, and the note goes.
  const network = 'Network error. Could not connect to server.';
  await driver.run(`showForgotPasswordStatus(${JSON.stringify(network)}, false, ${said(network)})`);
  assert.equal(await page.isVisible('#account-waiting'), false);
  assert.equal(await page.textContent(alertIn('forgot')), en['service.network']);
}));
