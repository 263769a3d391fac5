'use strict';
// What a user does in the page, step by step, for the end-to-end suites: each
// step acts on the page's own controls and waits, within a limit, for what
// the page shows in return.

const fs = require('node:fs');
const path = require('node:path');
const { until } = require('./harness');

const setup = { 'brindlo_settings.json': '{"setup_complete": true}' };

// Waits for a page expression to be truthy; returns its value.
function waitFor(program, what, expression, options = { timeoutMs: 20000 }) {
  return until(what, () => program.execute(`return (${expression})`), options);
}

// Types into fields by id, as input events, and submits the form.
function fillAndSubmit(program, form, fields) {
  return program.execute(`
    for (const [id, value] of Object.entries(arguments[1])) {
      const input = document.getElementById(id);
      if (input.type === 'checkbox') input.checked = value;
      else input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }
    document.getElementById(arguments[0]).requestSubmit();`, [form, fields]);
}

function click(program, id) {
  return program.execute('document.getElementById(arguments[0]).click()', [id]);
}

const accountShown = (program) => program.execute("return document.getElementById('account-label').textContent");

function signInView(program) {
  return waitFor(program, 'the sign-in dialog',
    "document.getElementById('account-dialog').open && !document.getElementById('signin-form').hidden");
}

// Signs in through the account dialog, opening it when it is not open.
async function signIn(program, email, password, remember = true) {
  const open = await program.execute("return document.getElementById('account-dialog').open");
  if (!open) await click(program, 'account-button');
  await signInView(program);
  await fillAndSubmit(program, 'signin-form', { 'signin-email': email, 'signin-password': password, 'signin-remember': remember });
  await waitFor(program, `signed in as ${email}`, `document.getElementById('account-label').textContent === ${JSON.stringify(email)}`);
}

async function signOut(program) {
  await click(program, 'account-button');
  await waitFor(program, 'the account view', "!document.getElementById('logout').closest('[hidden]')");
  await click(program, 'logout');
  await waitFor(program, 'signed out', "!document.getElementById('signed-in-email').textContent");
}

// Puts a value in a setup field as a user would, and waits for the settings
// file to hold it.
async function typeSetting(program, id, value) {
  await program.execute(`
    const field = document.getElementById(arguments[0]);
    field.value = arguments[1];
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));`, [id, value]);
}

const goproConnected = (program) =>
  waitFor(program, 'the GoPro sign-in', "document.getElementById('gopro-state').classList.contains('pill-on')",
    { timeoutMs: 40000 });

// Starts a run of one archive into a new folder under the program's own, and
// waits for its unfinished archive to be on disk.
async function startOneArchive(program, name) {
  const folder = path.join(program.root, name);
  fs.mkdirSync(folder);
  const request = { download_path: folder, base_name: '', per_page: 10, max_zips: 1, retries: 1 };
  await program.evaluate(`window.brindlo.start_download(${JSON.stringify(request)})`);
  const partial = path.join(folder, '1_of_1_Brindlo.part');
  await until('the archive to start', () => fs.existsSync(partial), { timeoutMs: 20000 });
  return { folder, partial };
}

const settingsLoaded = (program) =>
  waitFor(program, 'the settings', "document.documentElement.dataset.settings === 'loaded'");

// Makes the next settingsLoaded wait for the next load, not the last one.
const awaitNextSettings = (program) => program.execute('delete document.documentElement.dataset.settings');

module.exports = {
  setup, waitFor, fillAndSubmit, click, accountShown, signInView, signIn, signOut, typeSetting, goproConnected,
  settingsLoaded, awaitNextSettings, startOneArchive,
};
