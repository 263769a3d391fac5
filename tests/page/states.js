'use strict';
// The page's main states, shared by the screenshot script and the
// accessibility checks. Each opens a fresh page in the given language.

const { openPage, GOPRO_SIGN_IN, ACCOUNT, UPDATES, said } = require('./harness');

const STATUS_RUNNING = {
  FOUND_STATUS: 'Found 240 new files. Will download 8 zips.',
  ZIP_NAME_STATUS: 'Iceland_2024_4_of_8_Brindlo.zip',
  ATTEMPT_STATUS: 'Downloading... (Attempt 1/3)',
};

const MB = 1048576;
// What preview_download answers: the next run before Start, the running run's plan during one.
const NEXT_RUN = {
  running: false, listed: true, last_number: 4, items: 240, bytes: 14.6 * 1024 * MB, estimated_bytes: 0, archives: 8,
  first_number: 5, earliest: '2024-06-01', latest: '2024-06-21', library_items: 360, in_folder: 120, recorded: true,
};
const RUN_PLAN = { running: true, items: 240, bytes: 15292 * MB, estimated_bytes: 14985.6 * MB, archives: 8, first_number: 1 };

// What folder_contents answers: a folder of two runs' archives, one of them damaged.
function folderContents(listed = true) {
  const archives = [];
  const day = (n) => new Date(Date.UTC(2024, 5, 1) + n * 86400000).toISOString().slice(0, 10);
  for (let i = 1; i <= 40; i++) {
    const base = i <= 8 ? 'Iceland_2024' : 'Everyday';
    const n = i <= 8 ? i : i - 8;
    archives.push({ name: `${base}_${n}_of_${i <= 8 ? 8 : 32}_Brindlo.zip`, items: i === 40 ? 7 : 30,
      bytes: (1800 + (i * 37) % 200) * MB, earliest: listed ? day(i * 3) : null, latest: listed ? day(i * 3 + 2) : null,
      damaged: false });
  }
  Object.assign(archives[11], { items: 0, earliest: null, latest: null, damaged: true });
  return { archives, archive_bytes: archives.reduce((sum, a) => sum + a.bytes, 0), listed,
    ...(listed ? { library_items: 1297, in_folder: 1147 } : {}) };
}

async function openContents(d) {
  await d.page.click('#contents-open');
  await d.page.waitForFunction(() => !document.getElementById('contents-summary').textContent.endsWith('…'));
}

// Starts the run from the page and waits until it has asked for the run's plan.
async function startRun(d) {
  const before = (await d.calls('preview_download')).length;
  await d.page.click('#start');
  await d.page.waitForSelector('#run-card:not([hidden])');
  await d.waitForCall('preview_download', before + 1);
}

// Each state starts from a fresh page; `settings` overrides what load_app_settings gives.
const STATES = [
  ['01-welcome-tour', { setup: false }, async () => {}],
  ['02-tour-gopro', { setup: false }, async (d) => { await d.page.click('#tour-next'); }],
  ['03-sign-in', {}, async (d) => { await d.run('showAuthModal()'); }],
  ['04-sign-up', {}, async (d) => {
    await d.run('showAuthModal()');
    await d.page.click('[data-goto="signup"]');
  }],
  ['05-not-connected', { connected: false }, async () => {}],
  ['06-ready', { answers: { preview_download: NEXT_RUN } }, async (d) => {
    await d.page.fill('#base-name', 'Iceland 2024');
    await d.page.selectOption('#date-filter', 'custom');
    await d.page.fill('#date-from', '2024-06-01');
    await d.page.fill('#date-to', '2024-06-21');
    await d.page.waitForSelector('#plan:not([hidden])');
    // The last answer, for the dates as typed, leaves out the span.
    await d.page.waitForSelector('#plan-dates', { state: 'hidden' });
  }],
  ['07-form-errors', {}, async (d) => {
    await d.page.fill('#per-page', '0');
    await d.page.selectOption('#date-filter', 'custom');
    await d.page.fill('#date-from', '2024-06-21');
    await d.page.fill('#date-to', '2024-06-01');
    await d.page.click('#start');
  }],
  ['08-downloading', { answers: { preview_download: RUN_PLAN } }, async (d) => {
    await d.page.fill('#base-name', 'Iceland 2024');
    await d.page.evaluate(() => { window.__now = 0; performance.now = () => window.__now; });
    await startRun(d);
    await d.setStatus(STATUS_RUNNING);
    for (const n of [1, 2, 3]) await d.run(`updateProgressBar(100, "1873.20", "1873.20", "58.21"); dropBone(${n})`);
    for (let i = 0; i <= 12; i++) {
      await d.run(`window.__now = ${i * 1000}; updateProgressBar(${(i * 4.1).toFixed(1)}, "${(i * 61.4).toFixed(2)}", "1873.20", "58.21")`);
    }
    await d.page.waitForFunction(() => document.getElementById('status-found').textContent.includes('240'));
  }],
  ['09-finished', { answers: { preview_download: RUN_PLAN } }, async (d) => {
    await d.page.evaluate(() => { window.__now = 0; performance.now = () => window.__now; });
    await startRun(d);
    for (let n = 1; n <= 8; n++) {
      await d.run(`window.__now = ${n * 32000}; updateProgressBar(100, "1911.50", "1873.20", "58.21"); dropBone(${n})`);
    }
    // After the run, the folder's count of the library.
    await d.answer('preview_download', { running: false, listed: true, library_items: 360, in_folder: 270, items: 90 });
    await d.setStatus({ ...STATUS_RUNNING, ZIP_NAME_STATUS: 'Iceland_2024_8_of_8_Brindlo.zip',
      ATTEMPT_STATUS: 'All 8 zips downloaded successfully!' });
    await d.page.waitForSelector('#outcome-library:not([hidden])');
  }],
  ['10-stopped', { answers: { preview_download: RUN_PLAN } }, async (d) => {
    await d.page.evaluate(() => { window.__now = 0; performance.now = () => window.__now; });
    await startRun(d);
    for (let n = 1; n <= 2; n++) {
      await d.run(`window.__now = ${n * 32000}; updateProgressBar(100, "1902.10", "1873.20", "58.21"); dropBone(${n})`);
    }
    await d.setStatus({ ...STATUS_RUNNING, ZIP_NAME_STATUS: 'Iceland_2024_3_of_8_Brindlo.zip',
      ATTEMPT_STATUS: 'Download failed for zip 3. Stopping.' });
    await d.page.waitForSelector('#outcome:not([hidden])');
  }],
  ['11-paste-cookie', { connected: false }, async (d) => { await d.page.click('#gopro-paste'); }],
  ['12-update', {}, async (d) => {
    await d.run(`onUpdateCheckComplete(${JSON.stringify({
      available: true, current_version: '1.0.0', latest_version: '1.1.0', download_url: 'https://example.test/Brindlo_Setup.exe',
      release_notes: '• Faster archive downloads\n• Resume is smarter after a cancel\n• New: pick a date range',
      download_size_mb: 42.5, update_required: false,
    })})`);
  }],
  ['13-preferences', {}, async (d) => { await d.page.click('#prefs-button'); }],
  ['14-error', {}, async (d) => {
    await d.run(`showErrorOverlay("Session Expired", "Re-authenticating with saved credentials...", ${said('Session Expired')}, ${said('Re-authenticating with saved credentials...')})`);
  }],
  ['15-folder-refused', { answers: { folder_access: { state: 'unwritable', free_bytes: 0 } } }, async (d) => {
    await d.page.click('#folder-choose');
    await d.page.waitForSelector('#folder-error:not([hidden])');
  }],
  ['16-listing', {}, async (d) => {
    await d.page.evaluate(() => {
      const bridge = window.brindlo;
      const call = bridge.call;
      bridge.call = (name, ...args) => (name === 'refresh_media_list' ? new Promise(() => {}) : call(name, ...args));
    });
    await d.setStatus({ FOUND_STATUS: 'Scanning for files... (Page 3 checked)' });
    await d.page.click('#refresh-media');
    await d.page.waitForFunction(() => /3/.test(document.getElementById('listing-text').textContent));
  }],
  ['17-no-file-manager', { answers: { open_download_folder: false, folder_access: { state: 'writable', free_bytes: 1 } } },
    async (d) => {
      await d.page.click('#folder-open');
      await d.page.waitForSelector('#folder-path-dialog[open]');
    }],
  ['18-first-start', { setup: false, answers: { get_system_language: 'ja' } }, async (d) => {
    await d.run('showAuthModal()');
  }],
  ['19-in-this-folder', { answers: { folder_contents: folderContents() } }, async (d) => {
    await openContents(d);
    await d.page.evaluate(() => { document.getElementById('contents-scroll').scrollTop = 8 * 44; });
    await d.page.waitForFunction(() => document.querySelector('#contents-list li[aria-posinset="12"]'));
  }],
  ['20-folder-check', { answers: { folder_contents: folderContents() } }, async (d) => {
    await openContents(d);
    await d.page.click('#check-folder');
    await d.run(`onFolderCheckDone(${JSON.stringify({
      listed: true, library_items: 1297, items_in_folder: 1147, missing: new Array(150).fill('x'),
      damaged: ['Everyday_4_of_32_Brindlo.zip'], held_twice: ['a', 'b'], twice_bytes: 96 * MB,
    })}, "", null)`);
  }],
];

// Every dialog in each of its views, for the checks that must see them all.
const tourStep = (n) => async (d) => { for (let i = 0; i < n; i++) await d.page.click('#tour-next'); };
const DIALOGS = [
  ...[0, 1, 2, 3, 4].map((n) => [`tour-step-${n + 1}`, { setup: false }, tourStep(n)]),
  ['account-sign-in', {}, async (d) => { await d.run('showAuthModal()'); }],
  ['account-sign-up', {}, async (d) => { await d.run('showAuthModal()'); await d.page.click('[data-goto="signup"]'); }],
  ['account-code', {}, async (d) => { await d.run('showAuthModal(); showEmailVerificationStep("sam@example.com")'); }],
  ['account-forgot', {}, async (d) => { await d.run('showAuthModal()'); await d.page.click('[data-goto="forgot"]'); }],
  ['account-signed-in', {}, async (d) => { await d.page.click('#account-button'); }],
  ['preferences', {}, async (d) => { await d.page.click('#prefs-button'); }],
  ['paste-cookie', { connected: false }, async (d) => { await d.page.click('#gopro-paste'); }],
  ['paste-cookie-refused', { connected: false }, async (d) => {
    await d.page.click('#gopro-paste');
    const text = 'Invalid Cookie: The clipboard does not contain a valid GoPro cookie.';
    await d.run(`showAuthError(${JSON.stringify(text)}, false, ${said(text)})`);
  }],
  ['gopro-credentials', { connected: false }, async (d) => { await d.page.click('#gopro-creds'); }],
  ['quit', {}, async (d) => { await d.run('onCloseRequested(true)'); }],
  ['auth-required', {}, async (d) => { await d.run('showAuthRequiredDialog()'); }],
  ['error', {}, async (d) => {
    const title = 'Choose Another Folder';
    const text = "Brindlo can't write to /media/me/Big Disk/A rather long folder name/GoPro. Choose another folder.";
    await d.run(`showErrorOverlay(${JSON.stringify(title)}, ${JSON.stringify(text)}, ${said(title)}, ${said(text)})`);
  }],
  ['in-this-folder-no-list', { answers: { folder_contents: folderContents(false) } }, openContents],
  ['in-this-folder-empty', { answers: { folder_contents: { archives: [], archive_bytes: 0, listed: false } } },
    openContents],
  ['check-running', {}, async (d) => {
    await d.page.click('#contents-open');
    await d.page.click('#check-folder');
    await d.run('onFolderCheckProgress(42, "Everyday_3_of_32_Brindlo.zip")');
  }],
  ['update-optional', {}, async (d) => {
    await d.run(`onUpdateCheckComplete(${JSON.stringify({
      available: true, current_version: '1.0.0', latest_version: '1.1.0', download_url: 'https://example.test/Brindlo_Setup.exe',
      release_notes: '• Faster', download_size_mb: 42.5, update_required: false,
    })})`);
  }],
  ['update-required', {}, async (d) => {
    await d.run(`onUpdateCheckComplete(${JSON.stringify({
      available: true, current_version: '1.0.0', latest_version: '2.0.0', download_url: 'https://example.test/Brindlo_Setup.exe',
      release_notes: '• Needed', download_size_mb: 42.5, update_required: true,
    })})`);
  }],
];

async function openState(browser, [, options, act], lang = 'en', colorScheme = 'light') {
  const settings = { setup_complete: options.setup !== false, language: lang,
    downloadPath: '/home/me/Downloads/Brindlo Media' };
  // The whole page, with the features whose operations other parts of the
  // program bring.
  const driver = await openPage(browser, {
    settings, answers: { get_saved_gopro_email: 'sam@example.com', ...options.answers },
    extra: [...GOPRO_SIGN_IN, ...ACCOUNT, ...UPDATES],
    colorScheme,
  });
  await driver.started();
  if (options.connected !== false) {
    await driver.run('onAuthSuccess()');
    await driver.run('updateUserStatus({"email": "sam@example.com"})');
  }
  await act(driver);
  await driver.page.evaluate(() => document.getElementById('toast').classList.remove('shown'));
  await driver.page.mouse.move(1, 1);
  return driver;
}

module.exports = { STATES, DIALOGS, openState };
