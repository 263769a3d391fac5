'use strict';
// One program per data folder: a second launch brings the first window to the
// front and ends.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { layOut, runDirect, cleanUp, until, x11, TITLE } = require('./harness');

test('a second launch presents the first window and ends', { timeout: 60000 }, async () => {
  const layout = layOut();
  let child = null;
  try {
    const first = runDirect(layout, { timeoutMs: 40000, whileRunning: async (started) => { child = started; } });
    await until('the window', () => x11('size', TITLE), { timeoutMs: 15000 });
    const firstPid = x11('pid', TITLE);
    assert.match(firstPid, /^\d+$/);

    // Focus elsewhere, so that only a present can give it back.
    x11('unfocus', TITLE);
    assert.equal(x11('focused', TITLE), null);

    const second = await runDirect(layout, { timeoutMs: 15000 });
    assert.equal(second.signal, null);
    assert.equal(second.status, 0, second.stderr);
    await until('the first window to have the focus', () => x11('focused', TITLE) !== null, { timeoutMs: 5000 });
    assert.equal(x11('count', TITLE), '1');
    assert.equal(x11('pid', TITLE), firstPid);

    // The one settings folder stays the first program's alone.
    assert.ok(fs.existsSync(layout.dataDir));
    x11('close', TITLE);
    assert.equal((await first).status, 0);
  } finally {
    if (child) child.kill('SIGKILL');
    cleanUp(layout.root);
  }
});

test('programs on different data folders run side by side', { timeout: 60000 }, async () => {
  const layouts = [layOut(), layOut()];
  const children = [];
  try {
    const runs = layouts.map((layout) =>
      runDirect(layout, { timeoutMs: 40000, whileRunning: async (started) => { children.push(started); } }));
    await until('two windows', () => x11('count', TITLE) === '2', { timeoutMs: 20000 });
    // A close lets the page save first, so each window is closed in turn.
    x11('close', TITLE);
    await until('one window', () => x11('count', TITLE) === '1', { timeoutMs: 10000 });
    x11('close', TITLE);
    const results = await Promise.all(runs);
    assert.deepEqual(results.map((result) => result.status), [0, 0]);
  } finally {
    children.forEach((started) => started.kill('SIGKILL'));
    layouts.forEach((layout) => cleanUp(layout.root));
  }
});
