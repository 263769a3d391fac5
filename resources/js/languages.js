'use strict';
// The interface language: locales from the program, the pickers, the choice.
(function (parts) {
  const { $, call, plain } = parts.core;
  const { i18n } = parts;

  const cache = new Map();
  const known = { codes: [], names: {} };

  function locale(code) {
    if (!cache.has(code)) cache.set(code, call('load_locale', code).then(plain, () => ({})));
    return cache.get(code);
  }

  const validCode = (code) => typeof code === 'string' && /^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})*$/.test(code);

  // Texts of `code` with English beneath; `then` redraws the page.
  async function setLanguage(code, then) {
    const english = await locale('en');
    let texts = english;
    let used = 'en';
    if (validCode(code) && code !== 'en') {
      const found = await locale(code);
      if (Object.keys(found).length) { texts = found; used = code; }
    }
    i18n.use(used, texts, english);
    document.documentElement.lang = used.replace('_', '-');
    then();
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
    known.codes = codes;
    codes.forEach((code, i) => { known.names[code] = names[i]; });
    renderPickers();
  }

  function preferred(saved) {
    if (validCode(saved)) return saved;
    const wanted = (navigator.language || 'en').split('-')[0].toLowerCase();
    return known.codes.includes(wanted) ? wanted : 'en';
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
    const tourSelect = $('tour-language');
    if (tourSelect) fillSelect(tourSelect);
  }

  parts.languages = { setLanguage, loadLanguages, preferred, fillSelect, renderPickers };
})(window.brindloParts = window.brindloParts || {});
