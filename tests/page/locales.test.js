'use strict';
// The seven locale files: complete, consistent, really translated, and
// holding every key the page asks for.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { readLocales, RESOURCES } = require('./harness');

const locales = readLocales();
const english = locales.en;
const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort();

test('the program ships exactly de, en, es, fr, it, ja and zh', () => {
  assert.deepEqual(Object.keys(locales).sort(), ['de', 'en', 'es', 'fr', 'it', 'ja', 'zh']);
});

test('every locale has every English key, with the same placeholders', async (t) => {
  for (const [code, texts] of Object.entries(locales)) {
    await t.test(code, () => {
      const missing = Object.keys(english).filter((key) => typeof texts[key] !== 'string' || !texts[key].trim());
      assert.deepEqual(missing, [], `${code} lacks keys`);
      const extra = Object.keys(texts).filter((key) => !(key in english));
      assert.deepEqual(extra, [], `${code} has keys English does not`);
      for (const key of Object.keys(english)) {
        assert.deepEqual(placeholders(texts[key]), placeholders(english[key]), `${code} ${key}`);
      }
    });
  }
});

test('each locale is a real translation, named in its own language', () => {
  const names = new Set();
  for (const [code, texts] of Object.entries(locales)) {
    names.add(texts['language.name']);
    if (code === 'en') continue;
    // Texts with words in them; units, codes and "OK" may well stay the same.
    const worded = Object.keys(english).filter((key) => /[a-z]{3,}.*\s.*[a-z]{3,}/i.test(english[key]));
    const same = worded.filter((key) => texts[key] === english[key]);
    assert.ok(same.length <= worded.length * 0.02, `${code} leaves ${same.length} texts in English: ${same.join(', ')}`);
  }
  assert.equal(names.size, Object.keys(locales).length, 'each language has its own name');
});

test('every key the page uses exists in English', () => {
  const read = (file) => fs.readFileSync(path.join(RESOURCES, file), 'utf8');
  const scripts = ['script.js', ...fs.readdirSync(path.join(RESOURCES, 'js')).map((f) => `js/${f}`)].map(read).join('\n');
  const used = new Set();
  for (const m of read('gui.html').matchAll(/data-i18n(?:-[a-z-]+)?="([^"]+)"/g)) used.add(m[1]);
  for (const m of scripts.matchAll(/'((?:[a-z]+\.)+[a-zA-Z]+)'/g)) {
    if (!/^(?:assets|js)\.|\.(?:svg|json|js|log)$/.test(m[1])) used.add(m[1]);
  }
  // Keys the page builds from a name.
  for (const outcome of ['success', 'failed', 'cancelled', 'empty', 'error']) {
    used.add(`outcome.${outcome}.title`).add(`outcome.${outcome}.text`).add(`bubble.${outcome}`);
  }
  for (const step of ['welcome', 'gopro', 'folder', 'batches', 'start']) used.add(`tour.${step}.title`).add(`tour.${step}.text`);
  const missing = [...used].filter((key) => !(key in english));
  assert.deepEqual(missing, []);
  assert.ok(used.size > 150, `the scan found only ${used.size} keys`);
});

test('Chinese and Japanese texts use full-width punctuation', () => {
  for (const code of ['ja', 'zh']) {
    const texts = locales[code];
    // Placeholders and addresses keep their own characters.
    const halfWidth = Object.keys(texts).filter((key) => key !== 'language.name' &&
      /[,!?:;()]/.test(texts[key].replace(/\{\w+\}|https?:\/\/\S+/g, '')));
    assert.deepEqual(halfWidth, [], code);
  }
});
