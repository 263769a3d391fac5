'use strict';
// The Brindlo account dialog: sign in, sign up, verify, forgotten password,
// sign out. Each request's answer comes back as a callback.
(function (parts) {
  const { $, can, call, plain, text, show, say, toast, busy, openDialog, closeDialog, state } = parts.core;
  const { i18n } = parts;
  const { t } = i18n;

  const VIEWS = {
    signin: ['account.signInTitle', 'account.signInIntro'],
    signup: ['account.signUpTitle', 'account.signUpIntro'],
    verify: ['account.verifyTitle', 'account.verifyIntro'],
    forgot: ['account.forgotTitle', 'account.forgotIntro'],
    signedin: ['account.signedInTitle', 'account.signedInIntro'],
  };
  let view = 'signin';
  let verifyEmail = '';
  // A request still unanswered this long says it is still trying.
  const STILL_TRYING_MS = 3000;
  let stillTrying = null;

  const panel = (name) => document.querySelector(`#account-dialog [data-view="${name}"]`);

  function render() {
    const [title, intro] = VIEWS[view];
    $('account-title').textContent = t(title);
    $('account-intro').textContent = t(intro, { email: verifyEmail });
    $('account-label').textContent = state.account || t('account.signIn');
    $('account-button').setAttribute('aria-label', state.account
      ? t('account.accountOf', { email: state.account }) : t('account.signIn'));
    $('signed-in-email').textContent = state.account;
    // On a first start this is the first dialog: the language is chosen here.
    show($('account-language-row'), state.settings.setup_complete !== true);
  }

  function setView(name) {
    view = name;
    for (const each of Object.keys(VIEWS)) show(panel(each), each === name);
    render();
    const shown = panel(name);
    for (const alert of shown.querySelectorAll('[role=alert]')) say(alert, '');
    const first = shown.querySelector('input, button');
    if ($('account-dialog').open && first) first.focus();
  }

  function open(name) {
    if (!can('login')) return;
    setView(name || (state.account ? 'signedin' : 'signin'));
    openDialog($('account-dialog'), panel(view).querySelector('input, button'));
  }

  function setBusy(on) {
    for (const button of document.querySelectorAll('#account-dialog [type=submit], #resend, #logout')) busy(button, on);
    clearTimeout(stillTrying);
    stillTrying = null;
    say($('account-waiting'), '');
    if (on) stillTrying = setTimeout(() => say($('account-waiting'), t('account.stillTrying')), STILL_TRYING_MS);
  }

  function error(name, message) {
    setBusy(false);
    say(panel(name).querySelector('[role=alert]'), message);
  }

  // A service's answer in a panel: as a status when it went well, as an
  // alert when not.
  function result(name, message, ok, said) {
    setBusy(false);
    const shown = panel(name);
    const translated = i18n.service(message, said);
    shown.querySelector('[role=status]').textContent = ok ? translated : '';
    say(shown.querySelector('[role=alert]'), ok ? '' : translated);
  }

  function clearPasswords() {
    for (const input of document.querySelectorAll('input[type=password]')) input.value = '';
  }

  function request(name, operation, ...args) {
    setBusy(true);
    call(operation, ...args).catch((failure) => error(name, i18n.service(failure.message)));
  }

  function need(name, fields) {
    const missing = fields.find((input) => !input.value.trim());
    if (!missing) return true;
    error(name, t('account.missing'));
    missing.focus();
    return false;
  }

  function submitSignIn(event) {
    event.preventDefault();
    const email = $('signin-email');
    const password = $('signin-password');
    if (!need('signin', [email, password])) return;
    request('signin', 'login', email.value.trim(), password.value, $('signin-remember').checked);
  }

  function submitSignUp(event) {
    event.preventDefault();
    const fields = ['signup-first', 'signup-last', 'signup-email', 'signup-password'].map($);
    if (!need('signup', fields)) return;
    if ($('signup-password').value.length < 8) {
      error('signup', t('account.passwordHint'));
      $('signup-password').focus();
      return;
    }
    const [first, last, email, password] = fields;
    request('signup', 'signup', email.value.trim(), password.value, first.value.trim(), last.value.trim(),
      $('signup-company').value.trim());
  }

  function submitVerify(event) {
    event.preventDefault();
    const code = $('verify-code');
    if (!need('verify', [code])) return;
    request('verify', 'verify_email', verifyEmail, code.value.trim());
  }

  function resendCode() {
    say(panel('verify').querySelector('[role=alert]'), '');
    request('verify', 'resend_verification', verifyEmail);
  }

  function submitForgot(event) {
    event.preventDefault();
    const email = $('forgot-email');
    if (!need('forgot', [email])) return;
    panel('forgot').querySelector('[role=status]').textContent = '';
    request('forgot', 'forgot_password', email.value.trim());
  }

  function finish(message) {
    setBusy(false);
    clearPasswords();
    closeDialog($('account-dialog'));
    toast(t(message));
  }

  // The callbacks of the account requests.
  const callbacks = {
    showAuthModal() {
      // Already asking: whatever waited on the service has its answer now.
      if ($('account-dialog').open && view !== 'signedin') {
        setBusy(false);
        return;
      }
      open('signin');
    },
    onUserLoginSuccess() {
      finish('account.welcome');
      parts.gopro.refreshSavedEmail();
    },
    updateUserStatus(user) {
      state.account = text(plain(user).email);
      render();
    },
    onUserAuthFailure(message, said) {
      error(view === 'signup' ? 'signup' : 'signin', i18n.service(message, said));
    },
    showEmailVerificationStep(email) {
      setBusy(false);
      verifyEmail = text(email);
      $('verify-code').value = '';
      panel('verify').querySelector('[role=status]').textContent = '';
      open('verify');
    },
    onEmailVerificationSuccess() {
      finish('account.verified');
    },
    onEmailVerificationFailure(message, said) {
      error('verify', i18n.service(message, said));
    },
    onResendVerificationResult(message, ok, said) {
      result('verify', message, ok, said);
    },
    showForgotPasswordStatus(message, ok, said) {
      result('forgot', message, ok, said);
    },
    onUserLogout() {
      setBusy(false);
      state.account = '';
      state.goproConnected = false;
      state.savedGoProEmail = '';
      closeDialog($('account-dialog'));
      render();
      parts.gopro.render();
      toast(t('account.signedOut'));
    },
  };

  function wire() {
    document.addEventListener('click', (event) => {
      const goto = event.target.closest('[data-goto]');
      if (goto) setView(goto.dataset.goto);
    });
    $('account-dialog').addEventListener('close', () => { clearPasswords(); setBusy(false); });
    $('account-button').addEventListener('click', () => open());
    $('signin-form').addEventListener('submit', submitSignIn);
    $('signup-form').addEventListener('submit', submitSignUp);
    $('verify-form').addEventListener('submit', submitVerify);
    $('forgot-form').addEventListener('submit', submitForgot);
    $('resend').addEventListener('click', resendCode);
    $('logout').addEventListener('click', () => { busy($('logout'), true); call('logout').catch(() => busy($('logout'), false)); });
    document.querySelector('[data-goto="forgot"]').addEventListener('click', () => {
      $('forgot-email').value = $('signin-email').value;
    });
  }

  parts.account = { wire, render, callbacks, clearPasswords };
})(window.brindloParts = window.brindloParts || {});
