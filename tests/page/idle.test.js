'use strict';
// An idle page is still: motion only for an event, and none at all while
// the window is out of sight.

const test = require('node:test');
const assert = require('node:assert/strict');
const { sharedBrowser, openPage, readyPage } = require('./harness');

const browser = sharedBrowser();

const running = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);

// Waits (bounded) until nothing moves; false if something still does.
async function settles(page, ms = 3000) {
  try {
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'), null,
      { timeout: ms, polling: 100 });
    return true;
  } catch {
    return false;
  }
}

test('at rest nothing moves, with or without the tour', { timeout: 40000 }, async (t) => {
  for (const setup of [true, false]) {
    await t.test(setup ? 'main view' : 'tour open', async () => {
      const driver = await openPage(browser(), { settings: { setup_complete: setup, language: 'en' } });
      try {
        await driver.started();
        if (!setup) await driver.page.waitForSelector('#tour-dialog[open]');
        assert.equal(await settles(driver.page), true, 'the greeting ends');
        // And it stays still.
        await driver.page.waitForTimeout(1000);
        assert.equal(await running(driver.page), 0);
      } finally {
        await driver.close();
      }
    });
  }
});

test('a bone moves Brindlo, then he is still again', { timeout: 20000 }, async () => {
  const driver = await readyPage(browser());
  try {
    await settles(driver.page);
    await driver.run('dropBone(1)');
    assert.ok(await running(driver.page) > 0);
    assert.equal(await settles(driver.page), true);
  } finally {
    await driver.close();
  }
});

test('out of sight or in the background, nothing moves', { timeout: 20000 }, async (t) => {
  for (const [name, leave, back] of [
    ['blur', () => window.dispatchEvent(new Event('blur')), () => window.dispatchEvent(new Event('focus'))],
    ['hidden', () => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, () => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    }],
  ]) {
    await t.test(name, async () => {
      const driver = await readyPage(browser());
      try {
        const page = driver.page;
        await settles(page);
        await page.evaluate(leave);
        // A CSS animation that would run (the wag of a cheer) stays paused,
        // and a new bone falls without motion.
        await page.evaluate(() => document.getElementById('dog').classList.add('happy'));
        await driver.run('dropBone(1)');
        assert.equal(await running(page), 0);
        await page.evaluate(back);
        assert.ok(await running(page) > 0, 'motion comes back with the window');
      } finally {
        await driver.close();
      }
    });
  }
});
