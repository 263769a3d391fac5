'use strict';
// "Sign in with GoPro" in the real program: the page asks, a second window
// shows the simulated cloud's login page, stored credentials fill it in, and
// the page shows the sign-in. Remembered, it comes back after a restart from
// a sealed file. Secrets live in a throwaway gnome-keyring.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Program, accountFileId, until, x11 } = require('./harness');
const { startCloud, filesHolding, SECRET_SHAPES, LOGIN_EMAIL, LOGIN_PASSWORD } = require('./cloud');
const steps = require('./page_steps');

const LOGIN_TITLE = 'GoPro Login';

async function storeCredentials(program) {
  await steps.click(program, 'gopro-creds');
  await steps.waitFor(program, 'the credentials dialog', "document.getElementById('creds-dialog').open");
  await steps.fillAndSubmit(program, 'creds-form', { 'creds-email': LOGIN_EMAIL, 'creds-password': LOGIN_PASSWORD });
  await steps.waitFor(program, 'the credentials stored',
    `!document.getElementById('creds-dialog').open && document.getElementById('gopro-saved').textContent.includes(${JSON.stringify(LOGIN_EMAIL)})`);
}

test('Sign in with GoPro fills the login window, and a remembered sign-in survives a restart',
  { timeout: 180000 }, async (t) => {
    const cloud = await startCloud(['--items', '5', '--login', 'standard', '--demo-account']);
    t.after(() => cloud.stop());
    const program = await Program.start({
      config: { WORKER_URL: `${cloud.url}/account/`, GOPRO_API_URL: cloud.url, GOPRO_WEB_URL: cloud.url },
      data: steps.setup,
    });
    t.after(() => program.stop());

    await steps.signIn(program, cloud.account, cloud.password);
    await storeCredentials(program);
    // The password went to the keyring, under the account's own entry.
    const lookup = spawnSync('secret-tool', ['lookup', 'service', 'Brindlo-GoPro', 'username', `gopro_creds_${cloud.account}`],
      { encoding: 'utf8', timeout: 5000 });
    assert.equal(lookup.stdout, `${LOGIN_EMAIL}|${LOGIN_PASSWORD}`);

    await program.execute(`
      const remember = document.getElementById('gopro-remember');
      remember.checked = true;
      remember.dispatchEvent(new Event('change', { bubbles: true }));
      document.getElementById('gopro-login').click();`);
    assert.equal(await until('the login window', () => x11('size', LOGIN_TITLE), { timeoutMs: 15000 }), '500x700');
    await steps.goproConnected(program);
    await until('the login window to close', () => x11('size', LOGIN_TITLE) === null);

    const sessionFile = path.join(program.dataDir, `gopro_session_${accountFileId(cloud.account)}.json`);
    assert.equal(fs.statSync(sessionFile).mode & 0o777, 0o600);
    const sealed = fs.readFileSync(sessionFile, 'utf8');
    const stored = JSON.parse(sealed).cookie_string;
    assert.equal(typeof stored, 'string');
    assert.ok(stored.length > 20 && !stored.includes('gp_access_token'), 'the cookie string is stored in the clear');

    // The restart restores the sign-in from the file, without a window.
    await program.restart();
    await steps.goproConnected(program);
    assert.equal(fs.readFileSync(sessionFile, 'utf8'), sealed, 'the session was signed in anew, not restored');
    assert.equal(x11('size', LOGIN_TITLE), null);

    assert.deepEqual(filesHolding(program.dataDir, [...SECRET_SHAPES, cloud.password]), []);
  });

test('closing the login window before signing in ends the wait in the page', { timeout: 120000 }, async (t) => {
  const cloud = await startCloud(['--items', '5', '--login', 'standard']);
  t.after(() => cloud.stop());
  const program = await Program.start({
    config: { WORKER_URL: `${cloud.url}/account/`, GOPRO_API_URL: cloud.url, GOPRO_WEB_URL: cloud.url },
    data: steps.setup,
  });
  t.after(() => program.stop());
  const cancelled = JSON.parse(fs.readFileSync(path.join(process.env.BRINDLO_RESOURCES, 'locales', 'en.json'), 'utf8'))['gopro.cancelled'];

  // No account, so no stored credentials: the window waits for the user.
  await steps.signInView(program);
  await program.execute("document.querySelector('#account-dialog [data-close]').click()");
  await steps.click(program, 'gopro-login');
  await until('the login window', () => x11('size', LOGIN_TITLE), { timeoutMs: 15000 });
  assert.notEqual(await program.execute("return document.getElementById('gopro-waiting').textContent"), '');
  x11('close', LOGIN_TITLE);
  await steps.waitFor(program, 'the page to hear of it',
    `document.getElementById('gopro-error').textContent === ${JSON.stringify(cancelled)}`);
  assert.equal(await program.execute("return document.getElementById('gopro-waiting').hidden"), true);
  assert.equal(x11('size', LOGIN_TITLE), null);
});
