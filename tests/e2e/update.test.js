'use strict';
// The self-update in the real program, from the page's update dialog: the
// feed offers a newer version, the installer (a small script, signed with a
// key made here by minisign) is downloaded, checked and started with no shell
// in between, and the main window closes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Program, until, freePort } = require('./harness');
const { startCloud } = require('./cloud');
const steps = require('./page_steps');

function minisign(args) {
  const result = spawnSync('minisign', args, { encoding: 'utf8', timeout: 10000, input: '' });
  assert.equal(result.status, 0, `minisign ${args.join(' ')}: ${result.stderr}`);
}

// An update folder for devcloud: the feed, and an installer that writes the
// number of its arguments and the name it was started by to a marker file.
function updateFolder(port, marker) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlo-update-'));
  minisign(['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')]);
  const site = path.join(dir, 'site');
  fs.mkdirSync(site);
  const installer = path.join(site, 'Brindlo-9.9.9-linux-x86_64.run');
  fs.writeFileSync(installer, `#!/bin/sh\nprintf '%s %s\\n' "$#" "$0" > '${marker}.part'\nmv '${marker}.part' '${marker}'\n`);
  minisign(['-S', '-s', path.join(dir, 'key.sec'), '-m', installer, '-t', 'Brindlo 9.9.9']);
  fs.writeFileSync(path.join(site, 'version.json'), JSON.stringify({
    latest_version: '9.9.9',
    download_url: `http://127.0.0.1:${port}/update/files/${path.basename(installer)}`,
    release_notes: 'Faster archives.',
    download_size_mb: 1,
    update_required: false,
  }));
  return { dir, site, publicKey: fs.readFileSync(path.join(dir, 'key.pub'), 'utf8') };
}

test('an offered update is downloaded, checked, started, and the program closes', { timeout: 120000 }, async (t) => {
  const port = await freePort();
  const marker = path.join(os.tmpdir(), `brindlo-installed-${process.pid}-${port}`);
  const update = updateFolder(port, marker);
  t.after(() => fs.rmSync(update.dir, { recursive: true, force: true }));
  t.after(() => fs.rmSync(marker, { force: true }));
  const cloud = await startCloud(['--items', '5', '--port', String(port), '--update-dir', update.site]);
  t.after(() => cloud.stop());
  const program = await Program.start({
    config: {
      WORKER_URL: `${cloud.url}/account/`,
      VERSION_CHECK_URL: `${cloud.url}/update/version.json`,
      UPDATE_PUBLIC_KEY: update.publicKey,
    },
    data: steps.setup,
  });
  t.after(() => program.stop());

  // An account stays optional: the user closes the sign-in dialog, and the
  // offer waits for that.
  await steps.signInView(program);
  await program.execute("document.querySelector('#account-dialog [data-close]').click()");
  await steps.waitFor(program, 'the update dialog', "document.getElementById('update-dialog').open");
  assert.match(await program.execute("return document.getElementById('update-versions').textContent"), /9\.9\.9/);

  await steps.click(program, 'update-download');
  await steps.waitFor(program, 'the installer', "!document.getElementById('update-install').hidden");
  assert.equal(fs.existsSync(path.join(program.dataDir, 'last_update_check.json')), true);
  const running = program.pids();
  assert.ok(running.length > 0);
  await steps.click(program, 'update-install');

  await until('the installer to run', () => fs.existsSync(marker), { timeoutMs: 15000 });
  // Started from the very file that was checked (its open descriptor), with
  // no arguments, rather than by a path handed to a shell.
  assert.match(fs.readFileSync(marker, 'utf8'), /^0 \/dev\/fd\/\d+\n$/);
  await until('the program to close', () => !program.pids().some((pid) => running.includes(pid)), { timeoutMs: 15000 });
});
