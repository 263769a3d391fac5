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
const { Program, until, sleep, freePort, offerOnClipboard } = require('./harness');
const { startCloud } = require('./cloud');
const steps = require('./page_steps');

function minisign(args) {
  const result = spawnSync('minisign', args, { encoding: 'utf8', timeout: 10000, input: '' });
  assert.equal(result.status, 0, `minisign ${args.join(' ')}: ${result.stderr}`);
}

// An update folder for devcloud: the feed, and an installer that writes to a
// marker file the number of its arguments, the name it was started by, the
// process it was told to wait for, then each descriptor it inherited beyond
// the standard three with what it names.
function updateFolder(port, marker) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlo-update-'));
  minisign(['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')]);
  const site = path.join(dir, 'site');
  fs.mkdirSync(site);
  const installer = path.join(site, 'Brindlo-9.9.9-linux-x86_64.run');
  // The shell's descriptors are listed by a child, so that the listing adds
  // none; the shell keeps copies of its standard ones.
  fs.writeFileSync(installer, `#!/bin/sh
exec >'${marker}.part'
printf '%s %s %s\\n' "$#" "$0" "\${BRINDLO_UPDATE_FROM_PID:-}"
ls -l /proc/$$/fd
mv '${marker}.part' '${marker}'
`);
  // As releases are signed: the trusted comment names the version and file.
  minisign(['-S', '-s', path.join(dir, 'key.sec'), '-m', installer, '-t',
    `version:9.9.9 file:${path.basename(installer)}`]);
  fs.writeFileSync(path.join(site, 'version.json'), JSON.stringify({
    latest_version: '9.9.9',
    download_url: `http://127.0.0.1:${port}/update/files/${path.basename(installer)}`,
    release_notes: 'Faster archives.',
    download_size_mb: 1,
    update_required: false,
  }));
  return { dir, site, publicKey: fs.readFileSync(path.join(dir, 'key.pub'), 'utf8') };
}

// The marker's first line, and what each inherited descriptor names: the
// installer's own file (the shell reads it through /dev/fd/N) or what a
// standard one does.
function installerRan(marker, pid) {
  const [first, ...listing] = fs.readFileSync(marker, 'utf8').trim().split('\n');
  // Started from the very file that was checked (its open descriptor), with
  // no arguments, rather than by a path handed to a shell; told which
  // process to wait for.
  assert.match(first, new RegExp(`^0 /dev/fd/\\d+ ${pid}$`));
  const names = new Map(listing.map((line) => / (\d+) -> (.*)$/.exec(line)).filter(Boolean)
    .map(([, fd, target]) => [Number(fd), target]));
  const standard = [0, 1, 2].map((fd) => names.get(fd));
  for (const [fd, target] of names) {
    if (fd <= 2 || standard.includes(target)) continue;
    assert.match(target, /\/brindlo-update-[^/]+\/Brindlo-9\.9\.9-linux-x86_64\.run$/, `descriptor ${fd} was inherited`);
  }
}

async function startWithUpdate(t, cloudArgs = []) {
  const port = await freePort();
  const marker = path.join(os.tmpdir(), `brindlo-installed-${process.pid}-${port}`);
  const update = updateFolder(port, marker);
  t.after(() => fs.rmSync(update.dir, { recursive: true, force: true }));
  t.after(() => fs.rmSync(marker, { force: true }));
  const cloud = await startCloud(['--items', '5', ...cloudArgs, '--port', String(port), '--update-dir', update.site]);
  t.after(() => cloud.stop());
  const program = await Program.start({
    config: {
      WORKER_URL: `${cloud.url}/account/`,
      VERSION_CHECK_URL: `${cloud.url}/update/version.json`,
      UPDATE_PUBLIC_KEY: update.publicKey,
      GOPRO_API_URL: cloud.url,
      GOPRO_WEB_URL: cloud.url,
    },
    data: steps.setup,
  });
  t.after(() => program.stop());
  return { cloud, program, marker };
}

// The offer, past the optional sign-in, downloaded until Install shows.
async function downloadOffer(program) {
  await steps.signInView(program);
  await program.execute("document.querySelector('#account-dialog [data-close]').click()");
  await steps.waitFor(program, 'the update dialog', "document.getElementById('update-dialog').open");
  assert.match(await program.execute("return document.getElementById('update-versions').textContent"), /9\.9\.9/);
  await steps.click(program, 'update-download');
  await steps.waitFor(program, 'the installer', "!document.getElementById('update-install').hidden");
}

test('an offered update is downloaded, checked, started, and the program closes', { timeout: 120000 }, async (t) => {
  const { program, marker } = await startWithUpdate(t);
  // An account stays optional: the user closes the sign-in dialog, and the
  // offer waits for that.
  await downloadOffer(program);
  assert.equal(fs.existsSync(path.join(program.dataDir, 'last_update_check.json')), true);
  const running = program.pids();
  assert.equal(running.length, 1);
  await steps.click(program, 'update-install');

  await until('the installer to run', () => fs.existsSync(marker), { timeoutMs: 15000 });
  installerRan(marker, running[0]);
  await until('the program to close', () => !program.pids().some((pid) => running.includes(pid)), { timeoutMs: 15000 });
});

// Installing closes the program, so during a download it asks first, as
// closing the window does; the installer starts only once the run has been
// stopped and has removed its unfinished archive.
test('installing during a download asks first, then stops the run and installs', { timeout: 150000 }, async (t) => {
  const { cloud, program, marker } = await startWithUpdate(t,
    ['--items', '30', '--min-size', '16K', '--max-size', '64K', '--seed', '5', '--fault', 'endpoint=zip,rate=32K']);
  const clipboard = offerOnClipboard(cloud.cookie);
  t.after(() => clipboard.kill());
  await downloadOffer(program);
  await program.evaluate('window.brindlo.get_clipboard_cookie()');
  await steps.goproConnected(program);
  const { folder, partial } = await steps.startOneArchive(program, 'Media');
  const [pid] = program.pids();

  await steps.click(program, 'update-install');
  await steps.waitFor(program, 'the question', "document.getElementById('quit-dialog').open");
  await sleep(500);
  assert.ok(!fs.existsSync(marker), 'the installer started before the user answered');
  assert.ok(fs.existsSync(partial), 'the run stopped before the user answered');
  assert.ok(program.pids().includes(pid));

  await steps.click(program, 'quit-stop');
  await until('the installer to run', () => fs.existsSync(marker), { timeoutMs: 15000 });
  installerRan(marker, pid);
  await until('the program to close', () => !program.pids().includes(pid), { timeoutMs: 15000 });
  assert.deepEqual(fs.readdirSync(folder).filter((name) => name.includes('_Brindlo.')), []);
});

// A build that cannot check its installers offers none, and says so.
test('without an update key no update is offered', { timeout: 60000 }, async (t) => {
  const update = updateFolder(await freePort(), path.join(os.tmpdir(), 'brindlo-never-installed'));
  t.after(() => fs.rmSync(update.dir, { recursive: true, force: true }));
  const cloud = await startCloud(['--items', '1', '--update-dir', update.site]);
  t.after(() => cloud.stop());
  const program = await Program.start({
    config: { WORKER_URL: `${cloud.url}/account/`, VERSION_CHECK_URL: `${cloud.url}/update/version.json` },
    data: steps.setup,
  });
  t.after(() => program.stop());
  await steps.signInView(program);
  await program.execute("document.querySelector('#account-dialog [data-close]').click()");
  await steps.click(program, 'prefs-button');
  await steps.waitFor(program, 'the preferences', "document.getElementById('prefs-dialog').open");
  assert.equal(await program.execute("return document.getElementById('check-updates').hidden"), true);
  assert.equal(await program.execute("return document.getElementById('update-note').textContent"),
    'This build does not update itself.');
  assert.equal(await program.execute("return typeof window.brindlo.check_for_updates"), 'undefined');
  assert.equal(await program.execute("return document.getElementById('update-dialog').open"), false);
});
