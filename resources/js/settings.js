'use strict';
// The settings form: what it shows, what it saves, and the download request
// it makes.
(function (parts) {
  const { $, can, call, quiet, plain, text, show, say, toast, state } = parts.core;
  const { i18n } = parts;
  const { t } = i18n;

  const DEFAULTS = { perPage: 25, maxZips: 10, retries: 3, archivesAtOnce: 3, afterDownload: 'keep' };
  const AT_ONCE_MAX = 4;
  const AFTER_DOWNLOAD = ['keep', 'unpack', 'unpack_remove'];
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

  // Date fields in the interface language's own order and separators
  // (02.01.2024, 2024/01/02, 01/02/2024), whatever the system's locale; a
  // date typed as YYYY-MM-DD is taken too. The fields keep the date itself
  // (YYYY-MM-DD) in data-iso.
  const dateFormat = () => new Intl.DateTimeFormat(i18n.code, { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' });

  function dateOrder() {
    return dateFormat().formatToParts(new Date(Date.UTC(2024, 10, 23))).map((p) => p.type)
      .filter((type) => ['year', 'month', 'day'].includes(type));
  }

  function showDate(iso) {
    if (!isDate(iso)) return '';
    const [y, m, d] = iso.split('-').map(Number);
    return dateFormat().format(new Date(Date.UTC(y, m - 1, d)));
  }

  // YYYY-MM-DD from what was typed, '' for nothing, else the text itself
  // (which is no date).
  function readDate(typed) {
    const value = String(typed).trim();
    if (!value) return '';
    const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(value);
    let numbers;
    if (iso) numbers = { year: iso[1], month: iso[2], day: iso[3] };
    else {
      const pieces = value.split(/[^0-9]+/).filter(Boolean);
      if (pieces.length !== 3) return value;
      numbers = {};
      dateOrder().forEach((type, i) => { numbers[type] = pieces[i]; });
    }
    if (!/^\d{4}$/.test(numbers.year || '')) return value;
    const text = `${numbers.year}-${String(numbers.month).padStart(2, '0')}-${String(numbers.day).padStart(2, '0')}`;
    return isDate(text) ? text : value;
  }

  function dateOf(id) {
    const field = $(id);
    // Untouched since it was written: the date it was written from.
    return field.dataset.iso !== undefined && field.value === field.dataset.shown ? field.dataset.iso
      : readDate(field.value);
  }

  function setDate(id, iso) {
    const field = $(id);
    field.dataset.iso = iso;
    field.value = showDate(iso);
    field.dataset.shown = field.value;
  }

  // The pattern as a hint, in the language's letters: TT.MM.JJJJ, YYYY/MM/DD.
  function renderDateFields() {
    const letters = Array.from(t('setup.dateLetters'));
    const hint = dateFormat().formatToParts(new Date(Date.UTC(2024, 10, 23))).map((p) => {
      if (p.type === 'year') return (letters[0] || 'Y').repeat(4);
      if (p.type === 'month') return (letters[1] || 'M').repeat(2);
      if (p.type === 'day') return (letters[2] || 'D').repeat(2);
      return p.value;
    }).join('');
    for (const id of ['date-from', 'date-to']) {
      const field = $(id);
      field.placeholder = hint;
      // A new language writes the same date its own way.
      const iso = dateOf(id);
      if (isDate(iso)) setDate(id, iso);
    }
    return hint;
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
    $('after-download').value = AFTER_DOWNLOAD.includes(s.afterDownload) ? s.afterDownload : DEFAULTS.afterDownload;
    $('date-filter').value = DATE_TYPES.includes(s.dateFilter) ? s.dateFilter : 'all';
    setDate('date-from', isDate(s.dateFrom) ? s.dateFrom : '');
    setDate('date-to', isDate(s.dateTo) ? s.dateTo : '');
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
    const system = can('get_system_language') ? call('get_system_language').catch(() => '') : Promise.resolve('');
    try {
      loaded = plain(await call('load_app_settings'));
    } catch (failure) {
      console.warn(`load_app_settings failed: ${failure && failure.message}`);
    }
    const systemLanguage = await system;
    state.settings = { ...loaded };
    state.settingsLoaded = true;
    applyToForm();
    await parts.languages.setLanguage(parts.languages.preferred(loaded.language, systemLanguage), parts.page.renderAll);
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
    s.afterDownload = $('after-download').value;
    s.dateFilter = $('date-filter').value;
    s.dateFrom = dateOf('date-from');
    s.dateTo = dateOf('date-to');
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
    renderDateFields();
  }

  // The path itself is kept here: an input would drop line breaks from it.
  function setFolder(folder) {
    state.folder = folder;
    $('folder').dataset.tip = folder;
    showFolder();
  }

  // Text cut in its middle to at most `keep` characters, the ends kept.
  function middle(value, keep) {
    const chars = Array.from(value);
    if (chars.length <= keep) return value;
    const head = Math.ceil((keep - 1) / 2);
    const tail = Math.max(0, keep - 1 - head);
    return `${chars.slice(0, head).join('')}…${tail ? chars.slice(-tail).join('') : ''}`;
  }

  // The folder's own name first, then where it is, shortened in the middle
  // until it fits: `fits(text)` says whether a text fits.
  function folderDisplay(path, fits) {
    const trimmed = path.replace(/(.)[\\/]+$/, '$1');
    const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
    if (cut < 0 || cut === trimmed.length - 1) return fits(trimmed) ? trimmed : shortest(trimmed, fits);
    const name = trimmed.slice(cut + 1);
    const parent = trimmed.slice(0, cut) || trimmed.slice(0, 1);
    const whole = `${name} — ${parent}`;
    if (fits(whole)) return whole;
    for (let keep = Array.from(parent).length - 1; keep >= 5; keep -= 1) {
      const text = `${name} — ${middle(parent, keep)}`;
      if (fits(text)) return text;
    }
    return shortest(name, fits);
  }

  function shortest(value, fits) {
    for (let keep = Array.from(value).length - 1; keep >= 3; keep -= 1) {
      const text = middle(value, keep);
      if (fits(text)) return text;
    }
    return middle(value, 3);
  }

  let measure = null;
  // The path as it fits one line of `el`, name first.
  function fitPath(el, path) {
    const style = getComputedStyle(el);
    const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (!measure) measure = document.createElement('canvas').getContext('2d');
    measure.font = style.font;
    const fits = (value) => room <= 0 || measure.measureText(value).width <= room;
    return path ? folderDisplay(path, fits) : '';
  }

  function showFolder() {
    $('folder').value = fitPath($('folder'), state.folder);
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
      const from = dateOf('date-from');
      const to = dateOf('date-to');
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
      if (mark) fieldError(field, errorId, t(key, { pattern: $('date-from').placeholder }));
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
      after_download: $('after-download').value,
    };
    readDates(request, fault);
    if (invalid.length) {
      if (mark) invalid[0].focus();
      return null;
    }
    return request;
  }

  const planSoon = () => { if (parts.plan) parts.plan.refresh(); };

  const ACCESS_TEXTS = { missing: 'service.folderMissing', unwritable: 'service.folderUnwritable', full: 'service.folderFull' };

  // What keeps archives out of the folder, in words; empty when nothing does
  // (or the program cannot tell).
  async function folderProblem(folder) {
    if (!can('folder_access')) return '';
    const access = plain(await call('folder_access', folder).catch(() => null));
    const key = ACCESS_TEXTS[access.state];
    return key ? t(key, { folder }) : '';
  }

  async function chooseFolder() {
    if (!can('choose_folder')) return null;
    try {
      // The dialog opens in the current folder.
      const folder = await call('choose_folder', state.folder);
      if (typeof folder === 'string' && folder) {
        // A folder Brindlo cannot write to is not taken.
        const problem = await folderProblem(folder);
        if (problem) {
          fieldError('folder', 'folder-error', problem);
          $('folder-choose').focus();
          return null;
        }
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
    if (opened === false) await cannotOpen(folder);
  }

  // A folder that is there but that nothing could show: no file manager.
  // The path is given to open it some other way.
  async function cannotOpen(folder) {
    if (can('folder_access')) {
      const access = plain(await call('folder_access', folder).catch(() => null));
      if (access.state === 'missing') {
        toast(t('errors.openFolder'));
        return;
      }
    }
    $('folder-path').value = folder;
    $('folder-path-copied').textContent = '';
    parts.core.openDialog($('folder-path-dialog'), $('folder-path-copy'));
  }

  async function copyPath() {
    const field = $('folder-path');
    let copied = false;
    try {
      await navigator.clipboard.writeText(field.value);
      copied = true;
    } catch {
      field.select();
      copied = document.execCommand('copy');
    }
    $('folder-path-copied').textContent = copied ? t('openFailed.copied') : t('openFailed.selectIt');
    if (!copied) field.select();
  }

  const LISTING_POLL_MS = 400;
  const listing = { active: false, cancelled: false };

  // Refresh lists the library now, with its progress and a way to stop, so
  // the next run's preview shows before Start, in a new folder too.
  async function refreshMedia() {
    const folder = state.folder;
    if (!folder || listing.active) return;
    Object.assign(listing, { active: true, cancelled: false });
    renderListing(t('setup.listing'));
    let timer = null;
    const follow = async () => {
      const answer = plain(await call('get_latest_updates').catch(() => null));
      const found = plain(answer.status).FOUND_STATUS;
      if (listing.active && found && found !== '...') renderListing(i18n.service(found, plain(answer.messages).FOUND_STATUS));
      if (listing.active) timer = setTimeout(follow, LISTING_POLL_MS);
    };
    timer = setTimeout(follow, LISTING_POLL_MS);
    try {
      await call('refresh_media_list', folder);
      clearTimeout(timer);
      const answer = plain(await call('get_latest_updates').catch(() => null));
      const found = String(plain(answer.status).FOUND_STATUS || '');
      const message = plain(answer.messages).FOUND_STATUS;
      const key = plain(message).key;
      if (listing.cancelled) toast(t('setup.listingCancelled'));
      else if (key === 'service.cacheCleared') toast(t('setup.refreshed'));
      else if (key === 'service.cached') toast(t('setup.listed'));
      else if (found && found !== '...') toast(i18n.service(found, message));
    } catch (failure) {
      toast(t('errors.generic', { message: failure.message }));
    } finally {
      clearTimeout(timer);
      listing.active = false;
      renderListing('');
      planSoon();
    }
  }

  function renderListing(message) {
    $('listing-text').textContent = message;
    show($('listing'), listing.active);
    show($('listing-cancel'), listing.active && !listing.cancelled && can('cancel_download'));
    $('start').disabled = listing.active;
    $('refresh-media').disabled = listing.active || !state.folder;
    i18n.joinGaps($('listing'));
  }

  function cancelListing() {
    if (!listing.active || listing.cancelled) return;
    listing.cancelled = true;
    renderListing(t('run.stoppingList'));
    quiet('cancel_download');
  }

  function wire() {
    $('folder-choose').addEventListener('click', chooseFolder);
    $('folder-open').addEventListener('click', openFolder);
    $('folder-path-copy').addEventListener('click', copyPath);
    $('refresh-media').addEventListener('click', refreshMedia);
    $('listing-cancel').addEventListener('click', cancelListing);
    $('date-filter').addEventListener('change', () => { renderCustomDates(); saveSoon(); planSoon(); });
    for (const id of ['date-from', 'date-to']) {
      $(id).addEventListener('change', () => {
        const iso = readDate($(id).value);
        if (isDate(iso)) setDate(id, iso);
        else delete $(id).dataset.iso;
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
    for (const id of ['at-once', 'after-download']) $(id).addEventListener('change', () => { saveSoon(); planSoon(); });
    $('gopro-remember').addEventListener('change', saveSoon);
    new ResizeObserver(showFolder).observe($('folder'));
  }

  parts.settings = {
    load, saveSoon, saveNow, readRequest, renderDateFields, chooseFolder, folderProblem, fieldError, folderDisplay, fitPath, cannotOpen, openFolder, renderPreview, wholeNumber, isDate, wire,
  };
})(window.brindloParts = window.brindloParts || {});
