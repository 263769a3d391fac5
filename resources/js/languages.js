'use strict';
// The interface language: locales from the program, the pickers, the choice.
(function (parts) {
  const { $, call, plain } = parts.core;
  const { i18n } = parts;

  const cache = new Map();
  const known = { codes: [], names: {} };
  // The shipped languages by their own names, so the pickers need no locale
  // read at start-up; any other code is named when a picker opens.
  const NAMES = {
    de: 'Deutsch', en: 'English', es: 'Español', fr: 'Français', it: 'Italiano', ja: '日本語', zh: '中文',
  };
  let chosen = false;

  function locale(code) {
    if (!cache.has(code)) cache.set(code, call('load_locale', code).then(plain, () => ({})));
    return cache.get(code);
  }

  const validCode = (code) => typeof code === 'string' && /^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})*$/.test(code);

  // Texts of `code` with English beneath; `then` redraws the page.
  async function setLanguage(code, then) {
    // Both asked for at once: one round trip, not two.
    const own = validCode(code) && code !== 'en';
    const [english, found] = await Promise.all([locale('en'), own ? locale(code) : {}]);
    let texts = english;
    let used = 'en';
    if (own && Object.keys(found).length) { texts = found; used = code; }
    chosen = true;
    i18n.use(used, texts, english);
    document.documentElement.lang = used.replace('_', '-');
    then();
    document.documentElement.classList.remove('i18n-pending', 'texts-pending');
  }

  // English as soon as it comes, unless the user's own language came first.
  async function showEnglish(then) {
    const english = await locale('en');
    if (chosen) return;
    i18n.use('en', english, english);
    then();
    document.documentElement.classList.remove('texts-pending');
  }

  function displayName(code) {
    try {
      const name = new Intl.DisplayNames([code], { type: 'language' }).of(code);
      return name && name !== code ? name : null;
    } catch {
      return null;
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
    known.codes = codes;
    for (const code of codes) known.names[code] = NAMES[code] || displayName(code);
    renderPickers();
  }

  // A language the page does not know by name is named by its own file.
  async function nameUnknown() {
    const unknown = known.codes.filter((code) => !known.names[code]);
    if (!unknown.length) return;
    await Promise.all(unknown.map(async (code) => {
      const name = (await locale(code))['language.name'];
      known.names[code] = typeof name === 'string' && name ? name : code;
    }));
    renderPickers();
  }

  // The saved language, else the system's when the program carries it (the
  // program reads the desktop's settings; the browser engine's own idea of
  // the language need not follow them).
  function preferred(saved, system) {
    if (validCode(saved)) return saved;
    if (validCode(system)) return system;
    // The list of languages may not be in yet: a code without a locale falls
    // back to English in setLanguage.
    const wanted = (navigator.language || 'en').split('-')[0].toLowerCase();
    return validCode(wanted) ? wanted : 'en';
  }

  function fillSelect(select) {
    const options = known.codes.map((code) => {
      const option = document.createElement('option');
      option.value = code;
      option.lang = code;
      option.textContent = known.names[code] || code;
      return option;
    });
    select.replaceChildren(...options);
    select.value = i18n.code;
  }

  function renderPickers() {
    fillSelect($('language'));
    fillSelect($('account-language'));
    const tourSelect = $('tour-language');
    if (tourSelect) fillSelect(tourSelect);
  }

  parts.languages = {
    setLanguage, showEnglish, loadLanguages, nameUnknown, preferred, fillSelect, renderPickers,
  };
})(window.brindloParts = window.brindloParts || {});
