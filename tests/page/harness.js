'use strict';
// Opens the page in headless Chromium with a stand-in for the program's
// bridge: it records every call and answers from a small table.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const test = require('node:test');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const RESOURCES = path.join(ROOT, 'resources');
const PAGE_URL = pathToFileURL(path.join(RESOURCES, 'gui.html')).href;
const LOCALE_DIR = path.join(RESOURCES, 'locales');

// The program's own operation table, as the build lists it. Tests of a
// feature whose operations the program does not offer yet name them in
// `extra`; nothing else is offered.
function realOperations() {
  const file = process.env.BRINDLO_OPERATIONS || path.join(ROOT, 'build', 'test', 'tests', 'page_operations.json');
  if (!fs.existsSync(file)) {
    throw new Error(`no operation list at ${file}: build the page_operations target, or set BRINDLO_OPERATIONS`);
  }
  const names = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (!Array.isArray(names) || !names.length) throw new Error(`${file} lists no operations`);
  return names;
}
const OPERATIONS = realOperations();

// The program's message catalogue ({key, english}), as the build lists it.
function realMessages() {
  const file = process.env.BRINDLO_MESSAGES || path.join(ROOT, 'build', 'test', 'tests', 'page_messages.json');
  if (!fs.existsSync(file)) {
    throw new Error(`no message list at ${file}: build the page_messages target, or set BRINDLO_MESSAGES`);
  }
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}
const MESSAGES = realMessages();

// What the program sends beside an English text: its {key, params} by the
// catalogue, or null for a text that is in none (a server's own words).
// Tests write the English texts; this is the stand-in's half of the program.
function messageFor(english, catalogue = MESSAGES) {
  const text = String(english);
  for (const { key, english: template } of catalogue) {
    const names = [];
    const source = template.split(/(\{\w+\})/).map((piece) => {
      const place = /^\{(\w+)\}$/.exec(piece);
      if (!place) return piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      names.push(place[1]);
      return '([\\s\\S]*?)';
    }).join('');
    const match = new RegExp(`^${source}$`).exec(text);
    if (!match) continue;
    const params = {};
    names.forEach((name, i) => { params[name] = /^\d+$/.test(match[i + 1]) ? Number(match[i + 1]) : match[i + 1]; });
    return { key, params };
  }
  return null;
}

// The message argument of a callback, as script text.
function said(english) { return JSON.stringify(messageFor(english)); }

// The operations of the sign-in window, the account service and updates,
// for tests of those features.
const GOPRO_SIGN_IN = ['login_gopro_native', 'save_gopro_creds', 'get_saved_gopro_email'];
const ACCOUNT = ['js_is_ready', 'login', 'signup', 'verify_email', 'resend_verification', 'forgot_password', 'logout'];
const UPDATES = ['check_for_updates', 'download_update', 'install_update'];

function readLocales() {
  const locales = {};
  for (const name of fs.readdirSync(LOCALE_DIR).filter((n) => n.endsWith('.json')).sort()) {
    locales[name.slice(0, -'.json'.length)] = JSON.parse(fs.readFileSync(path.join(LOCALE_DIR, name), 'utf8'));
  }
  return locales;
}

function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('no Chromium on PATH');
}

function launch() {
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), headless: true, args, timeout: 30000 });
}

// Runs inside the page before its scripts, like the program's own bridge.
function installMock({ operations, locales, answers, missing, ready, settings, holdLocales, opened }) {
  const mock = {
    opened,
    calls: [],
    answers: {
      get_app_version: '1.2.3',
      load_app_settings: settings,
      is_setup_complete: settings.setup_complete === true,
      get_available_languages: Object.keys(locales),
      get_saved_gopro_email: '',
      get_worker_url: 'https://accounts.example.test/',
      choose_folder: '/media/me/Big Disk/GoPro',
      save_gopro_creds: true,
      ...answers,
    },
    missing: new Set(missing),
    // Calls the bridge refused as unknown: a page that relies on an operation
    // the program lacks.
    refused: [],
    status: { FOUND_STATUS: '...', ZIP_NAME_STATUS: '...', ATTEMPT_STATUS: '...' },
    messages: {}, // each status text's {key, params}, as the program sends them
    // What start_download does: 'start' resets the record as the program does.
    startBehaviour: 'start',
    named(name) { return this.calls.filter((c) => c.name === name).map((c) => c.args); },
  };
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  // With holdLocales, locales answer only once the test lets them.
  const held = [];
  mock.releaseLocales = () => { while (held.length) held.shift()(); };
  function answer(name, args) {
    if (name === 'load_locale') {
      const texts = copy(locales[args[0]] || {});
      return holdLocales ? new Promise((resolve) => held.push(() => resolve(texts))) : texts;
    }
    if (name === 'update_status') {
      mock.status[args[0]] = args[1];
      delete mock.messages[args[0]];
      return null;
    }
    if (name === 'get_latest_updates') return { status: copy(mock.status), messages: copy(mock.messages) };
    if (name === 'start_download' && mock.startBehaviour === 'start') {
      for (const key of Object.keys(mock.status)) mock.status[key] = '...';
      mock.messages = {};
      return null;
    }
    const value = mock.answers[name];
    if (value && typeof value === 'object' && value.reject) throw new Error(value.reject);
    return value === undefined ? null : copy(value);
  }

  function call(name, ...args) {
    mock.calls.push({ name, args: copy(args) });
    if (!operations.includes(name) || mock.missing.has(name)) {
      mock.refused.push(name);
      return Promise.reject(new Error(`unknown operation: ${name}`));
    }
    try {
      return Promise.resolve(answer(name, args));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  const bridge = { isReady: false, call };
  for (const name of operations.filter((n) => !mock.missing.has(n))) bridge[name] = (...args) => call(name, ...args);
  Object.defineProperty(window, 'brindlo', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__mock', { value: mock });
  if (ready) setTimeout(() => { bridge.isReady = true; }, 20);
}

const SETTINGS = { setup_complete: true, language: 'en', downloadPath: '/home/me/Downloads/Brindlo Media' };

// Tabs kept open between pages that ask nothing of their own of the
// context: a new context costs over a second of a busy machine's CPU, a new
// document in a used tab a third of that. Each page still starts from a new
// document with only its own stand-in.
const idleTabs = new WeakMap();
let opened = 0;

async function takeTab(browser) {
  const idle = idleTabs.get(browser) || [];
  idleTabs.set(browser, idle);
  if (idle.length) return idle.pop();
  const context = await browser.newContext({ viewport: { width: 550, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Page.enable');
  return { context, page, cdp, idle };
}

async function openPage(browser, {
  answers = {}, missing = [], extra = [], ready = true, settings = SETTINGS, reducedMotion = 'no-preference', locale = 'en-US', colorScheme = 'light',
  waitForTexts = true, locales = readLocales(), holdLocales = false, clock = false,
} = {}) {
  const mock = {
    operations: [...new Set([...OPERATIONS, ...extra])], locales, answers, missing, ready, settings, holdLocales,
    opened: ++opened,
  };
  // A clock or a locale of its own needs a context of its own.
  const tab = clock || locale !== 'en-US' ? null : await takeTab(browser);
  let context;
  let page;
  if (tab) {
    ({ context, page } = tab);
    await page.emulateMedia({ reducedMotion, colorScheme });
  } else {
    context = await browser.newContext({ viewport: { width: 550, height: 800 }, reducedMotion, locale, colorScheme });
    // With `clock`, the page's timers run on a clock a test can stop and move
    // (page.clock); it flows as usual until then.
    if (clock) await context.clock.install();
    page = await context.newPage();
  }
  // A bound on each step for a stuck page, not a speed check: a busy CI
  // machine can take seconds for what takes milliseconds here.
  page.setDefaultTimeout(15000);
  const errors = [];
  const onError = (error) => errors.push(error);
  // Console errors include what the Content-Security-Policy blocked.
  const onConsole = (message) => { if (message.type() === 'error') errors.push(message.text()); };
  page.on('pageerror', onError);
  page.on('console', onConsole);
  if (tab) {
    // This document's stand-in only: the script goes before it loads and is
    // taken off after.
    const { identifier } = await tab.cdp.send('Page.addScriptToEvaluateOnNewDocument',
      { source: `(${installMock})(${JSON.stringify(mock)})` });
    try {
      await page.goto(PAGE_URL);
    } finally {
      await tab.cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier });
    }
    // One stand-in, this page's: a script left from before would be first.
    assert.equal(await page.evaluate(() => window.__mock?.opened), mock.opened, 'the page has another page\'s stand-in');
  } else {
    await page.addInitScript(installMock, mock);
    await page.goto(PAGE_URL);
  }
  if (waitForTexts) {
    await page.waitForFunction(() => !document.documentElement.classList.contains('i18n-pending'));
  }
  let closed = false;
  const close = tab ? async () => {
    if (closed) return;
    closed = true;
    page.off('pageerror', onError);
    page.off('console', onConsole);
    // The document ends here, timers and all; the tab waits for the next page.
    await page.goto('about:blank');
    tab.idle.push(tab);
  } : () => context.close();
  return new PageDriver(page, context, errors, close);
}

class PageDriver {
  constructor(page, context, errors, close) {
    this.page = page;
    this.context = context;
    this.errors = errors;
    this.close = close;
  }

  // Calls one operation's recorded argument lists.
  calls(name) { return this.page.evaluate((n) => window.__mock.named(n), name); }

  allCalls() { return this.page.evaluate(() => window.__mock.calls); }

  forget() { return this.page.evaluate(() => { window.__mock.calls.length = 0; }); }

  answer(name, value) {
    return this.page.evaluate(([n, v]) => { window.__mock.answers[n] = v; }, [name, value]);
  }

  // Sets status texts as the program writes them: each English text with
  // the key its message has (none for a value such as an archive's name).
  setStatus(status) {
    const messages = {};
    for (const [key, text] of Object.entries(status)) messages[key] = key === 'ZIP_NAME_STATUS' ? null : messageFor(text);
    return this.page.evaluate(([s, m]) => {
      Object.assign(window.__mock.status, s);
      for (const [key, message] of Object.entries(m)) {
        if (message) window.__mock.messages[key] = message;
        else delete window.__mock.messages[key];
      }
    }, [status, messages]);
  }

  // Runs a callback the way the program does: one line of script.
  run(script) { return this.page.evaluate(script); }

  // Waits until the named operation has been called `count` times.
  async waitForCall(name, count = 1, timeout = 15000) {
    await this.page.waitForFunction(([n, c]) => window.__mock.named(n).length >= c, [name, count], { timeout });
    return this.calls(name);
  }

  refused() { return this.page.evaluate(() => window.__mock.refused); }

  // Start-up done: with the start-up sequence the program answers
  // js_is_ready by running loadSettings(); without it the page loads its
  // settings itself.
  async started() {
    const sequence = await this.page.evaluate(() => typeof window.brindlo.js_is_ready === 'function');
    if (sequence) {
      await this.waitForCall('js_is_ready');
      await this.run('loadSettings()');
    } else {
      await this.page.waitForFunction(() => document.documentElement.dataset.settings === 'loaded');
    }
  }

  text(selector) { return this.page.locator(selector).innerText(); }

  // The page's idea of a text, through its own lookup.
  t(key, params) {
    return this.page.evaluate(([k, p]) => window.brindloParts.i18n.t(k, p), [key, params]);
  }
}

// The page as the program leaves it after start-up: settings in and, unless
// told otherwise, a GoPro sign-in held.
async function readyPage(browser, options = {}) {
  const driver = await openPage(browser, options);
  await driver.started();
  if (options.connected !== false) await driver.run('onAuthSuccess()');
  await driver.forget();
  return driver;
}

// One browser for the tests of a file, open from the first to the last.
function sharedBrowser() {
  let browser;
  test.before(async () => { browser = await launch(); });
  test.after(() => browser?.close());
  return () => browser;
}

// Runs fn(driver, page) on an open page, then closes it; a script error on
// the page fails the case.
async function checked(driver, fn) {
  try {
    await fn(driver, driver.page);
    assert.deepEqual(driver.errors, []);
  } finally {
    await driver.close();
  }
}

module.exports = {
  launch, sharedBrowser, checked, openPage, readyPage, readLocales, OPERATIONS, GOPRO_SIGN_IN, ACCOUNT, UPDATES,
  PAGE_URL, RESOURCES, ROOT, SETTINGS, MESSAGES, messageFor, said,
};
