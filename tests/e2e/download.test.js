'use strict';
// The main road in the real program: sign in with a cookie from the real
// clipboard, start a download from the page, watch it through the page's
// callbacks and the polled statuses, and find the archives on disk.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, until, x11, offerOnClipboard, TITLE } = require('./harness');
const { startCloud } = require('./cloud');
const steps = require('./page_steps');

test('a download started from the page lands on disk', { timeout: 120000 }, async (t) => {
  const cloud = await startCloud(['--items', '30', '--min-size', '16K', '--max-size', '64K', '--seed', '5']);
  const { url, cookie } = cloud;
  t.after(() => cloud.stop());
  const program = await Program.start({ config: { GOPRO_API_URL: url, GOPRO_WEB_URL: url } });
  t.after(() => program.stop());
  const clipboard = offerOnClipboard(cookie);
  t.after(() => clipboard.kill());

  await program.execute(`
    window.seen = { progress: [], bones: [], auth: [], errors: [] };
    window.updateProgressBar = (...args) => window.seen.progress.push(args);
    window.dropBone = (n) => window.seen.bones.push(n);
    window.onAuthSuccess = () => window.seen.auth.push('ok');
    window.showAuthError = (message) => window.seen.errors.push(message);`);
  assert.deepEqual(await program.evaluate('window.brindlo.get_clipboard_cookie()'), { ok: true, value: null });
  await until('the sign-in', () => program.execute('return window.seen.auth.length + window.seen.errors.length > 0'));
  assert.deepEqual(await program.execute('return window.seen.errors'), []);

  const folder = path.join(program.root, 'My Media');
  fs.mkdirSync(folder);
  const request = { download_path: folder, base_name: 'E2E run', per_page: 10, max_zips: '2', retries: 2 };
  assert.deepEqual(await program.evaluate(`window.brindlo.start_download(${JSON.stringify(request)})`),
    { ok: true, value: null });

  // Polled, as the page does.
  const final = await until('the run to end', async () => {
    const { value } = await program.evaluate('window.brindlo.get_latest_updates()');
    return /^(All|Download failed)/.test(value.status.ATTEMPT_STATUS) && value.status;
  }, { timeoutMs: 60000, everyMs: 50 });
  assert.equal(final.ATTEMPT_STATUS, 'All 2 zips downloaded successfully!');
  assert.equal(final.FOUND_STATUS, 'Found 20 new files. Will download 2 zips.');
  assert.equal(final.ZIP_NAME_STATUS, 'E2E_run_2_of_2_Brindlo.zip');

  // The last status comes just before the run lets go of the folder's lock.
  const made = ['E2E_run_1_of_2_Brindlo.zip', 'E2E_run_2_of_2_Brindlo.zip', 'brindlo_archives.json', 'gopro_media_cache.json'];
  await until('the folder lock to go', () => !fs.existsSync(path.join(folder, '.brindlo-run.lock')), { timeoutMs: 5000 });
  assert.deepEqual(fs.readdirSync(folder).sort(), made);
  const seen = await until('the callbacks', () =>
    program.execute("return window.seen.bones.length === 2 && window.seen"));
  assert.deepEqual(seen.bones, [1, 2]);
  const ends = seen.progress.filter((args) => args[0] === 100);
  assert.equal(ends.length, 2);
  assert.ok(seen.progress.every(([percent, current, total, speed]) =>
    percent >= 0 && percent <= 100 && /^\d+\.\d\d$/.test(current) && /^(\d+\.\d\d|N\/A)$/.test(total) &&
    /^\d+\.\d\d$/.test(speed)));
});

test('closing the window during a run asks first, and quitting leaves no unfinished archive', { timeout: 120000 },
  async (t) => {
    const cloud = await startCloud(['--items', '30', '--min-size', '16K', '--max-size', '64K', '--seed', '5', '--fault', 'endpoint=zip,rate=32K']);
    t.after(() => cloud.stop());
    const { url, cookie } = cloud;
    const program = await Program.start({ config: { GOPRO_API_URL: url, GOPRO_WEB_URL: url } });
    t.after(() => program.stop());
    const clipboard = offerOnClipboard(cookie);
    t.after(() => clipboard.kill());
    const [pid] = program.pids();
    await program.evaluate('window.brindlo.get_clipboard_cookie()');

    const { folder } = await steps.startOneArchive(program, 'Closing');

    assert.equal(x11('close', TITLE), '');
    await until('the question', () => program.execute("return document.getElementById('quit-dialog').open"));
    assert.ok(program.pids().includes(pid), 'still running while the user decides');
    await program.execute("document.getElementById('quit-stop').click(); return true;");
    await until('the program to end', () => !program.pids().includes(pid), { timeoutMs: 10000 });
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name.includes('_Brindlo.')), []);
  });
