'use strict';
// The page's wiring and the callbacks the program runs in it. Each concern
// lives in its own file under js/; `window.brindlo` is put in place by the
// program before any of them runs.

// Plain globals the program (and tests) may read or replace.
window.isTourActive = false;
window.onTestCallback = window.onTestCallback || function onTestCallback() {};

(function (parts) {
  const { $, can, call, quiet, closeDialog, openDialog, dialogs, onDialogClosed, showError, state } = parts.core;
  const { i18n, languages, settings, run, plan, check, contents, gopro, account, updates, schedule, tour } = parts;
  const { t } = i18n;

  const READY_POLL_MS = 50;
  const GOPRO_SITE = 'https://gopro.com/';

  // Controls and the operation each needs; without it they stay out of sight.
  const NEEDS = [
    ['gopro-login', 'login_gopro_native'],
    ['gopro-remember-label', 'login_gopro_native'],
    ['auth-required-login', 'login_gopro_native'],
    ['gopro-paste', 'get_clipboard_cookie'],
    ['auth-required-paste', 'get_clipboard_cookie'],
    ['gopro-creds', 'save_gopro_creds'],
    ['gopro-saved', 'get_saved_gopro_email'],
    ['paste-site', 'open_url'],
    ['account-button', 'login'],
    ['folder-choose', 'choose_folder'],
    ['folder-open', 'open_download_folder'],
    ['run-open', 'open_download_folder'],
    ['refresh-media', 'refresh_media_list'],
    ['contents-open', 'folder_contents'],
    ['check-folder', 'check_folder'],
    ['cancel', 'cancel_download'],
  ];

  function markUnavailable() {
    for (const [id, operation] of NEEDS) {
      const on = can(operation);
      $(id).classList.toggle('unavailable', !on);
      if (!on) $(id).setAttribute('disabled', '');
    }
  }

  function renderAll() {
    const focused = document.activeElement && document.activeElement.id;
    i18n.apply(document);
    languages.renderPickers();
    settings.renderPreview();
    settings.renderDateFields();
    gopro.renderAll();
    account.render();
    run.renderAll();
    plan.render();
    contents.render();
    updates.render();
    schedule.render();
    $('update-current').textContent = state.version ? t('prefs.current', { version: state.version }) : '';
    $('worker-host').textContent = state.workerHost ? t('prefs.service', { host: state.workerHost }) : '';
    tour.render(false);
    if (focused && $(focused) && document.activeElement !== $(focused)) $(focused).focus();
  }

  async function chooseLanguage(code) {
    await languages.setLanguage(code, renderAll);
    settings.saveNow();
  }

  // The run's percentage before the window's title; null puts the title back.
  let titleShown;
  function titleProgress(percent) {
    const value = Number.isFinite(percent) ? Math.max(0, Math.min(100, Math.floor(percent))) : null;
    if (value === titleShown || !can('show_title_progress')) return;
    titleShown = value;
    quiet('show_title_progress', value);
  }

  parts.page = { renderAll, chooseLanguage, titleProgress, GOPRO_SITE };

  async function onLoadSettings() {
    await settings.load();
    let complete = state.settings.setup_complete === true;
    if (!complete && can('is_setup_complete')) complete = (await call('is_setup_complete').catch(() => false)) === true;
    if (complete) {
      state.settings.setup_complete = true;
      tour.release();
    } else {
      parts.core.whenFree(tour.start);
    }
    // For whoever drives the page from outside: the settings are in.
    document.documentElement.dataset.settings = 'loaded';
  }

  // ---- callbacks the program runs ---------------------------------------------

  Object.assign(window, account.callbacks, updates.callbacks, {
    updateProgressBar(percent, currentMb, totalMb, speedMb) {
      run.onProgress(percent, currentMb, totalMb, speedMb);
    },
    dropBone(archiveNumber) {
      run.onBone(archiveNumber);
    },
    // The opener ran but nothing could show the folder.
    onOpenFolderFailed(path) {
      settings.cannotOpen(String(path));
    },
    showMissingFiles(files) {
      run.onMissingFiles(files);
    },
    onFolderCheckProgress(percent) {
      check.onProgress(percent);
    },
    onFolderCheckDone(report, error, message) {
      check.onDone(report, error, message);
    },
    updateArchivesInFlight(archives) {
      run.onInFlight(archives);
    },
    loadSettings() {
      return onLoadSettings();
    },
    onAuthSuccess() {
      gopro.onConnected();
    },
    // A refused paste leaves the held sign-in as it was.
    showAuthError(message, tourActive, said) {
      gopro.onAuthError(message, tourActive, said);
    },
    onGoProLoginCancelled() {
      gopro.onCancelled();
    },
    onStoredPasswordRefused() {
      gopro.onPasswordRefused();
    },
    onGoProSubmitNeeded() {
      gopro.onSubmitNeeded();
    },
    // The window's close: the settings are saved first, and a running
    // download is stopped only when the user says so.
    async onCloseRequested(running) {
      await settings.saveNow();
      if (running === true) openDialog($('quit-dialog'), $('quit-keep'));
      else quiet('quit_app');
    },
    showErrorOverlay(title, message, titleSaid, messageSaid) {
      showError(i18n.service(title, titleSaid), i18n.service(message, messageSaid));
    },
    hideErrorOverlay() {
      closeDialog($('error-dialog'));
    },
    showAuthRequiredDialog() {
      state.goproConnected = false;
      gopro.render();
      if (run.phase === 'starting') run.backToSetup();
      const first = ['auth-required-login', 'auth-required-paste'].map($).find((b) => !b.disabled);
      openDialog($('auth-required-dialog'), first);
    },
  });

  // ---- wiring -------------------------------------------------------------------

  // Out of sight, out of motion: CSS animations pause and no new ones start.
  function followVisibility() {
    let background = false;
    const update = () => document.documentElement.classList.toggle('still', document.hidden || background);
    document.addEventListener('visibilitychange', update);
    window.addEventListener('blur', () => { background = true; update(); });
    window.addEventListener('focus', () => { background = false; update(); });
    update();
  }

  function wire() {
    markUnavailable();
    followVisibility();
    document.addEventListener('click', (event) => {
      const closer = event.target.closest('[data-close]');
      if (closer) closeDialog(closer.closest('dialog'));
    });
    for (const dialog of dialogs()) dialog.addEventListener('close', onDialogClosed);
    // Select-all belongs to fields; elsewhere it would select the whole window.
    document.addEventListener('keydown', (event) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'a'
        && !event.target.closest('input, textarea, [contenteditable]')) event.preventDefault();
    });
    $('prefs-button').addEventListener('click', () => {
      languages.renderPickers();
      languages.nameUnknown();
      schedule.refresh();
      openDialog($('prefs-dialog'), $('language'));
    });
    $('language').addEventListener('change', () => chooseLanguage($('language').value));
    $('account-language').addEventListener('change', () => chooseLanguage($('account-language').value));
    $('replay-tour').addEventListener('click', () => { closeDialog($('prefs-dialog')); tour.start(); });
    $('quit-stop').addEventListener('click', () => { closeDialog($('quit-dialog')); quiet('quit_app'); });
    $('quit-keep').addEventListener('click', () => closeDialog($('quit-dialog')));
    for (const part of [settings, run, plan, check, contents, gopro, account, updates, schedule, tour, parts.tips]) part.wire();
  }

  async function showVersion() {
    try {
      state.version = String(await call('get_app_version'));
      $('app-version').textContent = state.version;
    } catch {
      $('app-version').textContent = '';
    }
  }

  async function showWorkerHost() {
    try {
      state.workerHost = new URL(String(await call('get_worker_url'))).host;
    } catch {
      state.workerHost = '';
    }
    renderAll();
  }

  function whenReady() {
    return new Promise((resolve) => {
      const check = () => {
        if (window.brindlo && window.brindlo.isReady === true) resolve();
        else setTimeout(check, READY_POLL_MS);
      };
      check();
    });
  }

  // One frame of the window first: the bridge's answers and the page's
  // first drawing then no longer hold up the window's first paint.
  // A window out of sight draws no frames, so a short wait stands in.
  const FIRST_FRAME_MS = 100;
  const firstFrame = () => new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, FIRST_FRAME_MS);
  });

  async function boot() {
    wire();
    await firstFrame();
    renderAll();
    // The page shows at once; its texts follow in the fewest round trips:
    // English and the settings side by side, then the saved language.
    await Promise.all([showVersion(), languages.showEnglish(renderAll), settings.load(), languages.loadLanguages(),
      showWorkerHost()]);
    run.greet();
    gopro.refreshSavedEmail();
    updates.checkAtStart();
    if (!can('js_is_ready')) {
      // Without the start-up sequence the page loads its settings itself.
      await onLoadSettings();
      return;
    }
    await whenReady();
    // loadSettings comes once, from the sequence itself: a refused call does
    // not load the settings a second time.
    try {
      await call('js_is_ready');
    } catch (failure) {
      console.warn(`js_is_ready failed: ${failure && failure.message}`);
    }
    // The start-up is over: nothing more of it follows (tests wait for this).
    document.documentElement.dataset.started = 'true';
  }

  boot();
})(window.brindloParts);
