'use strict';
// Opens the page in headless Chromium with a stand-in for the program's
// bridge: it records every call and answers from a small table.

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const RESOURCES = path.join(ROOT, 'resources');
const PAGE_URL = pathToFileURL(path.join(RESOURCES, 'gui.html')).href;
const LOCALE_DIR = path.join(RESOURCES, 'locales');

const OPERATIONS = [
  'js_is_ready', 'login', 'signup', 'verify_email', 'resend_verification', 'forgot_password', 'logout',
  'load_app_settings', 'save_app_settings', 'is_setup_complete', 'get_available_languages', 'load_locale',
  'get_clipboard_cookie', 'login_gopro_native', 'save_gopro_creds', 'get_saved_gopro_email',
  'start_download', 'start_download_unauthenticated', 'cancel_download', 'refresh_media_list',
  'get_latest_updates', 'update_status', 'drop_bone', 'choose_folder', 'open_download_folder', 'open_url',
  'get_worker_url', 'get_app_version', 'check_for_updates', 'download_update', 'install_update', 'quit_app',
];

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
function installMock({ operations, locales, answers, missing, ready, settings }) {
  const mock = {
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
    status: { FOUND_STATUS: '...', ZIP_NAME_STATUS: '...', ATTEMPT_STATUS: '...' },
    // What start_download does: 'start' resets the record as the program does.
    startBehaviour: 'start',
    named(name) { return this.calls.filter((c) => c.name === name).map((c) => c.args); },
  };
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function answer(name, args) {
    if (name === 'load_locale') return copy(locales[args[0]] || {});
    if (name === 'update_status') { mock.status[args[0]] = args[1]; return null; }
    if (name === 'get_latest_updates') return { status: copy(mock.status) };
    if (name === 'start_download' && mock.startBehaviour === 'start') {
      for (const key of Object.keys(mock.status)) mock.status[key] = '...';
      return null;
    }
    const value = mock.answers[name];
    if (value && typeof value === 'object' && value.reject) throw new Error(value.reject);
    return value === undefined ? null : copy(value);
  }

  function call(name, ...args) {
    mock.calls.push({ name, args: copy(args) });
    if (!operations.includes(name) || mock.missing.has(name)) {
      return Promise.reject(new Error(`unknown operation: ${name}`));
    }
    try {
      return Promise.resolve(answer(name, args));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  const bridge = { isReady: false, call };
  for (const name of operations) bridge[name] = (...args) => call(name, ...args);
  Object.defineProperty(window, 'brindlo', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__mock', { value: mock });
  if (ready) setTimeout(() => { bridge.isReady = true; }, 20);
}

const SETTINGS = { setup_complete: true, language: 'en', downloadPath: '/home/me/Downloads/Brindlo Media' };

async function openPage(browser, {
  answers = {}, missing = [], ready = true, settings = SETTINGS, reducedMotion = 'no-preference', locale = 'en-US',
  waitForTexts = true, locales = readLocales(),
} = {}) {
  const context = await browser.newContext({ viewport: { width: 550, height: 800 }, reducedMotion, locale });
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  // Console errors include what the Content-Security-Policy blocked.
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  await page.addInitScript(installMock, {
    operations: OPERATIONS, locales, answers, missing, ready, settings,
  });
  await page.goto(PAGE_URL);
  if (waitForTexts) {
    await page.waitForFunction(() => !document.documentElement.classList.contains('i18n-pending'));
  }
  return new PageDriver(page, context, errors);
}

class PageDriver {
  constructor(page, context, errors) {
    this.page = page;
    this.context = context;
    this.errors = errors;
  }

  close() { return this.context.close(); }

  // Calls one operation's recorded argument lists.
  calls(name) { return this.page.evaluate((n) => window.__mock.named(n), name); }

  allCalls() { return this.page.evaluate(() => window.__mock.calls); }

  forget() { return this.page.evaluate(() => { window.__mock.calls.length = 0; }); }

  answer(name, value) {
    return this.page.evaluate(([n, v]) => { window.__mock.answers[n] = v; }, [name, value]);
  }

  setStatus(status) {
    return this.page.evaluate((s) => Object.assign(window.__mock.status, s), status);
  }

  // Runs a callback the way the program does: one line of script.
  run(script) { return this.page.evaluate(script); }

  // Waits until the named operation has been called `count` times.
  async waitForCall(name, count = 1, timeout = 5000) {
    await this.page.waitForFunction(([n, c]) => window.__mock.named(n).length >= c, [name, count], { timeout });
    return this.calls(name);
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
  await driver.waitForCall('js_is_ready');
  await driver.run('loadSettings()');
  if (options.connected !== false) await driver.run('onAuthSuccess()');
  await driver.forget();
  return driver;
}

module.exports = { launch, openPage, readyPage, readLocales, OPERATIONS, PAGE_URL, RESOURCES, ROOT, SETTINGS };
