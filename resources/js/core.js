'use strict';
// What every part of the page shares: the bridge, the page's state, dialogs
// and small view helpers.
(function (parts) {
  const $ = (id) => document.getElementById(id);

  // True when the program offers the operation: controls that need one stay
  // out of sight without it, so nobody meets "unknown operation".
  function can(name) {
    const bridge = window.brindlo;
    return Boolean(bridge) && typeof bridge[name] === 'function';
  }

  function call(name, ...args) {
    const bridge = window.brindlo;
    if (!bridge || typeof bridge.call !== 'function') return Promise.reject(new Error(`unknown operation: ${name}`));
    try {
      return Promise.resolve(bridge.call(name, ...args));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  // For calls whose failure only needs a note in the console; never the
  // arguments, which may hold a password.
  function quiet(name, ...args) {
    return call(name, ...args).catch((failure) => {
      console.warn(`${name} failed: ${failure && failure.message}`);
      return undefined;
    });
  }

  const plain = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : {});
  const text = (value) => (typeof value === 'string' ? value : '');

  function show(el, visible) { el.hidden = !visible; }

  function say(el, message) {
    el.textContent = message || '';
    el.hidden = !message;
  }

  let toastTimer = null;
  function toast(message) {
    const el = $('toast');
    el.textContent = message;
    el.classList.add('shown');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove('shown'), 3800);
  }

  const dialogs = () => Array.from(document.querySelectorAll('dialog'));
  const anyModalOpen = () => dialogs().some((d) => d.open);
  const waiting = [];

  function openDialog(dialog, focus) {
    if (!dialog.open) dialog.showModal();
    const target = focus || dialog.querySelector('input:not([type=hidden]):not([readonly]), select, button:not([data-close])');
    if (target && !target.closest('[hidden]')) target.focus();
  }

  function closeDialog(dialog) { if (dialog.open) dialog.close(); }

  // Runs fn once no dialog is open (the tour and optional updates wait).
  function whenFree(fn) {
    if (!anyModalOpen()) fn();
    else waiting.push(fn);
  }

  function onDialogClosed() {
    setTimeout(() => {
      while (waiting.length && !anyModalOpen()) waiting.shift()();
    }, 0);
  }

  function busy(button, on) {
    button.disabled = on;
    button.classList.toggle('is-busy', on);
  }

  function showError(title, message) {
    $('error-title').textContent = title;
    $('error-text').textContent = message;
    openDialog($('error-dialog'));
  }

  const numberFormat = (digits) => new Intl.NumberFormat(parts.i18n.code,
    { minimumFractionDigits: digits, maximumFractionDigits: digits });

  // One rule for every size: megabytes with one decimal, gigabytes with two.
  // A size shown beside another (`like`, say the total) takes its unit.
  function formatSize(mb, like = mb) {
    const { t } = parts.i18n;
    if (like >= 1024) return t('units.gb', { value: numberFormat(2).format(mb / 1024) });
    return t('units.mb', { value: numberFormat(1).format(mb) });
  }

  // A calendar date (YYYY-MM-DD) the way the interface language writes it.
  function formatDate(day) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(day));
    if (!m) return String(day);
    const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
    return new Intl.DateTimeFormat(parts.i18n.code, { dateStyle: 'medium', timeZone: 'UTC' }).format(date);
  }

  function formatDuration(seconds) {
    const { t } = parts.i18n;
    const whole = Math.ceil(seconds);
    if (whole < 60) return t('time.seconds', { s: whole });
    if (whole < 3600) return t('time.minutes', { m: Math.floor(whole / 60), s: whole % 60 });
    return t('time.hours', { h: Math.floor(whole / 3600), m: Math.floor((whole % 3600) / 60) });
  }

  // What more than one part reads.
  const state = {
    settings: {},
    settingsLoaded: false,
    account: '',
    goproConnected: false,
    savedGoProEmail: '',
    folder: '',
    workerHost: '',
    version: '',
  };

  parts.core = {
    $, can, call, quiet, plain, text, show, say, toast, dialogs, anyModalOpen, openDialog, closeDialog, whenFree,
    onDialogClosed, busy, showError, numberFormat, formatSize, formatDate, formatDuration, state,
  };
})(window.brindloParts = window.brindloParts || {});
