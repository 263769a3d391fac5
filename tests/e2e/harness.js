'use strict';
// Drives the real program in a real WebKitGTK window through WebKitWebDriver.
// Each Program gets a folder of its own: a copy of the binary with its own
// resource folder beside it (so its own config.json and page), and its own
// data folder. Every request and wait here has a time limit.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const BINARY = process.env.BRINDLO_BINARY;
const RESOURCES = process.env.BRINDLO_RESOURCES;
const X11_WINDOW = process.env.BRINDLO_X11_WINDOW;
const TITLE = 'Brindlo! - GoPro Downloader';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, { timeoutMs = 10000, everyMs = 100 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// Puts text on the display's clipboard for as long as the returned process lives.
function offerOnClipboard(text) {
  const xclip = spawn('xclip', ['-selection', 'clipboard', '-loops', '0', '-quiet'], { stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end(text);
  return xclip;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A private copy of the program with its own resources and data folder.
function layOut({ config = {}, resources = {}, data = {}, binary = BINARY || undefined } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'brindlo-e2e-'));
  const program = path.join(root, 'app', 'brindlo');
  fs.mkdirSync(path.dirname(program), { recursive: true });
  fs.copyFileSync(binary || BINARY, program);
  fs.chmodSync(program, 0o755);
  const base = path.join(root, 'app', 'resources');
  fs.cpSync(RESOURCES, base, { recursive: true, dereference: true });
  const settings = { WORKER_URL: 'http://127.0.0.1:9/', APP_VERSION: '9.8.7', ...config };
  if (config === null) fs.rmSync(path.join(base, 'config.json'));
  else fs.writeFileSync(path.join(base, 'config.json'), JSON.stringify(settings));
  for (const [name, text] of Object.entries(resources)) {
    const file = path.join(base, name);
    if (text === null) fs.rmSync(file, { force: true });
    else fs.writeFileSync(file, text);
  }
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  // Files the data folder holds before the first start.
  const dataDir = path.join(root, 'local', 'Brindlo');
  for (const [name, text] of Object.entries(data)) {
    fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(dataDir, name), text);
  }
  // A stand-in for the desktop's opener: it records its arguments, one call a
  // line, then lingers a while, so a test can tell that nobody waited for it.
  const bin = path.join(root, 'bin');
  const opened = path.join(root, 'opened.txt');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'),
    `#!/bin/sh\nfor a in "$@"; do printf '[%s]' "$a"; done >> '${opened}'\necho >> '${opened}'\nsleep 15\n`);
  fs.chmodSync(path.join(bin, 'xdg-open'), 0o755);
  // Downloaded installers land in the program's temporary folder: this one.
  const tmp = path.join(root, 'tmp');
  fs.mkdirSync(tmp);
  const env = {
    ...process.env, HOME: home, LOCALAPPDATA: path.join(root, 'local'), PATH: `${bin}:${process.env.PATH}`, TMPDIR: tmp,
  };
  // A sanitizer build writes its reports here, where stop() looks for them.
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS']) {
    env[name] = [process.env[name], `log_path=${path.join(root, 'sanitizer')}`].filter(Boolean).join(':');
  }
  return { root, program, base, home, env, opened, dataDir };
}

function pidsOf(program) {
  const result = spawnSync('pgrep', ['-f', `^${program}( |$)`], { encoding: 'utf8' });
  return result.stdout.split('\n').filter(Boolean).map(Number);
}

function x11(command, title = TITLE) {
  const result = spawnSync(X11_WINDOW, [command, title], { encoding: 'utf8', timeout: 5000 });
  return result.status === 0 ? result.stdout.trim() : null;
}

// Fails with the text of any sanitizer report the program wrote, then removes
// the program's folder.
function cleanUp(root) {
  const reports = fs.readdirSync(root).filter((name) => name.startsWith('sanitizer'))
    .map((name) => fs.readFileSync(path.join(root, name), 'utf8'));
  fs.rmSync(root, { recursive: true, force: true });
  if (reports.length) throw new Error(`sanitizer reports:\n${reports.join('\n')}`);
}

function killAll(program) {
  const opener = path.join(path.dirname(path.dirname(program)), 'bin', 'xdg-open');
  for (const pid of [...pidsOf(program), ...pidsOf(opener), ...pidsOf(`/bin/sh ${opener}`)]) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

class Program {
  static async start(options = {}) {
    const self = new Program(layOut(options));
    try {
      await self.connect();
    } catch (error) {
      await self.stop();
      throw error;
    }
    return self;
  }

  constructor(layout) {
    Object.assign(this, layout);
    this.driver = null;
    this.session = null;
  }

  async connect() {
    this.port = await freePort();
    this.driver = spawn('WebKitWebDriver', [`--port=${this.port}`], { env: this.env, cwd: this.home, stdio: 'ignore' });
    await until('the driver', () => this.request('GET', '/status', undefined, 1000).then(() => true, () => false));
    // A program that does not allow automation never answers: hence the limit.
    const created = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: this.program, args: ['--automation'] } },
      },
    }, 30000);
    this.session = created.sessionId;
    await this.waitReady();
  }

  async request(method, route, body, timeoutMs = 15000) {
    const response = await fetch(`http://127.0.0.1:${this.port}${route}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  // Runs a script in the page; its return value comes back.
  execute(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }

  // Runs a script whose last argument is a callback to be called with the result.
  executeAsync(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  // Awaits a page expression that yields a promise.
  evaluate(expression) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => ${expression}).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, message: String(error && error.message) }));`);
  }

  refresh() {
    return this.request('POST', `/session/${this.session}/refresh`, {});
  }

  waitReady() {
    return until('isReady', () => this.execute('return window.brindlo && window.brindlo.isReady === true'));
  }

  pids() {
    return pidsOf(this.program);
  }

  // What the stand-in opener was asked to open, one list of arguments a call.
  openedSoFar() {
    if (!fs.existsSync(this.opened)) return [];
    return fs.readFileSync(this.opened, 'utf8').split('\n').filter(Boolean)
      .map((line) => [...line.matchAll(/\[([^\]]*)\]/g)].map((m) => m[1]));
  }

  // Ends the program as its user would and starts it again on the same
  // folders: what it saved must still be there.
  async restart() {
    const before = this.pids();
    await this.request('DELETE', `/session/${this.session}`, undefined, 5000).catch(() => {});
    this.session = null;
    await until('the program to end', () => !this.pids().some((pid) => before.includes(pid)));
    this.driver.kill('SIGKILL');
    this.driver = null;
    await this.connect();
  }

  async stop() {
    if (this.session) {
      await this.request('DELETE', `/session/${this.session}`, undefined, 5000).catch(() => {});
      this.session = null;
    }
    if (this.driver) {
      this.driver.kill('SIGKILL');
      this.driver = null;
    }
    killAll(this.program);
    cleanUp(this.root);
  }
}

// Runs the program without a driver, as a user starts it; resolves with its
// exit status and stderr once it ends, or kills it after the limit.
function runDirect(layout, { timeoutMs = 15000, whileRunning } = {}) {
  return new Promise((resolve) => {
    const child = spawn(layout.program, [], { env: layout.env, cwd: layout.home, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    if (whileRunning) whileRunning(child).catch(() => {}).finally(() => {});
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stderr });
    });
  });
}

// What names an account's own files: the start of the SHA-256 of the e-mail,
// trimmed and with ASCII letters in lower case.
function accountFileId(email) {
  const normal = email.trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
  return require('node:crypto').createHash('sha256').update(normal, 'utf8').digest('hex').slice(0, 32);
}

module.exports = {
  accountFileId, Program, layOut, runDirect, cleanUp, until, sleep, x11, pidsOf, killAll, freePort, offerOnClipboard,
  TITLE,
};
