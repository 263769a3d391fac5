'use strict';
// Starting the program as a user does: what it needs, and how it refuses.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { layOut, runDirect, cleanUp, until, x11, TITLE } = require('./harness');

// Each test's program folders go when the test ends, with a check for
// sanitizer reports.
const roots = [];
test.afterEach(() => roots.splice(0).forEach(cleanUp));

function prepared(options) {
  const layout = layOut(options);
  roots.push(layout.root);
  return layout;
}

test('refuses to start, with a reason and no window, when', async (t) => {
  const cases = [
    ['config.json is missing', { config: null }, /cannot read .*config\.json/],
    ['config.json is not JSON', { resources: { 'config.json': '{"WORKER_URL": ' } }, /not valid JSON/],
    ['config.json is not an object', { resources: { 'config.json': '["WORKER_URL"]' } }, /one JSON object/],
    ['WORKER_URL is missing', { config: { WORKER_URL: undefined } }, /lacks the required WORKER_URL/],
    ['a service is plain http away from this machine', { config: { WORKER_URL: 'http://example.com/' } },
      /WORKER_URL must be an https URL/],
    ['the GoPro host is not https', { config: { GOPRO_API_URL: 'ftp://api.gopro.com' } }, /GOPRO_API_URL/],
  ];
  for (const [name, options, reason] of cases) {
    await t.test(name, async () => {
      const layout = prepared(options);
      const result = await runDirect(layout);
      assert.notEqual(result.status, 0);
      assert.match(result.stderr, reason);
      assert.equal(x11('size', TITLE), null);
    });
  }

  await t.test('the data folder cannot be created', async () => {
    const layout = prepared();
    const blocker = path.join(layout.root, 'not-a-folder');
    fs.writeFileSync(blocker, '');
    layout.env.LOCALAPPDATA = blocker;
    const result = await runDirect(layout);
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /cannot create the folder/);
  });
});

// Starts the program, waits for its window, closes it like a user would.
async function openAndClose(layout) {
  let sawWindow = null;
  const result = await runDirect(layout, {
    whileRunning: async () => {
      sawWindow = await until('the window', () => x11('size', TITLE), { timeoutMs: 15000 });
      x11('close', TITLE);
    },
  });
  return { ...result, sawWindow };
}

test('without LOCALAPPDATA the data folder is Brindlo in the home folder', async () => {
  const layout = prepared();
  delete layout.env.LOCALAPPDATA;
  const result = await openAndClose(layout);
  assert.equal(result.status, 0);
  assert.equal(result.sawWindow, '550x800');
  assert.ok(fs.statSync(path.join(layout.home, 'Brindlo')).isDirectory());
});

test('the data folder is the owner\'s alone, even one an earlier start left open', async () => {
  const layout = prepared();
  fs.mkdirSync(layout.dataDir, { recursive: true, mode: 0o755 });
  fs.chmodSync(layout.dataDir, 0o755);
  const result = await openAndClose(layout);
  assert.equal(result.status, 0);
  assert.equal(fs.statSync(layout.dataDir).mode & 0o777, 0o700);
});

test('the debug log follows the build', async () => {
  const release = process.env.BRINDLO_RELEASE_BINARY;
  const builds = [['test build', undefined, true]];
  if (release) builds.push(['release build', release, false]);
  for (const [name, binary, logs] of builds) {
    const layout = prepared({ binary });
    const result = await openAndClose(layout);
    assert.equal(result.status, 0, name);
    const log = path.join(layout.dataDir, 'brindlo.log');
    assert.equal(fs.existsSync(log), logs, name);
    if (logs) {
      assert.match(fs.readFileSync(log, 'utf8'),
        /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO - Application starting up \(DEBUG MODE\)\.\n/);
    }
  }
});
