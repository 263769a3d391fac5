'use strict';
// The page takes its settings and language from the back end, and what the
// user changes is still there after a restart.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, until } = require('./harness');

test('a language and a setting survive a restart', { timeout: 120000 }, async (t) => {
  const program = await Program.start();
  t.after(() => program.stop());

  const settled = () => until('the settings', () =>
    program.execute("return document.documentElement.dataset.settings === 'loaded'"));
  await settled();
  // The back end's default folder reaches the form.
  const folder = await program.execute("return document.getElementById('folder').dataset.tip");
  assert.equal(folder, path.join(program.home, 'Downloads', 'Brindlo Media'));
  assert.equal(await program.execute('return document.documentElement.lang'), 'en');

  await program.execute(`
    const language = document.getElementById('language');
    language.value = 'de';
    language.dispatchEvent(new Event('change', { bubbles: true }));
    const base = document.getElementById('base-name');
    base.value = 'Urlaub 2026';
    base.dispatchEvent(new Event('input', { bubbles: true }));`);
  const file = path.join(program.dataDir, 'brindlo_settings.json');
  const saved = await until('the save', () => {
    if (!fs.existsSync(file)) return false;
    const settings = JSON.parse(fs.readFileSync(file, 'utf8'));
    return settings.language === 'de' && settings.baseName === 'Urlaub 2026' && settings;
  });
  assert.equal(saved.downloadPath, folder);

  await program.restart();
  await settled();
  assert.equal(await program.execute('return document.documentElement.lang'), 'de');
  assert.equal(await program.execute("return document.getElementById('base-name').value"), 'Urlaub 2026');
});
