'use strict';
// The GoPro sign-in: the card, the sign-in window, a pasted cookie and the
// stored GoPro login.
(function (parts) {
  const { $, can, call, text, show, say, toast, busy, openDialog, closeDialog, state } = parts.core;
  const { i18n } = parts;
  const { t } = i18n;

  let actionsOpen = false;
  // What the waiting note says while a sign-in window is open.
  let waitingKey = 'gopro.waiting';

  function render() {
    const pill = $('gopro-state');
    pill.textContent = t(state.goproConnected ? 'gopro.connected' : 'gopro.notConnected');
    pill.className = `pill ${state.goproConnected ? 'pill-on' : 'pill-off'}`;
    $('gopro-hint').textContent = t(state.goproConnected ? 'gopro.hintConnected' : 'gopro.hint');
    const collapsed = state.goproConnected && !actionsOpen;
    show($('gopro-actions'), !collapsed);
    show($('gopro-again'), collapsed);
    show($('gopro-remember-label'), !collapsed);
    $('gopro-again').setAttribute('aria-expanded', String(!collapsed));
    const saved = state.savedGoProEmail ? t('gopro.saved', { email: state.savedGoProEmail }) : t('gopro.noSaved');
    $('gopro-saved').textContent = saved;
    $('gopro-saved').dataset.tip = saved;
    $('creds-saved').textContent = state.savedGoProEmail
      ? t('creds.current', { email: state.savedGoProEmail }) : t('creds.none');
    parts.run.renderBubble();
  }

  async function refreshSavedEmail() {
    if (!can('get_saved_gopro_email')) return;
    const email = await call('get_saved_gopro_email').catch(() => '');
    state.savedGoProEmail = text(email);
    render();
  }

  function showError(message) {
    say($('gopro-error'), message);
  }

  function login() {
    if (!can('login_gopro_native')) return;
    const remember = $('gopro-remember').checked;
    say($('gopro-error'), '');
    show($('gopro-change-creds'), false);
    say($('tour-error'), '');
    waitingKey = 'gopro.waiting';
    say($('gopro-waiting'), t(waitingKey));
    call('login_gopro_native', remember).catch((failure) => {
      say($('gopro-waiting'), '');
      showError(i18n.service(failure.message));
    });
  }

  function pasteCookie() {
    const dialog = $('paste-dialog');
    say(dialog.querySelector('[role=alert]'), '');
    busy($('paste-go'), true);
    call('get_clipboard_cookie').catch((failure) => {
      busy($('paste-go'), false);
      say(dialog.querySelector('[role=alert]'), i18n.service(failure.message));
    });
  }

  function openPasteDialog() {
    const dialog = $('paste-dialog');
    say(dialog.querySelector('[role=alert]'), '');
    busy($('paste-go'), false);
    openDialog(dialog, $('paste-go'));
  }

  function openCredsDialog() {
    const form = $('creds-form');
    form.reset();
    say(form.querySelector('[role=alert]'), '');
    $('creds-email').value = state.savedGoProEmail;
    render();
    openDialog($('creds-dialog'), $('creds-email'));
  }

  async function saveCreds(event) {
    event.preventDefault();
    const form = $('creds-form');
    const error = form.querySelector('[role=alert]');
    const email = $('creds-email').value.trim();
    const password = $('creds-password').value;
    say(error, '');
    if (!email || !password) {
      say(error, t('creds.missing'));
      (email ? $('creds-password') : $('creds-email')).focus();
      return;
    }
    const button = form.querySelector('[type=submit]');
    busy(button, true);
    let stored = false;
    try {
      stored = (await call('save_gopro_creds', email, password)) === true;
    } catch {
      stored = false;
    }
    busy(button, false);
    $('creds-password').value = '';
    if (stored) {
      // Done: the dialog goes and the main window says so.
      closeDialog($('creds-dialog'));
      toast(t('creds.stored'));
      await refreshSavedEmail();
    } else {
      say(error, t('creds.failed'));
    }
  }

  function onConnected() {
    state.goproConnected = true;
    actionsOpen = false;
    say($('gopro-waiting'), '');
    say($('gopro-error'), '');
    show($('gopro-change-creds'), false);
    say($('tour-error'), '');
    busy($('paste-go'), false);
    closeDialog($('paste-dialog'));
    closeDialog($('auth-required-dialog'));
    render();
    if (window.isTourActive) parts.tour.onConnected();
    else toast(t('gopro.connectedToast'));
  }

  // The sign-in ended without one: the waiting note goes and the reason shows
  // where the user is looking.
  function stopWaiting(shown, tourActive) {
    say($('gopro-waiting'), '');
    busy($('paste-go'), false);
    if ($('paste-dialog').open) say($('paste-dialog').querySelector('[role=alert]'), shown);
    if (tourActive === true && $('tour-dialog').open) say($('tour-error'), shown);
    else showError(shown);
  }

  function onAuthError(message, tourActive, said) {
    stopWaiting(i18n.service(message, said), tourActive);
  }

  // The user closed the sign-in window before signing in.
  function onCancelled() {
    stopWaiting(t('gopro.cancelled'), window.isTourActive === true);
  }

  // GoPro's page refused the stored password: the user may change it.
  function onPasswordRefused() {
    stopWaiting(t('gopro.passwordRefused'), window.isTourActive === true);
    show($('gopro-change-creds'), can('save_gopro_creds'));
  }

  // Filled in, but the page has no button Brindlo could find: the window
  // stays open for the user to press the site's own.
  function onSubmitNeeded() {
    waitingKey = 'gopro.pressSubmit';
    say($('gopro-waiting'), t(waitingKey));
  }

  function renderAll() {
    render();
    if ($('gopro-waiting').textContent) $('gopro-waiting').textContent = t(waitingKey);
  }

  function wire() {
    $('gopro-login').addEventListener('click', login);
    $('gopro-paste').addEventListener('click', openPasteDialog);
    $('paste-go').addEventListener('click', pasteCookie);
    $('paste-site').addEventListener('click', () => parts.core.quiet('open_url', parts.page.GOPRO_SITE));
    $('gopro-creds').addEventListener('click', openCredsDialog);
    $('gopro-change-creds').addEventListener('click', openCredsDialog);
    $('gopro-again').addEventListener('click', () => {
      actionsOpen = true;
      render();
      $('gopro-login').focus();
    });
    $('creds-form').addEventListener('submit', saveCreds);
    $('creds-dialog').addEventListener('close', parts.account.clearPasswords);
    $('auth-required-login').addEventListener('click', () => { closeDialog($('auth-required-dialog')); login(); });
    $('auth-required-paste').addEventListener('click', () => { closeDialog($('auth-required-dialog')); openPasteDialog(); });
  }

  parts.gopro = {
    wire, render, renderAll, refreshSavedEmail, login, openPasteDialog, onConnected, onAuthError, onCancelled,
    onPasswordRefused, onSubmitNeeded,
  };
})(window.brindloParts = window.brindloParts || {});
