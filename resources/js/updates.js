'use strict';
// Program updates: the dialog, the download of the installer and the check
// from the preferences.
(function (parts) {
  const { $, can, call, quiet, plain, text, show, say, busy, openDialog, closeDialog, whenFree, numberFormat } = parts.core;
  const { i18n, progress } = parts;
  const { t } = i18n;

  // The program stays silent when no version feed is set up.
  const MANUAL_CHECK_MS = 15000;

  const update = { info: null, downloading: false, failed: false, refused: false, installer: '', manualDone: null };
  // Failures that no retry mends: the installer itself was refused.
  const REFUSALS = ['service.installFailed', 'service.updateUnsigned'];
  let manualTimer = null;

  function render() {
    const updatable = can('check_for_updates');
    show($('check-updates'), updatable);
    if (!updatable) $('update-note').textContent = t('prefs.noSelfUpdate');
    const info = update.info;
    if (!info) return;
    const required = info.update_required === true;
    $('update-title').textContent = t(required ? 'update.requiredTitle' : 'update.title');
    const size = Number(info.download_size_mb);
    const versions = t('update.versions', { latest: text(String(info.latest_version ?? '')), current: String(info.current_version ?? '') });
    $('update-versions').textContent = size > 0 ? parts.i18n.join([versions, t('update.size', { size: numberFormat(1).format(size) })]) : versions;
    show($('update-required'), required);
    $('update-notes').textContent = text(info.release_notes) || t('update.noNotes');
    // A required update whose installer was refused cannot be had: the user
    // goes on with this version.
    const closable = !required || update.refused;
    show($('update-later'), closable);
    show($('update-close'), closable);
    $('update-download').textContent = t(update.failed ? 'update.retry' : 'update.download');
    show($('update-download'), !update.installer && can('download_update'));
    $('update-download').disabled = update.downloading;
    show($('update-install'), Boolean(update.installer) && can('install_update'));
  }

  function open(info) {
    Object.assign(update, { info, installer: '', failed: false, refused: false, downloading: false });
    show($('update-progress'), false);
    say($('update-error'), '');
    render();
    const showDialog = () => openDialog($('update-dialog'), $('update-download'));
    if (info.update_required === true) showDialog();
    // On a first start an optional update waits until the tour is done.
    else parts.tour.whenDone(() => whenFree(showDialog));
  }

  function setProgress(percent, message) {
    const p = progress.clampPercent(percent);
    $('update-bar-fill').style.width = `${p}%`;
    $('update-bar').setAttribute('aria-valuenow', String(Math.floor(p)));
    $('update-status').textContent = message;
  }

  function download() {
    const url = text(update.info && update.info.download_url);
    say($('update-error'), '');
    if (!url) {
      say($('update-error'), t('update.noUrl'));
      return;
    }
    update.downloading = true;
    update.failed = false;
    show($('update-progress'), true);
    setProgress(0, t('service.updateStarting'));
    render();
    call('download_update', url).catch((failure) => callbacks.onUpdateDownloadError(failure.message));
  }

  function install() {
    if (!update.installer) return;
    busy($('update-install'), true);
    $('update-status').textContent = t('update.installing');
    call('install_update', update.installer).catch((failure) => callbacks.onUpdateDownloadError(failure.message));
  }

  function checkNow() {
    $('update-note').textContent = t('prefs.checking');
    busy($('check-updates'), true);
    const done = (message) => {
      clearTimeout(manualTimer);
      update.manualDone = null;
      busy($('check-updates'), false);
      $('update-note').textContent = message;
    };
    update.manualDone = done;
    manualTimer = setTimeout(() => done(t('prefs.noAnswer')), MANUAL_CHECK_MS);
    call('check_for_updates', true).catch(() => done(t('prefs.checkFailed')));
  }

  // The quiet check at start-up.
  function checkAtStart() {
    if (can('check_for_updates')) quiet('check_for_updates', false);
  }

  const callbacks = {
    onUpdateCheckComplete(info) {
      const data = plain(info);
      const manual = update.manualDone;
      if (data.available === true) {
        if (manual) {
          manual('');
          closeDialog($('prefs-dialog'));
        }
        open(data);
      } else if (manual) {
        manual(t(data.error ? 'prefs.checkFailed' : 'prefs.upToDate'));
      }
    },
    onUpdateDownloadProgress(percent, message, said) {
      show($('update-progress'), true);
      setProgress(percent, i18n.service(message, said));
    },
    onUpdateDownloadComplete(installerPath) {
      update.installer = text(installerPath);
      update.downloading = false;
      setProgress(100, t('update.ready'));
      render();
      if ($('update-dialog').open) $('update-install').focus();
    },
    onUpdateDownloadError(message, said) {
      const known = said && said.key;
      update.downloading = false;
      update.failed = true;
      if (REFUSALS.includes(known)) update.refused = true;
      update.installer = '';
      busy($('update-install'), false);
      say($('update-error'), i18n.service(message, said));
      render();
    },
  };

  function wire() {
    $('update-dialog').addEventListener('cancel', (event) => {
      if (update.info && update.info.update_required === true && !update.refused) event.preventDefault();
    });
    $('check-updates').addEventListener('click', checkNow);
    $('update-download').addEventListener('click', download);
    $('update-install').addEventListener('click', install);
  }

  parts.updates = { wire, render, callbacks, checkAtStart };
})(window.brindloParts = window.brindloParts || {});
