'use strict';
// Accounts in the real program, through the page, against the simulated
// account service: sign-up with a mailed code, settings kept per account,
// sign-out, another account, a remembered session across a restart, and a
// revoked one at start. Secrets live in a throwaway gnome-keyring.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, accountFileId, until } = require('./harness');
const { startCloud, mailedCode, revokeAll, filesHolding, SECRET_SHAPES } = require('./cloud');
const steps = require('./page_steps');

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

test('accounts: sign up, settings per account, sign out, switch, remembered and revoked sessions',
  { timeout: 240000 }, async (t) => {
    const cloud = await startCloud(['--items', '5', '--demo-account']);
    t.after(() => cloud.stop());
    const program = await Program.start({
      config: { WORKER_URL: `${cloud.url}/account/`, GOPRO_API_URL: cloud.url, GOPRO_WEB_URL: cloud.url },
      data: steps.setup,
    });
    t.after(() => program.stop());
    const file = (name) => path.join(program.dataDir, name);

    // No remembered session: the sequence asks for a sign-in, and the page
    // still gets its settings.
    await steps.signInView(program);
    await steps.settingsLoaded(program);

    const newcomer = 'new.comer+e2e@devcloud.test';
    await program.execute("document.querySelector('#signin-form [data-goto=\"signup\"]').click()");
    await steps.fillAndSubmit(program, 'signup-form', {
      'signup-first': 'Nia', 'signup-last': 'Comer', 'signup-company': 'Quote "&" Co',
      'signup-email': newcomer, 'signup-password': 'long enough 1',
    });
    await steps.waitFor(program, 'the code step', "!document.getElementById('verify-form').hidden");
    const code = await mailedCode(cloud, newcomer);
    // The account's own settings come after its name: a setting typed before
    // they are in would be replaced by them.
    await steps.awaitNextSettings(program);
    await steps.fillAndSubmit(program, 'verify-form', { 'verify-code': code });
    await steps.waitFor(program, 'signed in as the newcomer',
      `document.getElementById('account-label').textContent === ${JSON.stringify(newcomer)}`);
    await steps.settingsLoaded(program);
    assert.equal(fs.statSync(file('brindlo_session.json')).mode & 0o777, 0o600);

    // The newcomer's settings go to a file of the account's own.
    const newcomerFile = file(`brindlo_settings_${accountFileId(newcomer)}.json`);
    await steps.typeSetting(program, 'base-name', 'Alpha trip');
    await waitForFile(newcomerFile, (s) => s.baseName === 'Alpha trip');

    await steps.signOut(program);
    assert.equal(fs.existsSync(file('brindlo_session.json')), false);

    // Another account sees its own settings, not the newcomer's.
    await steps.awaitNextSettings(program);
    await steps.signIn(program, cloud.account, cloud.password);
    await steps.settingsLoaded(program);
    const demoFile = file(`brindlo_settings_${accountFileId(cloud.account)}.json`);
    await steps.waitFor(program, 'the second account\'s settings',
      "document.getElementById('base-name').value === ''");
    await steps.typeSetting(program, 'base-name', 'Beta trip');
    await waitForFile(demoFile, (s) => s.baseName === 'Beta trip');
    assert.equal(readJson(newcomerFile).baseName, 'Alpha trip');

    // Remembered: a restart signs the same account in again, with its settings.
    await program.restart();
    await steps.waitFor(program, 'signed in again',
      `document.getElementById('account-label').textContent === ${JSON.stringify(cloud.account)}`);
    await steps.settingsLoaded(program);
    assert.equal(await program.execute("return document.getElementById('base-name').value"), 'Beta trip');
    assert.equal(await program.execute("return document.getElementById('account-dialog').open"), false);
    const secrets = [...SECRET_SHAPES, 'long enough 1', cloud.password];
    assert.ok(fs.existsSync(file('brindlo_session.json')));
    assert.deepEqual(filesHolding(program.dataDir, secrets), []);

    // Revoked while the program was away: the sign-in dialog, and the file goes.
    await revokeAll(cloud, cloud.account);
    await program.restart();
    await steps.signInView(program);
    assert.equal(fs.existsSync(file('brindlo_session.json')), false);
    assert.notEqual(await steps.accountShown(program), cloud.account);

    assert.deepEqual(filesHolding(program.dataDir, secrets), []);
  });

function waitForFile(file, holds) {
  return until(`${path.basename(file)} to hold the setting`, () => {
    if (!fs.existsSync(file)) return false;
    return holds(readJson(file));
  });
}

test('an account service out of reach at start: said in plain words, the session kept, the program goes on',
  { timeout: 60000 }, async (t) => {
    // The harness's WORKER_URL is a closed port on this machine; the session
    // is one an earlier version wrote, with its token in the clear.
    const program = await Program.start({
      data: { ...steps.setup, 'brindlo_session.json': '{"token": "earlier-plain-token"}' },
    });
    t.after(() => program.stop());
    const en = JSON.parse(fs.readFileSync(path.join(process.env.BRINDLO_RESOURCES, 'locales', 'en.json'), 'utf8'));

    await steps.signInView(program);
    await steps.waitFor(program, 'the reason',
      `document.querySelector('#signin-form [role=alert]').textContent === ${JSON.stringify(en['service.accountUnavailable'])}`);
    await steps.settingsLoaded(program);
    await program.execute("document.querySelector('#account-dialog [data-close]').click()");
    assert.equal(await program.execute("return document.getElementById('account-dialog').open"), false);
    // Kept for the next start, and no longer in the clear.
    const kept = fs.readFileSync(path.join(program.dataDir, 'brindlo_session.json'), 'utf8');
    assert.equal(typeof JSON.parse(kept).token, 'string');
    assert.ok(!kept.includes('earlier-plain-token'));
  });
