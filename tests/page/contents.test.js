'use strict';
// "In this folder": the archives of the folder's record, how much of the
// library is there, and the folder check, drawn only where they can be seen.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, checked, readyPage } = require('./harness');

const browser = sharedBrowser();
const MB = 1048576;

// A folder of `n` archives of 24 items each, a month apart, the fifth one
// damaged.
function folder(n) {
  const archives = [];
  for (let i = 0; i < n; i++) {
    const month = new Date(Date.UTC(2020, i, 1));
    const day = (d) => new Date(month.getTime() + d * 86400000).toISOString().slice(0, 10);
    archives.push(i === 4
      ? { name: `Trip_${i + 1}_of_${n}_Brindlo.zip`, items: 0, bytes: 3 * MB, earliest: null, latest: null, damaged: true }
      : { name: `Trip_${i + 1}_of_${n}_Brindlo.zip`, items: 24, bytes: 1.5 * 1024 * MB, earliest: day(0), latest: day(20),
        damaged: false });
  }
  return { archives, archive_bytes: n * 1.5 * 1024 * MB, listed: true, library_items: n * 24 + 90, in_folder: n * 24 - 24 };
}

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#contents-list li')].map((li) => ({
  at: Number(li.getAttribute('aria-posinset')),
  text: li.innerText.replace(/\s+/g, ' ').trim(),
})));

test('three thousand archives: only the rows in sight are drawn, and a scroll draws the next ones', { timeout: 30000 },
  async () => {
    const big = folder(3000);
    await checked(await readyPage(browser(), {
      answers: { folder_contents: big },
      settings: { setup_complete: true, language: 'de', downloadPath: '/media/GoPro' },
    }), async (driver, page) => {
      await page.click('#contents-open');
      const [[asked]] = await driver.waitForCall('folder_contents');
      assert.equal(asked, '/media/GoPro');
      await page.waitForSelector('#contents-list li');
      assert.equal(await page.textContent('#contents-summary'), '71.976 der 72.090 Einträge deiner Mediathek sind in diesem Ordner.');
      assert.equal(await page.textContent('#contents-totals'), 'Hier angelegte Archive: 3.000, zusammen 4.500,00 GB');

      let shown = await rows(page);
      assert.ok(shown.length > 0 && shown.length <= 20, `${shown.length} rows drawn`);
      assert.equal(shown[0].at, 1);
      assert.equal(shown[0].text, 'Trip_1_of_3000_Brindlo.zip 1,50 GB 01.01.2020 – 21.01.2020 24 Einträge');
      assert.equal(shown.find((r) => r.at === 5).text, 'Trip_5_of_3000_Brindlo.zip 3,0 MB Lässt sich nicht öffnen: enthält nichts 0 Einträge');
      const height = await page.evaluate(() => document.getElementById('contents-scroll').scrollHeight);
      assert.equal(height, 3000 * 44, 'the box scrolls as far as all rows reach');

      // The middle, then the very end: the rows there, and still only a few.
      for (const target of [1500, 3000]) {
        await page.evaluate((n) => {
          const box = document.getElementById('contents-scroll');
          box.scrollTop = (n - 1) * 44;
        }, target);
        await page.waitForFunction((n) => [...document.querySelectorAll('#contents-list li')]
          .some((li) => li.getAttribute('aria-posinset') === String(n)), target);
        shown = await rows(page);
        assert.ok(shown.length <= 20, `${shown.length} rows drawn at ${target}`);
        const row = shown.find((r) => r.at === target);
        assert.match(row.text, new RegExp(`^Trip_${target}_of_3000_Brindlo\\.zip `));
        // Each drawn row sits where its place in the list is.
        const placed = await page.evaluate(() => [...document.querySelectorAll('#contents-list li')]
          .every((li) => li.offsetTop === (Number(li.getAttribute('aria-posinset')) - 1) * 44));
        assert.ok(placed);
      }
      const last = await page.evaluate(() => {
        const box = document.getElementById('contents-scroll').getBoundingClientRect();
        const li = [...document.querySelectorAll('#contents-list li')].find((el) => el.getAttribute('aria-posinset') === '3000');
        const r = li.getBoundingClientRect();
        return r.bottom <= box.bottom + 1 && r.top >= box.top - 1;
      });
      assert.ok(last, 'the last archive can be scrolled into sight');
    });
  });

test('the view tells a whole library, a folder without a list or archives, and a language switch', { timeout: 30000 },
  async (t) => {
    const cases = [
      ['all of the library', { ...folder(3), in_folder: 72, library_items: 72 },
        'All 72 items of your library are in this folder', true],
      ['no list yet', { ...folder(2), listed: false },
        'Brindlo has not listed your library for this folder yet: “Refresh media list” fetches the list.', true],
      ['no archives', { archives: [], archive_bytes: 0, listed: false },
        'Brindlo has made no archives in this folder yet.', false],
      ['an answer that is none', null, 'Brindlo has made no archives in this folder yet.', false],
    ];
    for (const [name, answer, summary, listShown] of cases) {
      await t.test(name, async () => {
        await checked(await readyPage(browser(), { answers: { folder_contents: answer } }), async (driver, page) => {
          await page.click('#contents-open');
          await page.waitForFunction((s) => document.getElementById('contents-summary').textContent === s, summary);
          assert.equal(await page.isVisible('#contents-scroll'), listShown);
          assert.equal(await page.isVisible('#contents-totals'), listShown);
        });
      });
    }
    await t.test('a language switch redraws the rows', async () => {
      await checked(await readyPage(browser(), { answers: { folder_contents: folder(3) } }), async (driver, page) => {
        await page.click('#contents-open');
        await page.waitForSelector('#contents-list li');
        assert.match((await rows(page))[0].text, /Jan 1, 2020 – Jan 21, 2020 24 items$/);
        await page.evaluate(() => window.brindloParts.page.chooseLanguage('ja'));
        await page.waitForFunction(() => document.getElementById('contents-title').textContent === 'フォルダーの中身');
        assert.match((await rows(page))[0].text, /2020\/01\/01～2020\/01\/21 24 件$/);
      });
    });
  });

test('Check folder from the view: its report, then the view reads the folder again', { timeout: 30000 }, async () => {
  await checked(await readyPage(browser(), { answers: { folder_contents: folder(3) } }), async (driver, page) => {
    await page.click('#contents-open');
    await page.waitForSelector('#contents-list li');
    await page.click('#check-folder');
    await driver.waitForCall('check_folder');
    assert.equal(await page.isVisible('#check-dialog'), true);
    await driver.run(`onFolderCheckDone(${JSON.stringify({
      listed: true, library_items: 72, items_in_folder: 48, missing: new Array(24).fill('x'), damaged: ['Trip_2_of_3_Brindlo.zip'],
    })}, "", null)`);
    assert.deepEqual(await page.locator('#check-report li').allInnerTexts(), [
      '48 of the library\'s 72 items are in this folder; 24 are not.',
      'Damaged archives: Trip_2_of_3_Brindlo.zip',
    ]);
    await driver.answer('folder_contents', { ...folder(3), in_folder: 48 });
    await page.click('#check-close');
    await driver.waitForCall('folder_contents', 2);
    assert.equal(await page.isVisible('#contents-dialog'), true, 'the view is still there under the check');
    await page.waitForFunction(() => document.getElementById('contents-summary').textContent.startsWith('48 of'));
  });
});
