'use strict';
// Writes PNGs of the page's main states at 550×800, light and dark, in English
// and one more language: node tools/screenshots/take.js [folder] [--langs=en,ja]

const fs = require('node:fs');
const path = require('node:path');
const { launch, ROOT } = require('../../tests/page/harness');
const { STATES, openState } = require('../../tests/page/states');

const args = process.argv.slice(2);
const folder = path.resolve(args.find((a) => !a.startsWith('--')) || path.join(ROOT, 'docs', 'screenshots'));
const langs = (args.find((a) => a.startsWith('--langs=')) || '--langs=en,ja').slice('--langs='.length).split(',');

async function main() {
  fs.mkdirSync(folder, { recursive: true });
  const browser = await launch();
  try {
    for (const [lang, scheme] of langs.flatMap((l) => [[l, 'light'], [l, 'dark']])) {
      for (const state of STATES) {
        const driver = await openState(browser, state, lang, scheme);
        // Let entrance transitions settle.
        await driver.page.waitForTimeout(700);
        const file = path.join(folder, `${lang}-${scheme === 'dark' ? 'dark-' : ''}${state[0]}.png`);
        await driver.page.screenshot({ path: file });
        const overflows = await driver.page.evaluate(() =>
          document.documentElement.scrollHeight > innerHeight ||
          [...document.querySelectorAll('main, .card, dialog[open]')].some((el) => el.scrollHeight > el.clientHeight + 1));
        console.log(`${file}${overflows ? '  (does not fit!)' : ''}`);
        if (overflows) process.exitCode = 1;
        await driver.close();
      }
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
