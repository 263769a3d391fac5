'use strict';
// The page itself runs a download in the real program: the whole run's
// progress while it goes, and the summary at its end.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { Program, until, offerOnClipboard } = require('./harness');

// A slow cloud, so the run lasts a few seconds and the page sees it going.
function startCloud() {
  return new Promise((resolve, reject) => {
    const cloud = spawn(process.env.BRINDLO_DEVCLOUD, ['--items', '20', '--min-size', '64K', '--max-size', '128K',
      '--size-mix', '100,0,0,0', '--seed', '9', '--fault', 'endpoint=zip,rate=400K'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const found = {};
    const timer = setTimeout(() => reject(new Error('the simulated cloud did not start')), 10000);
    readline.createInterface({ input: cloud.stdout }).on('line', (line) => {
      const at = line.indexOf('=');
      found[line.slice(0, at)] = line.slice(at + 1);
      if (found.url && found.cookie) {
        clearTimeout(timer);
        resolve({ cloud, ...found });
      }
    });
    cloud.on('error', reject);
  });
}

test('the page shows the whole run and sums it up at the end', { timeout: 120000 }, async (t) => {
  const { cloud, url, cookie } = await startCloud();
  t.after(() => cloud.kill('SIGTERM'));
  const program = await Program.start({ config: { GOPRO_API_URL: url, GOPRO_WEB_URL: url } });
  t.after(() => program.stop());
  const clipboard = offerOnClipboard(cookie);
  t.after(() => clipboard.kill());

  const folder = path.join(program.root, 'Whole run');
  fs.mkdirSync(folder);
  await until('the page', () => program.execute("return document.documentElement.dataset.settings === 'loaded'"));
  // The form as a user leaves it: the folder, 10 per zip, 2 zips; then the page reads it back.
  await program.evaluate(`window.brindlo.save_app_settings(${JSON.stringify({
    setup_complete: true, downloadPath: folder, perPage: 10, maxZips: 2, retries: 2,
  })})`);
  await program.execute('window.loadSettings()');
  await until('the saved folder', () => program.execute(`return document.getElementById('folder').dataset.tip === ${JSON.stringify(folder)}`));
  await program.evaluate('window.brindlo.get_clipboard_cookie()');
  await until('the sign-in', () => program.execute(
    "return document.getElementById('gopro-state').classList.contains('pill-on')"));

  // What the page shows after each progress call of the program.
  await program.execute(`
    window.seen = [];
    const shown = window.updateProgressBar;
    window.updateProgressBar = (...args) => {
      shown(...args);
      window.seen.push(['stat-size', 'archive-label', 'run-archive'].map((id) => document.getElementById(id).textContent));
    };
    document.getElementById('start').click();`);
  await until('the end of the run', () => program.execute("return !document.getElementById('outcome').hidden"),
    { timeoutMs: 90000, everyMs: 100 });

  const seen = await program.execute('return window.seen');
  // Once the page knows the run's plan, the size is of the whole run: more than the archive's own.
  const mb = (text) => Number(text.replace(/[^\d.]/g, ''));
  const whole = seen.filter(([size, archive]) => / of /.test(size) && / of /.test(archive)
    && mb(size.split(' of ')[1]) > mb(archive.split(' of ')[1]) * 1.5);
  assert.ok(whole.length > 0, `no whole-run figures among ${JSON.stringify(seen.slice(-5))}`);
  assert.ok(seen.some(([, , pill]) => pill === 'Archive 2 · 2 of 2'), 'the second archive by its number');

  const summary = await program.execute(`return ['outcome-text', 'summary-archives', 'summary-files', 'summary-size']
    .map((id) => document.getElementById(id).textContent)`);
  assert.deepEqual(summary.slice(0, 3), ['Brindlo fetched 2 archives into your folder.', '2', '20']);
  const onDisk = fs.readdirSync(folder).filter((n) => n.endsWith('.zip'))
    .reduce((sum, n) => sum + fs.statSync(path.join(folder, n)).size, 0);
  // The sum of what each archive's progress last said (each to two decimals),
  // shown to one decimal.
  assert.ok(Math.abs(mb(summary[3]) - onDisk / 1048576) <= 0.07, `${summary[3]} for ${onDisk} bytes`);
  assert.equal(await program.execute("return document.getElementById('summary-missed-row').hidden"), true);

  // In this folder, from the record the run left: both archives with their items and sizes on disk.
  await program.execute("document.getElementById('run-done').click(); document.getElementById('contents-open').click()");
  await until('the folder\'s archives', () => program.execute("return document.querySelectorAll('#contents-list li').length === 2"));
  const rows = await program.execute(`return [...document.querySelectorAll('#contents-list li')]
    .map((li) => li.innerText.replace(/\\s+/g, ' ').trim())`);
  for (const [i, row] of rows.entries()) {
    const size = fs.statSync(path.join(folder, `${i + 1}_of_2_Brindlo.zip`)).size / 1048576;
    assert.match(row, new RegExp(`^${i + 1}_of_2_Brindlo\\.zip ${size.toFixed(1)} MB .+ 10 items$`));
  }
  assert.equal(await program.execute("return document.getElementById('contents-summary').textContent"),
    'All 20 items of your library are in this folder');
});
