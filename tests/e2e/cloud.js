'use strict';
// The simulated GoPro cloud (with its login page, account service and update
// server) as a child process of a test, and what a test reads from it.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const LOGIN_EMAIL = 'hero@devcloud.test';
const LOGIN_PASSWORD = 'pa|ss word';

// Starts devcloud with the arguments; resolves once it has printed what it
// prints on start (its last line is the login page's password). Stopped by
// stop().
function startCloud(args = [], { timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.BRINDLO_DEVCLOUD, args, { stdio: ['ignore', 'pipe', 'ignore'] });
    const found = {};
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the simulated cloud did not start'));
    }, timeoutMs);
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const at = line.indexOf('=');
      if (at < 0) return;
      found[line.slice(0, at)] = line.slice(at + 1);
      if (found.login_password !== undefined) {
        clearTimeout(timer);
        resolve({ ...found, stop: () => child.kill('SIGTERM'), request: (route, init) => call(found.url, route, init) });
      }
    });
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

async function call(base, route, { method = 'GET', body } = {}) {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
  return { status: response.status, body: await response.json().catch(() => null) };
}

// The last code the account service "mailed" to the address.
async function mailedCode(cloud, email) {
  const { status, body } = await cloud.request(`/account/test/code?email=${encodeURIComponent(email)}`);
  if (status !== 200 || !body || !body.code) throw new Error(`no code mailed to ${email}`);
  return body.code;
}

// Revokes every token the service gave the account.
async function revokeAll(cloud, email) {
  const { status } = await cloud.request('/account/test/revoke', { method: 'POST', body: { email } });
  if (status !== 200) throw new Error(`cannot revoke the tokens of ${email}`);
}

// Every file under the folder whose bytes hold one of the needles (texts or
// patterns), with what was found.
function filesHolding(folder, needles) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.isFile()) {
        const text = fs.readFileSync(file).toString('latin1');
        for (const needle of needles) {
          const hit = typeof needle === 'string' ? text.includes(needle) : needle.test(text);
          if (hit) found.push(`${path.relative(folder, file)}: ${needle}`);
        }
      }
    }
  };
  if (fs.existsSync(folder)) walk(folder);
  return found;
}

// What a plain account token, GoPro cookie string or password looks like.
const SECRET_SHAPES = [/at_[0-9a-f]{32}/, 'gp_access_token', LOGIN_PASSWORD];

module.exports = { startCloud, mailedCode, revokeAll, filesHolding, SECRET_SHAPES, LOGIN_EMAIL, LOGIN_PASSWORD };
