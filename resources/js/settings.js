'use strict';
// The settings form: what it shows, what it saves, and the download request
// it makes.
(function (parts) {
  const { $, can, call, quiet, plain, text, show, say, toast, state } = parts.core;
  const { i18n } = parts;
  const { t } = i18n;

  const DEFAULTS = { perPage: 25, maxZips: 10, retries: 3, archivesAtOnce: 3 };
  const AT_ONCE_MAX = 4;
  const DATE_TYPES = ['all', 'today', 'week', 'month', 'year', 'custom'];
  const SAVE_DELAY_MS = 250;

  function wholeOrDefault(value, fallback) {
    const number = typeof value === 'string' ? Number(value) : value;
    return Number.isSafeInteger(number) && number >= 1 ? number : fallback;
  }

  function wholeNumber(raw) {
    const value = String(raw).trim();
    if (!/^\d+$/.test(value)) return null;
    const number = Number(value);
    return Number.isSafeInteger(number) && number >= 1 ? number : null;
  }

  // Digits beyond what a whole number holds get their own message.
  const numberError = (raw) => (/^\s*\d+\s*$/.test(String(raw)) && Number(raw) >= 1 ? 'errors.tooLarge' : 'errors.whole');

  function isDate(value) {
    if (typeof value !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
    const [y, m, d] = value.split('-').map(Number);
    const date = new Date(Date.UTC(y, m - 1, d));
    return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
  }

  // The program's limit on the cleaned name, in UTF-8 bytes.
  const BASE_NAME_BYTES = 200;
  const utf8Length = (value) => new TextEncoder().encode(value).length;

  function cleanBase(base) {
    return base.replace(/ /g, '_').replace(/[\\/*?:"<>|]/g, '');
  }

  function applyToForm() {
    const s = state.settings;
    setFolder(text(s.downloadPath));
    $('base-name').value = text(s.baseName);
    $('per-page').value = wholeOrDefault(s.perPage, DEFAULTS.perPage);
    $('max-zips').value = wholeOrDefault(s.maxZips, DEFAULTS.maxZips);
    $('retries').value = wholeOrDefault(s.retries, DEFAULTS.retries);
    const atOnce = wholeOrDefault(s.archivesAtOnce, DEFAULTS.archivesAtOnce);
    $('at-once').value = String(atOnce <= AT_ONCE_MAX ? atOnce : DEFAULTS.archivesAtOnce);
    $('date-filter').value = DATE_TYPES.includes(s.dateFilter) ? s.dateFilter : 'all';
    $('date-from').value = isDate(s.dateFrom) ? s.dateFrom : '';
    $('date-to').value = isDate(s.dateTo) ? s.dateTo : '';
    $('gopro-remember').checked = s.rememberGoPro === true;
    clearFieldErrors();
    renderCustomDates();
    renderPreview();
    renderFolderButtons();
    planSoon();
  }

  // The saved settings into the form, then the page in their language.
  async function load() {
    let loaded = {};
    try {
      loaded = plain(await call('load_app_settings'));
    } catch (failure) {
      console.warn(`load_app_settings failed: ${failure && failure.message}`);
    }
    state.settings = { ...loaded };
    state.settingsLoaded = true;
    applyToForm();
    await parts.languages.setLanguage(parts.languages.preferred(loaded.language), parts.page.renderAll);
    return loaded;
  }

  // The whole set each time: a signed-in save replaces the account's file.
  function collect() {
    const s = { ...state.settings };
    s.language = i18n.code;
    s.downloadPath = state.folder;
    s.baseName = $('base-name').value;
    for (const [key, id] of [['perPage', 'per-page'], ['maxZips', 'max-zips'], ['retries', 'retries']]) {
      const value = wholeNumber($(id).value);
      if (value !== null) s[key] = value;
    }
    s.archivesAtOnce = Number($('at-once').value);
    s.dateFilter = $('date-filter').value;
    s.dateFrom = $('date-from').value;
    s.dateTo = $('date-to').value;
    s.rememberGoPro = $('gopro-remember').checked;
    if (s.setup_complete !== true) delete s.setup_complete;
    return s;
  }

  let saveTimer = null;
  function saveSoon() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(saveNow, SAVE_DELAY_MS);
  }

  function saveNow() {
    clearTimeout(saveTimer);
    if (!state.settingsLoaded) return Promise.resolve();
    state.settings = collect();
    return quiet('save_app_settings', state.settings);
  }

  // The first name the next run writes: the program's own when the preview
  // has it, else that of a first run, whose highest number is its count.
  function renderPreview(planned) {
    const base = cleanBase($('base-name').value);
    const count = wholeNumber($('max-zips').value) || DEFAULTS.maxZips;
    const name = typeof planned === 'string' && planned ? planned : `${base ? `${base}_` : ''}1_of_${count}_Brindlo.zip`;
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
    showPathEnd();
  }

  // A long path shows its end, the folder's own name, rather than its start.
  function showPathEnd() {
    const field = $('folder');
    if (document.activeElement !== field) field.scrollLeft = field.scrollWidth;
  }

  function renderFolderButtons() {
    const hasFolder = Boolean(state.folder);
    $('folder-open').disabled = !hasFolder;
    $('refresh-media').disabled = !hasFolder;
    if (parts.check) parts.check.render();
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

  const anyFieldError = () => FIELD_ERRORS.some(([field]) => $(field).hasAttribute('aria-invalid'));

  function fieldError(field, errorId, message) {
    $(field).setAttribute('aria-invalid', 'true');
    say($(errorId), message);
  }

  // `fault(field, errorId, message, focus)` hears of each wrong field.
  function readDates(request, fault) {
    const type = $('date-filter').value;
    if (type === 'custom') {
      const from = $('date-from').value;
      const to = $('date-to').value;
      if (!isDate(from)) fault('date-from', 'date-error', 'errors.dateFrom');
      else if (to && !isDate(to)) fault('date-to', 'date-error', 'errors.dateTo');
      else if (to && to < from) fault('date-to', 'date-error', 'errors.dateOrder');
      else request.date_filter = { type: 'custom', range: to && to !== from ? `${from} to ${to}` : from };
    } else if (type !== 'all') {
      request.date_filter = { type };
    }
  }

  // The download request, or null. With `mark`, what is wrong is marked and
  // the first wrong field gets the focus; without, the form is left alone.
  function readRequest({ mark = true } = {}) {
    if (mark) clearFieldErrors();
    const invalid = [];
    const fault = (field, errorId, key, focus = field) => {
      if (mark) fieldError(field, errorId, t(key));
      invalid.push($(focus));
    };
    const folder = state.folder;
    if (!folder) fault('folder', 'folder-error', 'errors.folder', 'folder-choose');
    if (utf8Length(cleanBase($('base-name').value)) > BASE_NAME_BYTES) {
      if (mark) fieldError('base-name', 'base-name-error', t('errors.baseTooLong', { limit: BASE_NAME_BYTES }));
      invalid.push($('base-name'));
    }
    const numbers = {};
    for (const [key, id] of [['per_page', 'per-page'], ['max_zips', 'max-zips'], ['retries', 'retries']]) {
      numbers[key] = wholeNumber($(id).value);
      if (numbers[key] === null) fault(id, `${id}-error`, numberError($(id).value));
    }
    const request = {
      download_path: folder,
      base_name: $('base-name').value,
      per_page: numbers.per_page,
      max_zips: numbers.max_zips,
      retries: numbers.retries,
      archives_at_once: Number($('at-once').value),
    };
    readDates(request, fault);
    if (invalid.length) {
      if (mark) invalid[0].focus();
      return null;
    }
    return request;
  }

  const planSoon = () => { if (parts.plan) parts.plan.refresh(); };

  async function chooseFolder() {
    if (!can('choose_folder')) return null;
    try {
      // The dialog opens in the current folder.
      const folder = await call('choose_folder', state.folder);
      if (typeof folder === 'string' && folder) {
        setFolder(folder);
        $('folder').removeAttribute('aria-invalid');
        say($('folder-error'), '');
        renderFolderButtons();
        saveNow();
        planSoon();
      }
      return folder;
    } catch (failure) {
      toast(t('errors.generic', { message: failure.message }));
      return null;
    }
  }

  // The program answers false when the folder could not be opened.
  async function openFolder() {
    const folder = state.folder;
    if (!folder) return;
    const opened = await call('open_download_folder', folder).catch(() => false);
    if (opened === false) toast(t('errors.openFolder'));
  }

  async function refreshMedia() {
    const folder = state.folder;
    if (!folder) return;
    try {
      await call('refresh_media_list', folder);
      toast(t('setup.refreshed'));
      planSoon();
    } catch (failure) {
      toast(t('errors.generic', { message: failure.message }));
    }
  }

  function wire() {
    $('folder-choose').addEventListener('click', chooseFolder);
    $('folder-open').addEventListener('click', openFolder);
    $('refresh-media').addEventListener('click', refreshMedia);
    $('date-filter').addEventListener('change', () => { renderCustomDates(); saveSoon(); planSoon(); });
    for (const id of ['date-from', 'date-to']) {
      $(id).addEventListener('change', () => {
        renderCustomDates();
        if (anyFieldError()) readRequest();
        saveSoon();
        planSoon();
      });
    }
    for (const id of ['base-name', 'per-page', 'max-zips', 'retries']) {
      $(id).addEventListener('input', () => {
        renderPreview();
        saveSoon();
        planSoon();
        if ($(id).hasAttribute('aria-invalid') && wholeNumber($(id).value) !== null) {
          $(id).removeAttribute('aria-invalid');
          say($(`${id}-error`), '');
        }
      });
      $(id).addEventListener('change', saveSoon);
    }
    $('at-once').addEventListener('change', () => { saveSoon(); planSoon(); });
    $('gopro-remember').addEventListener('change', saveSoon);
    $('folder').addEventListener('blur', showPathEnd);
    new ResizeObserver(showPathEnd).observe($('folder'));
  }

  parts.settings = {
    load, saveSoon, saveNow, readRequest, chooseFolder, openFolder, renderPreview, wholeNumber, isDate, wire,
  };
})(window.brindloParts = window.brindloParts || {});
