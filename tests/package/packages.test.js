'use strict';
// The built packages as a user gets them: the .deb unpacked into a scratch
// root, the .run installer run in a scratch home. Both must give a program
// that finds its resources and opens its window.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runDirect, until, sleep, x11, pidsOf, TITLE } = require('../e2e/harness');

const DIR = process.env.BRINDLO_PACKAGE_DIR;
const SOURCE = process.env.BRINDLO_SOURCE;
const skip = DIR ? false : 'BRINDLO_PACKAGE_DIR is not set (make package builds the packages)';
const APP_ID = 'app.brindlo.Brindlo';
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

function built(suffix) {
  const name = fs.readdirSync(DIR).find((entry) => entry.endsWith(suffix));
  assert.ok(name, `no *${suffix} in ${DIR}`);
  return path.join(DIR, name);
}

// A scratch home whose programs reach nothing but this machine.
function scratch(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlo-package-'));
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  const env = {
    ...process.env, HOME: home, LOCALAPPDATA: path.join(root, 'local'),
    http_proxy: 'http://127.0.0.1:9', https_proxy: 'http://127.0.0.1:9', all_proxy: 'http://127.0.0.1:9',
    no_proxy: '127.0.0.1,localhost',
  };
  delete env.XDG_DATA_HOME;
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return { root, home, env };
}

function exeOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

function pngSize(file) {
  const header = fs.readFileSync(file).subarray(0, 24);
  assert.equal(header.subarray(1, 4).toString(), 'PNG', file);
  return [header.readUInt32BE(16), header.readUInt32BE(20)];
}

// The desktop files and every icon size under one share/ folder.
function assertDesktopFiles(share) {
  assert.ok(fs.existsSync(path.join(share, 'metainfo', `${APP_ID}.metainfo.xml`)));
  assert.ok(fs.existsSync(path.join(share, 'icons', 'hicolor', 'scalable', 'apps', `${APP_ID}.svg`)));
  for (const size of ICON_SIZES) {
    assert.deepEqual(pngSize(path.join(share, 'icons', 'hicolor', `${size}x${size}`, 'apps', `${APP_ID}.png`)),
      [size, size]);
  }
  const desktop = path.join(share, 'applications', `${APP_ID}.desktop`);
  const check = spawnSync('desktop-file-validate', [desktop], { encoding: 'utf8', timeout: 10000 });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  return fs.readFileSync(desktop, 'utf8');
}

// Waits for a window drawn by a process running `program`; returns its pid.
async function windowOf(program, { other } = {}) {
  return until('the window of the installed program', () => {
    const pid = x11('pid', TITLE);
    return pid && pid !== other && exeOf(pid) === program && x11('painted', TITLE) !== null ? pid : null;
  }, { timeoutMs: 20000 });
}

// What the running program does when the user installs an update: starts the
// installer naming its own process, and closes itself `closeAfterMs` later.
// Resolves with the installer's exit status, and whether it had ended before
// the program closed.
async function handOver(installer, env, home, closeAfterMs = 1000) {
  const update = spawn(installer, [], { env, cwd: home, stdio: 'ignore' });
  let over = false;
  const ended = new Promise((resolve) => update.on('close', (status) => {
    over = true;
    resolve(status);
  }));
  await Promise.race([ended, sleep(closeAfterMs)]);
  const early = over;
  x11('close', TITLE);
  const timer = setTimeout(() => update.kill('SIGKILL'), 60000);
  const status = await ended;
  clearTimeout(timer);
  return { status, early };
}

function killAllOf(program) {
  for (const pid of pidsOf(program)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

test('the .deb unpacked into a scratch root', { skip, timeout: 120000 }, async (t) => {
  const { root, home, env } = scratch(t);
  const unpacked = path.join(root, 'deb');
  const result = spawnSync('dpkg', ['-x', built('.deb'), unpacked], { encoding: 'utf8', timeout: 30000 });
  assert.equal(result.status, 0, result.stderr);
  const program = path.join(unpacked, 'usr', 'bin', 'brindlo');
  const share = path.join(unpacked, 'usr', 'share');
  t.after(() => killAllOf(program));

  await t.test('holds the program, its resources and the desktop files', () => {
    for (const name of ['gui.html', 'script.js', 'style.css', 'config.json', 'locales/en.json']) {
      assert.ok(fs.existsSync(path.join(share, 'brindlo', name)), name);
    }
    assert.match(assertDesktopFiles(share), /^Exec=brindlo$/m);
    assert.ok(fs.existsSync(path.join(share, 'man', 'man1', 'brindlo.1')));
    assert.ok(fs.existsSync(path.join(share, 'bash-completion', 'completions', 'brindlo')));
  });

  await t.test('its command line runs with no display', () => {
    fs.writeFileSync(path.join(share, 'brindlo', 'config.json'), JSON.stringify({ WORKER_URL: 'http://127.0.0.1:9/' }));
    const noDisplay = { ...env };
    delete noDisplay.DISPLAY;
    const version = spawnSync(program, ['--version'], { env: noDisplay, cwd: home, encoding: 'utf8', timeout: 10000 });
    assert.equal(version.status, 0, version.stderr);
    assert.match(version.stdout, /^brindlo \d+\.\d+\.\d+\n$/);
    const usage = spawnSync(program, ['backup', '--zips', 'none'], { env: noDisplay, cwd: home, encoding: 'utf8',
      timeout: 10000 });
    assert.equal(usage.status, 64);
    assert.equal(usage.stdout, '');
  });

  await t.test('its program finds its resources in share/brindlo and opens its window', async () => {
    fs.writeFileSync(path.join(share, 'brindlo', 'config.json'), JSON.stringify({ WORKER_URL: 'http://127.0.0.1:9/' }));
    let pid = null;
    const run = runDirect({ program, env, home }, {
      timeoutMs: 30000,
      whileRunning: async () => {
        pid = await windowOf(program);
        x11('close', TITLE);
      },
    });
    const { status, stderr } = await run;
    assert.ok(pid, stderr);
    assert.equal(status, 0, stderr);
  });

  // The update is the per-user .run. Its program is another file than this
  // one, so the hand-over must wait for this very process, not for its file.
  await t.test('an update it starts hands over once this program has closed', async () => {
    const updated = path.join(home, '.local', 'bin', 'brindlo');
    t.after(() => killAllOf(updated));
    let old = null;
    let installed = null;
    const run = runDirect({ program, env, home }, {
      timeoutMs: 60000,
      whileRunning: async () => {
        old = await windowOf(program);
        // A close that takes its time: the installer must still be waiting.
        installed = handOver(built('.run'), { ...env, BRINDLO_UPDATE_FROM_PID: String(old) }, home, 5000);
      },
    });
    const { status, stderr } = await run;
    assert.equal(status, 0, stderr);
    assert.deepEqual(await installed, { status: 0, early: false });
    const fresh = await windowOf(updated, { other: old });
    assert.notEqual(fresh, old);
    x11('close', TITLE);
    await until('the new program to end', () => !exeOf(fresh), { timeoutMs: 10000 });
  });

  await t.test('without them it stops at once, naming the folder it looked in', async () => {
    fs.renameSync(path.join(share, 'brindlo'), path.join(share, 'elsewhere'));
    const { status, stderr } = await runDirect({ program, env, home }, { timeoutMs: 10000 });
    assert.notEqual(status, 0);
    assert.ok(stderr.includes(path.join(share, 'brindlo', 'config.json')), stderr);
  });
});

test('the .run installer in a scratch home', { skip, timeout: 180000 }, async (t) => {
  const { home, env } = scratch(t);
  const installer = built('.run');
  const local = path.join(home, '.local');
  const program = path.join(local, 'bin', 'brindlo');
  t.after(() => killAllOf(program));

  let first = null;
  await t.test('installs under ~/.local and starts the program without waiting for it', async () => {
    const result = spawnSync(installer, [], { env, cwd: home, encoding: 'utf8', timeout: 60000 });
    assert.equal(result.status, 0, result.stdout + result.stderr);
    first = await windowOf(program);
    assert.ok(fs.existsSync(path.join(local, 'share', 'brindlo', 'gui.html')));
    const desktop = assertDesktopFiles(path.join(local, 'share'));
    // ~/.local/bin is often not on a desktop session's PATH.
    assert.ok(desktop.includes(`Exec="${program}"`), desktop);
    assert.ok(fs.existsSync(path.join(local, 'share', 'man', 'man1', 'brindlo.1')));
    assert.ok(fs.existsSync(path.join(local, 'share', 'bash-completion', 'completions', 'brindlo')));
  });

  await t.test('started by the running program, it replaces it once it has closed', async () => {
    assert.ok(first);
    assert.deepEqual(await handOver(installer, { ...env, BRINDLO_UPDATE_FROM_PID: String(first) }, home),
      { status: 0, early: false });
    const second = await windowOf(program, { other: first });
    assert.notEqual(second, first);
    assert.ok(!exeOf(first));
    x11('close', TITLE);
    await until('the program to end', () => !exeOf(second), { timeoutMs: 10000 });
  });
});

test('the metainfo shows screenshots the project has', () => {
  const metainfo = fs.readFileSync(path.join(SOURCE, 'packaging', `${APP_ID}.metainfo.xml`), 'utf8');
  const shots = [...metainfo.matchAll(/<image[^>]*>[^<]*\/([^/<]+\.png)<\/image>/g)].map((match) => match[1]);
  assert.ok(shots.length >= 3);
  for (const shot of shots) assert.ok(fs.existsSync(path.join(SOURCE, 'docs', 'screenshots', shot)), shot);
});
