'use strict';
// The page: forms, dialogs and the callbacks the program runs in it.
// `window.brindlo` is put in place by the program before this script runs.

// Plain globals the program (and tests) may read or replace.
window.isTourActive = false;
window.onTestCallback = window.onTestCallback || function onTestCallback() {};

(function () {
  const { i18n, progress, mascot } = window.brindloParts;
  const { t } = i18n;
  const $ = (id) => document.getElementById(id);

  const POLL_MS = 1000;
  const READY_POLL_MS = 50;
  // A key of the status record that only the page writes: start_download
  // resets every key, so "..." here proves that a run really started.
  const START_MARK = 'PAGE_START_MARK';
  const DEFAULTS = { perPage: 25, maxZips: 10, retries: 3 };
  const DATE_TYPES = ['all', 'today', 'week', 'month', 'year', 'custom'];
  const GOPRO_SITE = 'https://gopro.com/';

  // ---- bridge -------------------------------------------------------------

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

  // ---- small view helpers ---------------------------------------------------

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

  const numberFormat = (digits) => new Intl.NumberFormat(i18n.code, { minimumFractionDigits: digits, maximumFractionDigits: digits });

  function formatSize(mb) {
    if (mb >= 1024) return t('units.gb', { value: numberFormat(2).format(mb / 1024) });
    return t('units.mb', { value: numberFormat(mb < 100 ? 2 : 1).format(mb) });
  }

  function formatDuration(seconds) {
    const whole = Math.ceil(seconds);
    if (whole < 60) return t('time.seconds', { s: whole });
    if (whole < 3600) return t('time.minutes', { m: Math.floor(whole / 60), s: whole % 60 });
    return t('time.hours', { h: Math.floor(whole / 3600), m: Math.floor((whole % 3600) / 60) });
  }

  // ---- languages ------------------------------------------------------------

  const localeCache = new Map();
  const state = {
    settings: {},
    settingsLoaded: false,
    languages: [],
    languageNames: {},
    account: '',
    goproConnected: false,
    savedGoProEmail: '',
    folder: '',
    workerHost: '',
    verifyEmail: '',
    goproActionsOpen: false,
    version: '',
    manualCheck: null,
    manualCheckDone: null,
    update: null,
    updateDownloading: false,
    updateFailed: false,
    installer: '',
  };

  function locale(code) {
    if (!localeCache.has(code)) {
      localeCache.set(code, call('load_locale', code).then(plain, () => ({})));
    }
    return localeCache.get(code);
  }

  const validCode = (code) => typeof code === 'string' && /^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})*$/.test(code);

  async function setLanguage(code) {
    const english = await locale('en');
    let texts = english;
    let used = 'en';
    if (validCode(code) && code !== 'en') {
      const found = await locale(code);
      if (Object.keys(found).length) { texts = found; used = code; }
    }
    i18n.use(used, texts, english);
    document.documentElement.lang = used.replace('_', '-');
    renderAll();
    document.documentElement.classList.remove('i18n-pending');
  }

  function nativeName(code, texts) {
    if (typeof texts['language.name'] === 'string' && texts['language.name']) return texts['language.name'];
    try {
      return new Intl.DisplayNames([code], { type: 'language' }).of(code) || code;
    } catch {
      return code;
    }
  }

  async function loadLanguages() {
    let codes = [];
    try {
      const answer = await call('get_available_languages');
      if (Array.isArray(answer)) codes = answer.filter(validCode);
    } catch (failure) {
      console.warn(`get_available_languages failed: ${failure && failure.message}`);
    }
    if (!codes.includes('en')) codes.push('en');
    codes = Array.from(new Set(codes)).sort();
    const names = await Promise.all(codes.map(async (code) => nativeName(code, await locale(code))));
    state.languages = codes;
    codes.forEach((code, i) => { state.languageNames[code] = names[i]; });
    renderLanguagePickers();
  }

  function preferredLanguage(saved) {
    if (validCode(saved)) return saved;
    const wanted = (navigator.language || 'en').split('-')[0].toLowerCase();
    return state.languages.includes(wanted) ? wanted : 'en';
  }

  function fillLanguageSelect(select) {
    const options = state.languages.map((code) => {
      const option = document.createElement('option');
      option.value = code;
      option.lang = code;
      option.textContent = state.languageNames[code] || code;
      return option;
    });
    select.replaceChildren(...options);
    select.value = i18n.code;
  }

  function renderLanguagePickers() {
    fillLanguageSelect($('language'));
    const tourSelect = $('tour-language');
    if (tourSelect) fillLanguageSelect(tourSelect);
  }

  async function chooseLanguage(code) {
    await setLanguage(code);
    saveSettingsNow();
  }

  // ---- settings -------------------------------------------------------------

  function wholeOrDefault(value, fallback) {
    const number = typeof value === 'string' ? Number(value) : value;
    return Number.isSafeInteger(number) && number >= 1 ? number : fallback;
  }

  function applySettingsToForm() {
    const s = state.settings;
    setFolder(text(s.downloadPath));
    $('base-name').value = text(s.baseName);
    $('per-page').value = wholeOrDefault(s.perPage, DEFAULTS.perPage);
    $('max-zips').value = wholeOrDefault(s.maxZips, DEFAULTS.maxZips);
    $('retries').value = wholeOrDefault(s.retries, DEFAULTS.retries);
    $('date-filter').value = DATE_TYPES.includes(s.dateFilter) ? s.dateFilter : 'all';
    $('date-from').value = isDate(s.dateFrom) ? s.dateFrom : '';
    $('date-to').value = isDate(s.dateTo) ? s.dateTo : '';
    $('gopro-remember').checked = s.rememberGoPro === true;
    clearFieldErrors();
    renderCustomDates();
    renderPreview();
    renderFolderButtons();
  }

  async function loadAppSettings() {
    let loaded = {};
    try {
      loaded = plain(await call('load_app_settings'));
    } catch (failure) {
      console.warn(`load_app_settings failed: ${failure && failure.message}`);
    }
    state.settings = { ...loaded };
    state.settingsLoaded = true;
    applySettingsToForm();
    await setLanguage(preferredLanguage(loaded.language));
    return loaded;
  }

  // The whole set each time: a signed-in save replaces the account's file.
  function collectSettings() {
    const s = { ...state.settings };
    s.language = i18n.code;
    s.downloadPath = state.folder;
    s.baseName = $('base-name').value;
    for (const [key, id] of [['perPage', 'per-page'], ['maxZips', 'max-zips'], ['retries', 'retries']]) {
      const value = wholeNumber($(id).value);
      if (value !== null) s[key] = value;
    }
    s.dateFilter = $('date-filter').value;
    s.dateFrom = $('date-from').value;
    s.dateTo = $('date-to').value;
    s.rememberGoPro = $('gopro-remember').checked;
    if (s.setup_complete !== true) delete s.setup_complete;
    return s;
  }

  let saveTimer = null;
  function saveSettingsSoon() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(saveSettingsNow, 250);
  }

  function saveSettingsNow() {
    clearTimeout(saveTimer);
    if (!state.settingsLoaded) return Promise.resolve();
    state.settings = collectSettings();
    return quiet('save_app_settings', state.settings);
  }

  // ---- the download form ----------------------------------------------------

  function wholeNumber(raw) {
    const value = String(raw).trim();
    if (!/^\d+$/.test(value)) return null;
    const number = Number(value);
    return Number.isSafeInteger(number) && number >= 1 ? number : null;
  }

  function isDate(value) {
    if (typeof value !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
    const [y, m, d] = value.split('-').map(Number);
    const date = new Date(Date.UTC(y, m - 1, d));
    return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
  }

  function cleanBase(base) {
    return base.replace(/ /g, '_').replace(/[\\/*?:"<>|]/g, '');
  }

  // The program's limit on the cleaned name, in UTF-8 bytes.
  const BASE_NAME_BYTES = 200;
  const utf8Length = (value) => new TextEncoder().encode(value).length;

  function renderPreview() {
    const base = cleanBase($('base-name').value);
    const count = wholeNumber($('max-zips').value) || DEFAULTS.maxZips;
    const name = `${base ? `${base}_` : ''}1_of_${count}_Brindlo.zip`;
    $('name-preview').textContent = t('setup.preview', { name });
  }

  function renderCustomDates() {
    show($('custom-dates'), $('date-filter').value === 'custom');
    const from = $('date-from').value;
    $('date-to').min = isDate(from) ? from : '';
  }

  // The path itself is kept here: an input would drop line breaks from it.
  function setFolder(folder) {
    state.folder = folder;
    $('folder').value = folder;
    $('folder').title = folder;
  }

  function renderFolderButtons() {
    const hasFolder = Boolean(state.folder);
    $('folder-open').disabled = !hasFolder;
    $('refresh-media').disabled = !hasFolder;
  }

  const FIELD_ERRORS = [['folder', 'folder-error'], ['base-name', 'base-name-error'], ['per-page', 'per-page-error'],
    ['max-zips', 'max-zips-error'],
    ['retries', 'retries-error'], ['date-from', 'date-error'], ['date-to', 'date-error']];

  function clearFieldErrors() {
    for (const [field, error] of FIELD_ERRORS) {
      $(field).removeAttribute('aria-invalid');
      say($(error), '');
    }
  }

  function fieldError(field, errorId, message) {
    $(field).setAttribute('aria-invalid', 'true');
    say($(errorId), message);
  }

  // The download request, or null after marking what is wrong.
  function readRequest() {
    clearFieldErrors();
    const invalid = [];
    const folder = state.folder;
    if (!folder) { fieldError('folder', 'folder-error', t('errors.folder')); invalid.push($('folder-choose')); }
    if (utf8Length(cleanBase($('base-name').value)) > BASE_NAME_BYTES) {
      fieldError('base-name', 'base-name-error', t('errors.baseTooLong', { limit: BASE_NAME_BYTES }));
      invalid.push($('base-name'));
    }
    const numbers = {};
    for (const [key, id] of [['per_page', 'per-page'], ['max_zips', 'max-zips'], ['retries', 'retries']]) {
      numbers[key] = wholeNumber($(id).value);
      if (numbers[key] === null) { fieldError(id, `${id}-error`, t('errors.whole')); invalid.push($(id)); }
    }
    const request = {
      download_path: folder,
      base_name: $('base-name').value,
      per_page: numbers.per_page,
      max_zips: numbers.max_zips,
      retries: numbers.retries,
    };
    const type = $('date-filter').value;
    if (type === 'custom') {
      const from = $('date-from').value;
      const to = $('date-to').value;
      if (!isDate(from)) {
        fieldError('date-from', 'date-error', t('errors.dateFrom'));
        invalid.push($('date-from'));
      } else if (to && !isDate(to)) {
        fieldError('date-to', 'date-error', t('errors.dateTo'));
        invalid.push($('date-to'));
      } else if (to && to < from) {
        fieldError('date-to', 'date-error', t('errors.dateOrder'));
        invalid.push($('date-to'));
      } else {
        request.date_filter = { type: 'custom', range: to && to !== from ? `${from} to ${to}` : from };
      }
    } else if (type !== 'all') {
      request.date_filter = { type };
    }
    if (invalid.length) {
      invalid[0].focus();
      return null;
    }
    return request;
  }

  async function chooseFolder() {
    try {
      const folder = await call('choose_folder');
      if (typeof folder === 'string' && folder) {
        setFolder(folder);
        $('folder').removeAttribute('aria-invalid');
        say($('folder-error'), '');
        renderFolderButtons();
        saveSettingsNow();
      }
      return folder;
    } catch (failure) {
      toast(t('errors.generic', { message: failure.message }));
      return null;
    }
  }

  function openFolder() {
    const folder = state.folder;
    if (folder) quiet('open_download_folder', folder);
  }

  async function refreshMedia() {
    const folder = state.folder;
    if (!folder) return;
    try {
      await call('refresh_media_list', folder);
      toast(t('setup.refreshed'));
    } catch (failure) {
      toast(t('errors.generic', { message: failure.message }));
    }
  }

  // ---- the run ----------------------------------------------------------------

  const run = {
    phase: 'idle', // idle | starting | running | finished
    cancelRequested: false,
    count: null,
    done: 0,
    bones: 0,
    outcome: null,
    failedZip: null,
    status: {},
    lastPercent: null,
  };
  const meter = new progress.SpeedMeter();
  let pollTimer = null;
  let pile = null;

  function renderRun() {
    const card = $('run-card');
    show($('setup-card'), run.phase === 'idle');
    show(card, run.phase !== 'idle');
    const finished = run.phase === 'finished';
    show($('run-live'), !finished);
    show($('outcome'), finished);
    show($('cancel'), !finished);
    show($('run-done'), finished);
    $('cancel').disabled = run.cancelRequested || run.phase === 'starting';

    let title;
    if (finished) title = t(`outcome.${run.outcome}.title`);
    else if (run.cancelRequested) title = t('run.stopping');
    else if (run.phase === 'starting') title = t('run.starting');
    else title = t('run.running');
    $('run-title').textContent = title;

    const archive = $('run-archive');
    if (run.count) {
      let n = Math.min(run.count, Math.max(run.done, run.bones) + (finished ? 0 : 1));
      if (run.outcome === 'failed' && run.failedZip) n = run.failedZip;
      archive.textContent = t('run.archiveOf', { n: Math.max(1, n), count: run.count });
      archive.hidden = false;
    } else {
      archive.hidden = true;
    }

    const status = run.status;
    const shown = (value, empty) => (value && value !== '...' ? i18n.service(value) : empty);
    $('status-found').textContent = shown(status.FOUND_STATUS, t('run.waiting'));
    $('status-zip').textContent = shown(status.ZIP_NAME_STATUS, '—');
    $('status-attempt').textContent = shown(status.ATTEMPT_STATUS, '—');
    const incomplete = shown(status.LIST_STATUS, '');
    $('status-list').textContent = incomplete;
    show($('status-list'), Boolean(incomplete));

    if (finished) {
      const outcome = $('outcome');
      const bad = ['failed', 'error', 'stopped', 'signin'].includes(run.outcome);
      outcome.className = `outcome outcome-${run.outcome}`;
      outcome.setAttribute('role', bad ? 'alert' : 'status');
      $('outcome-art').src = bad ? 'assets/images/brindlo.svg' : 'assets/images/brindlo-happy.svg';
      // A run that stopped for a reason of its own says it in its status.
      const reason = [status.ATTEMPT_STATUS, status.FOUND_STATUS].find((v) => v && progress.readStatus(
        { FOUND_STATUS: v }).outcome === 'stopped');
      $('outcome-text').textContent = run.outcome === 'stopped' && reason ? i18n.service(reason)
        : t(`outcome.${run.outcome}.text`, { count: run.count || run.bones, n: run.failedZip || '' });
    }
    // A good ending keeps Brindlo smiling.
    $('dog').classList.toggle('content', finished && (run.outcome === 'success' || run.outcome === 'empty'));
    renderBubble();
  }

  function resetProgress() {
    meter.reset();
    run.lastPercent = null;
    const bar = $('bar');
    bar.classList.remove('indeterminate');
    $('bar-fill').style.width = '0%';
    bar.setAttribute('aria-valuenow', '0');
    bar.removeAttribute('aria-valuetext');
    for (const id of ['stat-percent', 'stat-size', 'stat-speed', 'stat-eta']) $(id).textContent = '—';
  }

  function beginRun(phase) {
    Object.assign(run, {
      phase, cancelRequested: false, count: null, done: 0, bones: 0, outcome: null, failedZip: null, status: {},
    });
    if (pile) pile.reset();
    resetProgress();
    renderRun();
  }

  function backToSetup() {
    clearTimeout(pollTimer);
    run.phase = 'idle';
    renderRun();
  }

  async function startRun() {
    if (run.phase === 'starting' || run.phase === 'running') return;
    const request = readRequest();
    if (!request) return;
    saveSettingsNow();
    if (!state.goproConnected) {
      // The program answers with showAuthRequiredDialog.
      quiet('start_download_unauthenticated', request);
      return;
    }
    beginRun('starting');
    const marked = await call('update_status', START_MARK, 'pending').then(() => true, () => false);
    try {
      await call('start_download', request);
    } catch (failure) {
      backToSetup();
      showError(t('errors.startTitle'), failure.message);
      return;
    }
    if (run.phase !== 'starting') return;
    if (marked) {
      const answer = await call('get_latest_updates').catch(() => null);
      const status = plain(answer && answer.status);
      if (status[START_MARK] === 'pending') {
        // Not started: the program has said why (overlay or sign-in dialog).
        backToSetup();
        return;
      }
    }
    run.phase = 'running';
    renderRun();
    poll();
  }

  // A run the page did not start here (say, after a reload while it runs).
  function attachToRun() {
    beginRun('running');
    poll();
  }

  async function poll() {
    clearTimeout(pollTimer);
    if (run.phase !== 'running') return;
    try {
      const answer = await call('get_latest_updates');
      if (run.phase === 'running') showStatus(plain(answer && answer.status));
    } catch (failure) {
      console.warn(`get_latest_updates failed: ${failure && failure.message}`);
    }
    if (run.phase === 'running') pollTimer = setTimeout(poll, POLL_MS);
  }

  function showStatus(status) {
    run.status = status;
    const info = progress.readStatus(status);
    if (info.count) run.count = info.count;
    if (info.done !== null) run.done = Math.max(run.done, info.done);
    let outcome = info.outcome;
    if (run.cancelRequested) {
      if (outcome === 'failed' || outcome === 'empty') outcome = 'cancelled';
      // A cancel after the last archive leaves no closing text.
      if (!outcome && run.count && run.done >= run.count) outcome = 'success';
    }
    if (outcome) {
      run.phase = 'finished';
      run.outcome = outcome;
      run.failedZip = info.failedZip;
      clearTimeout(pollTimer);
    }
    renderRun();
    // The sign-in is gone: ask for a new one; the next start goes on from here.
    if (outcome === 'signin') window.showAuthRequiredDialog();
  }

  function cancelRun() {
    if (run.phase !== 'running' || run.cancelRequested) return;
    run.cancelRequested = true;
    renderRun();
    quiet('cancel_download');
  }

  function showProgress(percent, currentText, totalText, speedText) {
    const p = progress.clampPercent(percent);
    const current = progress.toNumber(currentText);
    const total = progress.toNumber(totalText);
    const knownTotal = Number.isFinite(total) && total > 0;
    if (Number.isFinite(current)) meter.add(performance.now(), current);
    const smooth = meter.speed();
    const reported = progress.toNumber(speedText);
    // The program's "0.00" at the start of an attempt means "not known yet".
    const speed = smooth !== null ? smooth : (reported > 0 ? reported : null);

    const bar = $('bar');
    bar.classList.toggle('indeterminate', !knownTotal && p < 100);
    const width = knownTotal || p >= 100 ? p : 100;
    $('bar-fill').style.width = `${width}%`;
    const sizeText = Number.isFinite(current)
      ? (knownTotal ? t('run.sizeOf', { current: formatSize(current), total: formatSize(total) }) : formatSize(current))
      : String(currentText);
    if (knownTotal || p >= 100) {
      bar.setAttribute('aria-valuenow', String(Math.floor(p)));
      bar.removeAttribute('aria-valuetext');
      $('stat-percent').textContent = t('run.percentValue', { value: Math.floor(p) });
    } else {
      bar.removeAttribute('aria-valuenow');
      bar.setAttribute('aria-valuetext', sizeText);
      $('stat-percent').textContent = '—';
    }
    $('stat-size').textContent = sizeText;
    $('stat-speed').textContent = speed !== null ? t('run.speedValue', { value: numberFormat(1).format(speed) }) : '—';
    const left = knownTotal ? progress.secondsLeft(current, total, speed) : null;
    $('stat-eta').textContent = left !== null ? formatDuration(left) : '—';
  }

  // ---- mascot -------------------------------------------------------------

  const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;

  function labelBones(count) {
    $('pile').setAttribute('aria-label', count ? t('bones.count', { count }) : t('bones.none'));
    const badge = $('bone-badge');
    badge.textContent = count ? t('bones.badge', { count }) : '';
    badge.hidden = !count;
  }

  function renderBubble() {
    let message;
    if (run.phase === 'finished') message = t(`bubble.${run.outcome}`, { count: pile ? pile.count : 0 });
    else if (run.phase === 'running' || run.phase === 'starting') {
      message = run.count ? t('bubble.running', { count: run.count }) : t('bubble.starting');
    } else if (window.isTourActive) message = t('bubble.tour');
    else message = state.goproConnected ? t('bubble.ready') : t('bubble.connect');
    $('bubble').textContent = message;
  }

  // ---- GoPro sign-in --------------------------------------------------------

  function renderGoPro() {
    const pill = $('gopro-state');
    pill.textContent = t(state.goproConnected ? 'gopro.connected' : 'gopro.notConnected');
    pill.className = `pill ${state.goproConnected ? 'pill-on' : 'pill-off'}`;
    $('gopro-hint').textContent = t(state.goproConnected ? 'gopro.hintConnected' : 'gopro.hint');
    const collapsed = state.goproConnected && !state.goproActionsOpen;
    show($('gopro-actions'), !collapsed);
    show($('gopro-again'), collapsed);
    show($('gopro-remember-label'), !collapsed);
    $('gopro-again').setAttribute('aria-expanded', String(!collapsed));
    const saved = state.savedGoProEmail ? t('gopro.saved', { email: state.savedGoProEmail }) : t('gopro.noSaved');
    $('gopro-saved').textContent = saved;
    $('gopro-saved').title = saved;
    $('creds-saved').textContent = state.savedGoProEmail
      ? t('creds.current', { email: state.savedGoProEmail }) : t('creds.none');
    renderBubble();
  }

  async function refreshSavedGoProEmail() {
    const email = await call('get_saved_gopro_email').catch(() => '');
    state.savedGoProEmail = text(email);
    renderGoPro();
  }

  function goproLogin() {
    const remember = $('gopro-remember').checked;
    say($('gopro-error'), '');
    say($('tour-error'), '');
    say($('gopro-waiting'), t('gopro.waiting'));
    call('login_gopro_native', remember).catch((failure) => {
      say($('gopro-waiting'), '');
      showGoProError(i18n.service(failure.message));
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

  function showGoProError(message) {
    say($('gopro-error'), message);
  }

  function openCredsDialog() {
    const form = $('creds-form');
    form.reset();
    say(form.querySelector('[role=alert]'), '');
    form.querySelector('[role=status]').textContent = '';
    $('creds-email').value = state.savedGoProEmail;
    renderGoPro();
    openDialog($('creds-dialog'), $('creds-email'));
  }

  async function saveCreds(event) {
    event.preventDefault();
    const form = $('creds-form');
    const error = form.querySelector('[role=alert]');
    const status = form.querySelector('[role=status]');
    const email = $('creds-email').value.trim();
    const password = $('creds-password').value;
    say(error, '');
    status.textContent = '';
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
      status.textContent = t('creds.stored');
      await refreshSavedGoProEmail();
    } else {
      say(error, t('creds.failed'));
    }
  }

  // ---- account ----------------------------------------------------------------

  const ACCOUNT_VIEWS = {
    signin: ['account.signInTitle', 'account.signInIntro'],
    signup: ['account.signUpTitle', 'account.signUpIntro'],
    verify: ['account.verifyTitle', 'account.verifyIntro'],
    forgot: ['account.forgotTitle', 'account.forgotIntro'],
    signedin: ['account.signedInTitle', 'account.signedInIntro'],
  };
  let accountView = 'signin';

  function accountPanel(name) {
    return document.querySelector(`#account-dialog [data-view="${name}"]`);
  }

  // A service's answer in an account panel: as a status when it went well,
  // as an alert when not.
  function showAccountResult(name, message, ok) {
    accountBusy(false);
    const panel = accountPanel(name);
    const text = i18n.service(message);
    panel.querySelector('[role=status]').textContent = ok ? text : '';
    say(panel.querySelector('[role=alert]'), ok ? '' : text);
  }


  function setAccountView(name) {
    accountView = name;
    for (const view of Object.keys(ACCOUNT_VIEWS)) show(accountPanel(view), view === name);
    renderAccount();
    const panel = accountPanel(name);
    for (const alert of panel.querySelectorAll('[role=alert]')) say(alert, '');
    const first = panel.querySelector('input, button');
    if ($('account-dialog').open && first) first.focus();
  }

  function renderAccount() {
    const [title, intro] = ACCOUNT_VIEWS[accountView];
    $('account-title').textContent = t(title);
    $('account-intro').textContent = t(intro, { email: state.verifyEmail });
    $('account-label').textContent = state.account || t('account.signIn');
    $('account-button').setAttribute('aria-label', state.account
      ? t('account.accountOf', { email: state.account }) : t('account.signIn'));
    $('signed-in-email').textContent = state.account;
  }

  function openAccount(view) {
    setAccountView(view || (state.account ? 'signedin' : 'signin'));
    openDialog($('account-dialog'), accountPanel(accountView).querySelector('input, button'));
  }

  function accountBusy(on) {
    for (const button of document.querySelectorAll('#account-dialog [type=submit], #resend, #logout')) busy(button, on);
  }

  function accountError(view, message) {
    accountBusy(false);
    say(accountPanel(view).querySelector('[role=alert]'), message);
  }

  function clearPasswords() {
    for (const input of document.querySelectorAll('input[type=password]')) input.value = '';
  }

  // Sends an account request; the answer comes back as a callback.
  function accountRequest(view, name, ...args) {
    accountBusy(true);
    call(name, ...args).catch((failure) => accountError(view, i18n.service(failure.message)));
  }

  function need(view, fields) {
    const missing = fields.find((input) => !input.value.trim());
    if (!missing) return true;
    accountError(view, t('account.missing'));
    missing.focus();
    return false;
  }

  function submitSignIn(event) {
    event.preventDefault();
    const email = $('signin-email');
    const password = $('signin-password');
    if (!need('signin', [email, password])) return;
    accountRequest('signin', 'login', email.value.trim(), password.value, $('signin-remember').checked);
  }

  function submitSignUp(event) {
    event.preventDefault();
    const fields = ['signup-first', 'signup-last', 'signup-email', 'signup-password'].map($);
    if (!need('signup', fields)) return;
    if ($('signup-password').value.length < 8) {
      accountError('signup', t('account.passwordHint'));
      $('signup-password').focus();
      return;
    }
    const [first, last, email, password] = fields;
    accountRequest('signup', 'signup', email.value.trim(), password.value, first.value.trim(), last.value.trim(),
      $('signup-company').value.trim());
  }

  function submitVerify(event) {
    event.preventDefault();
    const code = $('verify-code');
    if (!need('verify', [code])) return;
    accountRequest('verify', 'verify_email', state.verifyEmail, code.value.trim());
  }

  function resendCode() {
    say(accountPanel('verify').querySelector('[role=alert]'), '');
    accountRequest('verify', 'resend_verification', state.verifyEmail);
  }

  function submitForgot(event) {
    event.preventDefault();
    const email = $('forgot-email');
    if (!need('forgot', [email])) return;
    accountPanel('forgot').querySelector('[role=status]').textContent = '';
    accountRequest('forgot', 'forgot_password', email.value.trim());
  }

  // ---- errors, updates ----------------------------------------------------------

  function showError(title, message) {
    $('error-title').textContent = title;
    $('error-text').textContent = message;
    openDialog($('error-dialog'));
  }

  function renderUpdate() {
    const info = state.update;
    if (!info) return;
    const required = info.update_required === true;
    $('update-title').textContent = t(required ? 'update.requiredTitle' : 'update.title');
    const size = Number(info.download_size_mb);
    const versions = t('update.versions', { latest: text(String(info.latest_version ?? '')), current: String(info.current_version ?? '') });
    $('update-versions').textContent = size > 0 ? `${versions} ${t('update.size', { size: numberFormat(1).format(size) })}` : versions;
    show($('update-required'), required);
    $('update-notes').textContent = text(info.release_notes) || t('update.noNotes');
    show($('update-later'), !required);
    show($('update-close'), !required);
    const downloading = state.updateDownloading;
    $('update-download').textContent = t(state.updateFailed ? 'update.retry' : 'update.download');
    show($('update-download'), !state.installer);
    $('update-download').disabled = Boolean(downloading);
    show($('update-install'), Boolean(state.installer));
  }

  function showUpdate(info) {
    state.update = info;
    state.installer = '';
    state.updateFailed = false;
    state.updateDownloading = false;
    show($('update-progress'), false);
    say($('update-error'), '');
    renderUpdate();
    const open = () => openDialog($('update-dialog'), $('update-download'));
    if (info.update_required === true) open();
    else whenFree(open);
  }

  function downloadUpdate() {
    const url = text(state.update && state.update.download_url);
    say($('update-error'), '');
    if (!url) {
      say($('update-error'), t('update.noUrl'));
      return;
    }
    state.updateDownloading = true;
    state.updateFailed = false;
    show($('update-progress'), true);
    setUpdateProgress(0, t('service.updateStarting'));
    renderUpdate();
    call('download_update', url).catch((failure) => window.onUpdateDownloadError(failure.message));
  }

  function setUpdateProgress(percent, message) {
    const p = progress.clampPercent(percent);
    $('update-bar-fill').style.width = `${p}%`;
    $('update-bar').setAttribute('aria-valuenow', String(Math.floor(p)));
    $('update-status').textContent = message;
  }

  function installUpdate() {
    if (!state.installer) return;
    busy($('update-install'), true);
    $('update-status').textContent = t('update.installing');
    call('install_update', state.installer).catch((failure) => window.onUpdateDownloadError(failure.message));
  }

  let manualCheckTimer = null;
  function checkForUpdatesNow() {
    state.manualCheck = true;
    $('update-note').textContent = t('prefs.checking');
    busy($('check-updates'), true);
    const done = (message) => {
      clearTimeout(manualCheckTimer);
      state.manualCheck = null;
      busy($('check-updates'), false);
      $('update-note').textContent = message;
    };
    state.manualCheckDone = done;
    // The program stays silent when no version feed is set up.
    manualCheckTimer = setTimeout(() => done(t('prefs.noAnswer')), 15000);
    call('check_for_updates', true).catch(() => done(t('prefs.checkFailed')));
  }

  // ---- first-run tour ---------------------------------------------------------

  const TOUR = [
    { id: 'welcome' },
    { id: 'gopro', target: () => $('gopro-card') },
    { id: 'folder', target: () => $('folder').closest('.field') },
    { id: 'batches', target: () => document.querySelector('.grid3') },
    { id: 'start', target: () => $('stage') },
  ];
  let tourStep = 0;

  function startTour() {
    if ($('tour-dialog').open) return;
    window.isTourActive = true;
    tourStep = 0;
    say($('tour-error'), '');
    $('tour-dialog').showModal();
    renderTour(true);
    renderBubble();
  }

  function tourButton(label, icon, onClick, primary) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = primary ? 'button primary' : 'button';
    if (icon) {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('class', 'icon');
      svg.setAttribute('aria-hidden', 'true');
      const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
      use.setAttribute('href', icon);
      svg.append(use);
      button.append(svg);
    }
    const span = document.createElement('span');
    span.textContent = label;
    button.append(span);
    button.addEventListener('click', onClick);
    return button;
  }

  function renderTourExtra(step) {
    const extra = $('tour-extra');
    extra.replaceChildren();
    if (step.id === 'welcome') {
      const label = document.createElement('label');
      label.htmlFor = 'tour-language';
      label.textContent = t('prefs.language');
      const select = document.createElement('select');
      select.id = 'tour-language';
      select.addEventListener('change', () => chooseLanguage(select.value));
      extra.append(label, select);
      fillLanguageSelect(select);
    } else if (step.id === 'gopro') {
      extra.append(
        tourButton(t('gopro.signIn'), '#i-camera', goproLogin, true),
        tourButton(t('gopro.paste'), '#i-clipboard', openPasteDialog));
      if (state.goproConnected) $('tour-status').textContent = t('tour.gopro.done');
    } else if (step.id === 'folder') {
      const path = document.createElement('p');
      path.className = 'mono small tour-path';
      path.textContent = state.folder || t('tour.folder.none');
      extra.append(tourButton(t('setup.choose'), '#i-folder', async () => {
        await chooseFolder();
        path.textContent = state.folder || t('tour.folder.none');
      }), path);
    } else if (step.id === 'start') {
      extra.append(tourButton(t('tour.start.bone'), '#i-sparkle', () => {
        call('drop_bone', (pile ? pile.count : 0) + 1).catch(() => window.dropBone((pile ? pile.count : 0) + 1));
      }));
    }
  }

  function placeTour(step) {
    const spot = $('tour-spot');
    const card = $('tour-card');
    const target = step.target && step.target();
    card.classList.toggle('centered', !target);
    $('tour-dialog').classList.toggle('dim', !target);
    if (!target) {
      spot.hidden = true;
      card.style.top = '';
      return;
    }
    const rect = target.getBoundingClientRect();
    const pad = 6;
    spot.hidden = false;
    spot.style.top = `${rect.top - pad}px`;
    spot.style.left = `${rect.left - pad}px`;
    spot.style.width = `${rect.width + pad * 2}px`;
    spot.style.height = `${rect.height + pad * 2}px`;
    const cardHeight = card.offsetHeight;
    const below = rect.bottom + pad + 14;
    const above = rect.top - pad - 14 - cardHeight;
    const top = below + cardHeight <= window.innerHeight - 8 ? below : Math.max(8, above);
    card.style.top = `${top}px`;
  }

  function renderTour(focusNext) {
    if (!$('tour-dialog').open) return;
    const step = TOUR[tourStep];
    const last = tourStep === TOUR.length - 1;
    $('tour-step').textContent = t('tour.step', { n: tourStep + 1, count: TOUR.length });
    $('tour-title').textContent = t(`tour.${step.id}.title`);
    $('tour-text').textContent = t(`tour.${step.id}.text`);
    $('tour-status').textContent = '';
    $('tour-art').hidden = Boolean(step.target);
    show($('tour-back'), tourStep > 0);
    $('tour-next').textContent = t(last ? 'tour.finish' : 'tour.next');
    renderTourExtra(step);
    placeTour(step);
    if (focusNext) $('tour-next').focus();
  }

  function tourMove(delta) {
    const next = tourStep + delta;
    say($('tour-error'), '');
    if (next >= TOUR.length) { endTour(); return; }
    tourStep = Math.max(0, next);
    renderTour(true);
  }

  function endTour() {
    if (!window.isTourActive && !$('tour-dialog').open) return;
    window.isTourActive = false;
    closeDialog($('tour-dialog'));
    state.settings.setup_complete = true;
    state.settingsLoaded = true;
    saveSettingsNow();
    renderBubble();
    $('start').focus();
  }

  async function onLoadSettings() {
    await loadAppSettings();
    let complete = state.settings.setup_complete === true;
    if (!complete) complete = (await call('is_setup_complete').catch(() => false)) === true;
    if (complete) state.settings.setup_complete = true;
    else whenFree(startTour);
    // For whoever drives the page from outside: the settings are in.
    document.documentElement.dataset.settings = 'loaded';
  }

  // ---- rendering ------------------------------------------------------------

  function renderAll() {
    const focused = document.activeElement && document.activeElement.id;
    i18n.apply(document);
    renderLanguagePickers();
    renderPreview();
    renderGoPro();
    renderAccount();
    renderRun();
    renderUpdate();
    labelBones(pile ? pile.count : 0);
    $('update-current').textContent = state.version ? t('prefs.current', { version: state.version }) : '';
    $('worker-host').textContent = state.workerHost ? t('prefs.service', { host: state.workerHost }) : '';
    if ($('gopro-waiting').textContent) $('gopro-waiting').textContent = t('gopro.waiting');
    renderTour(false);
    if (focused && $(focused) && document.activeElement !== $(focused)) $(focused).focus();
  }

  // ---- callbacks the program runs ---------------------------------------------

  Object.assign(window, {
    updateProgressBar(percent, currentMb, totalMb, speedMb) {
      if (run.phase === 'idle') attachToRun();
      if (run.phase === 'finished') return;
      showProgress(percent, currentMb, totalMb, speedMb);
    },
    dropBone(archiveNumber) {
      if (pile) pile.drop(archiveNumber);
      if (run.phase === 'running') run.bones += 1;
      renderRun();
    },
    showAuthModal() {
      if ($('account-dialog').open && accountView !== 'signedin') return;
      openAccount('signin');
    },
    onUserLoginSuccess() {
      accountBusy(false);
      clearPasswords();
      closeDialog($('account-dialog'));
      toast(t('account.welcome'));
      refreshSavedGoProEmail();
    },
    updateUserStatus(user) {
      state.account = text(plain(user).email);
      renderAccount();
    },
    loadSettings() {
      return onLoadSettings();
    },
    onUserAuthFailure(message) {
      accountError(accountView === 'signup' ? 'signup' : 'signin', i18n.service(message));
    },
    showEmailVerificationStep(email) {
      accountBusy(false);
      state.verifyEmail = text(email);
      $('verify-code').value = '';
      accountPanel('verify').querySelector('[role=status]').textContent = '';
      openAccount('verify');
    },
    onEmailVerificationSuccess() {
      accountBusy(false);
      clearPasswords();
      closeDialog($('account-dialog'));
      toast(t('account.verified'));
    },
    onEmailVerificationFailure(message) {
      accountError('verify', i18n.service(message));
    },
    onResendVerificationResult(message, ok) {
      showAccountResult('verify', message, ok);
    },
    showForgotPasswordStatus(message, ok) {
      showAccountResult('forgot', message, ok);
    },
    onUserLogout() {
      accountBusy(false);
      state.account = '';
      state.goproConnected = false;
      state.savedGoProEmail = '';
      closeDialog($('account-dialog'));
      renderAccount();
      renderGoPro();
      toast(t('account.signedOut'));
    },
    onAuthSuccess() {
      state.goproConnected = true;
      state.goproActionsOpen = false;
      say($('gopro-waiting'), '');
      say($('gopro-error'), '');
      say($('tour-error'), '');
      busy($('paste-go'), false);
      closeDialog($('paste-dialog'));
      closeDialog($('auth-required-dialog'));
      renderGoPro();
      if (window.isTourActive) {
        if (TOUR[tourStep].id === 'gopro') $('tour-status').textContent = t('tour.gopro.done');
      } else toast(t('gopro.connectedToast'));
    },
    showAuthError(message, tourActive) {
      const shown = i18n.service(message);
      // A cookie GoPro refused is dropped by the program: no sign-in is held.
      if (/^Authentication Failed: /.test(String(message))) {
        state.goproConnected = false;
        renderGoPro();
      }
      say($('gopro-waiting'), '');
      busy($('paste-go'), false);
      if ($('paste-dialog').open) say($('paste-dialog').querySelector('[role=alert]'), shown);
      if (tourActive === true && $('tour-dialog').open) say($('tour-error'), shown);
      else showGoProError(shown);
    },
    showErrorOverlay(title, message) {
      showError(i18n.service(title), i18n.service(message));
    },
    hideErrorOverlay() {
      closeDialog($('error-dialog'));
    },
    // The window's close: the settings are saved first, and a running
    // download is stopped only when the user says so.
    async onCloseRequested(running) {
      await saveSettingsNow();
      if (running === true) openDialog($('quit-dialog'), $('quit-keep'));
      else quiet('quit_app');
    },
    showAuthRequiredDialog() {
      state.goproConnected = false;
      renderGoPro();
      if (run.phase === 'starting') backToSetup();
      openDialog($('auth-required-dialog'), $('auth-required-login'));
    },
    onUpdateCheckComplete(info) {
      const data = plain(info);
      const manual = state.manualCheck ? state.manualCheckDone : null;
      if (data.available === true) {
        if (manual) {
          manual('');
          closeDialog($('prefs-dialog'));
        }
        showUpdate(data);
      } else if (manual) {
        manual(t(data.error ? 'prefs.checkFailed' : 'prefs.upToDate'));
      }
    },
    onUpdateDownloadProgress(percent, message) {
      show($('update-progress'), true);
      setUpdateProgress(percent, i18n.service(message));
    },
    onUpdateDownloadComplete(installerPath) {
      state.installer = text(installerPath);
      state.updateDownloading = false;
      setUpdateProgress(100, t('update.ready'));
      renderUpdate();
      if ($('update-dialog').open) $('update-install').focus();
    },
    onUpdateDownloadError(message) {
      state.updateDownloading = false;
      state.updateFailed = true;
      state.installer = '';
      busy($('update-install'), false);
      say($('update-error'), i18n.service(message));
      renderUpdate();
    },
  });

  // ---- wiring -------------------------------------------------------------------

  function wire() {
    pile = mascot.createPile({ pile: $('pile'), dog: $('dog'), label: labelBones, reducedMotion });

    document.addEventListener('click', (event) => {
      const closer = event.target.closest('[data-close]');
      if (closer) closeDialog(closer.closest('dialog'));
      const goto = event.target.closest('[data-goto]');
      if (goto) setAccountView(goto.dataset.goto);
    });
    for (const dialog of dialogs()) dialog.addEventListener('close', onDialogClosed);
    $('account-dialog').addEventListener('close', () => { clearPasswords(); accountBusy(false); });
    $('creds-dialog').addEventListener('close', clearPasswords);
    $('update-dialog').addEventListener('cancel', (event) => {
      if (state.update && state.update.update_required === true) event.preventDefault();
    });
    $('tour-dialog').addEventListener('cancel', (event) => { event.preventDefault(); endTour(); });

    $('account-button').addEventListener('click', () => openAccount());
    $('prefs-button').addEventListener('click', () => {
      renderLanguagePickers();
      openDialog($('prefs-dialog'), $('language'));
    });
    $('language').addEventListener('change', () => chooseLanguage($('language').value));
    $('check-updates').addEventListener('click', checkForUpdatesNow);
    $('replay-tour').addEventListener('click', () => { closeDialog($('prefs-dialog')); startTour(); });

    $('gopro-login').addEventListener('click', goproLogin);
    $('gopro-paste').addEventListener('click', openPasteDialog);
    $('paste-go').addEventListener('click', pasteCookie);
    $('paste-site').addEventListener('click', () => quiet('open_url', GOPRO_SITE));
    $('gopro-creds').addEventListener('click', openCredsDialog);
    $('gopro-again').addEventListener('click', () => {
      state.goproActionsOpen = true;
      renderGoPro();
      $('gopro-login').focus();
    });
    $('gopro-remember').addEventListener('change', saveSettingsSoon);
    $('creds-form').addEventListener('submit', saveCreds);
    $('quit-stop').addEventListener('click', () => { closeDialog($('quit-dialog')); quiet('quit_app'); });
    $('quit-keep').addEventListener('click', () => closeDialog($('quit-dialog')));
    $('auth-required-login').addEventListener('click', () => { closeDialog($('auth-required-dialog')); goproLogin(); });
    $('auth-required-paste').addEventListener('click', () => { closeDialog($('auth-required-dialog')); openPasteDialog(); });

    $('signin-form').addEventListener('submit', submitSignIn);
    $('signup-form').addEventListener('submit', submitSignUp);
    $('verify-form').addEventListener('submit', submitVerify);
    $('forgot-form').addEventListener('submit', submitForgot);
    $('resend').addEventListener('click', resendCode);
    $('logout').addEventListener('click', () => { busy($('logout'), true); call('logout').catch(() => busy($('logout'), false)); });
    document.querySelector('[data-goto="forgot"]').addEventListener('click', () => {
      $('forgot-email').value = $('signin-email').value;
    });

    $('folder-choose').addEventListener('click', chooseFolder);
    $('folder-open').addEventListener('click', openFolder);
    $('run-open').addEventListener('click', openFolder);
    $('refresh-media').addEventListener('click', refreshMedia);
    $('setup-form').addEventListener('submit', (event) => { event.preventDefault(); startRun(); });
    $('date-filter').addEventListener('change', () => { renderCustomDates(); saveSettingsSoon(); });
    for (const id of ['date-from', 'date-to']) {
      $(id).addEventListener('change', () => {
        renderCustomDates();
        if (FIELD_ERRORS.some(([field]) => $(field).hasAttribute('aria-invalid'))) readRequest();
        saveSettingsSoon();
      });
    }
    for (const id of ['base-name', 'per-page', 'max-zips', 'retries']) {
      $(id).addEventListener('input', () => {
        renderPreview();
        saveSettingsSoon();
        if ($(id).hasAttribute('aria-invalid') && wholeNumber($(id).value) !== null) {
          $(id).removeAttribute('aria-invalid');
          say($(`${id}-error`), '');
        }
      });
      $(id).addEventListener('change', saveSettingsSoon);
    }
    $('cancel').addEventListener('click', cancelRun);
    $('run-done').addEventListener('click', () => { backToSetup(); $('start').focus(); });

    $('update-download').addEventListener('click', downloadUpdate);
    $('update-install').addEventListener('click', installUpdate);

    $('tour-next').addEventListener('click', () => tourMove(1));
    $('tour-back').addEventListener('click', () => tourMove(-1));
    $('tour-skip').addEventListener('click', endTour);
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

  async function boot() {
    wire();
    renderAll();
    // Texts and settings come first, so the first look is in the user's language.
    await Promise.all([showVersion(), loadLanguages().then(loadAppSettings), showWorkerHost()]);
    refreshSavedGoProEmail();
    quiet('check_for_updates', false);
    await whenReady();
    try {
      await call('js_is_ready');
    } catch (failure) {
      // Without the start-up sequence the page loads its settings itself.
      console.warn(`js_is_ready failed: ${failure && failure.message}`);
      await onLoadSettings();
    }
  }

  boot();
})();
