'use strict';
// Texts: the chosen locale, then English, then the key itself.
(function (parts) {
  const state = { code: 'en', texts: {}, english: {} };

  // One pass, so a {name} inside an inserted value is never expanded again.
  function format(template, params) {
    return template.replace(/\{(\w+)\}/g, (whole, name) =>
      (params && Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole));
  }

  function t(key, params) {
    let text = state.texts[key];
    if (typeof text !== 'string' || text === '') text = state.english[key];
    if (typeof text !== 'string') return key;
    return format(text, params);
  }

  function plain(object) {
    return object && typeof object === 'object' && !Array.isArray(object) ? object : {};
  }

  function use(code, texts, english) {
    state.code = code;
    state.texts = plain(texts);
    state.english = plain(english);
  }

  // A text from the back end in the interface language, by the key and
  // values the program sends beside it; a text without one (a server's own
  // words) is shown as it came.
  function service(text, message) {
    const value = text == null ? '' : String(text);
    if (!message || typeof message !== 'object' || typeof message.key !== 'string') return value;
    const translated = t(message.key, plain(message.params));
    return translated === message.key ? value : translated;
  }

  // Japanese and Chinese set sentences side by side; the others put a space.
  const sentenceGap = () => (/^(ja|zh)\b/.test(state.code) ? '' : ' ');

  function join(pieces) {
    return pieces.filter((piece) => piece !== null && piece !== undefined && piece !== '').join(sentenceGap());
  }

  // The visible children of a [data-join] box, joined by the language's rule
  // in place of the markup's own white space.
  function joinGaps(box) {
    for (const node of [...box.childNodes]) if (node.nodeType === Node.TEXT_NODE && !node.textContent.trim()) node.remove();
    const gap = sentenceGap();
    let seen = false;
    for (const child of [...box.children]) {
      if (child.hidden) continue;
      if (seen && gap) child.before(document.createTextNode(gap));
      seen = true;
    }
  }

  // Fills every element that names its text by key.
  function apply(root) {
    for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
    for (const [attribute, data] of [['placeholder', 'i18nPlaceholder'], ['aria-label', 'i18nAriaLabel']]) {
      const selector = `[data-i18n-${attribute}]`;
      for (const el of root.querySelectorAll(selector)) el.setAttribute(attribute, t(el.dataset[data]));
    }
    for (const box of root.querySelectorAll('[data-join]')) joinGaps(box);
    // Tooltips are the page's own (js/tips.js), so they stay in the window.
    for (const el of root.querySelectorAll('[data-i18n-title]')) el.dataset.tip = t(el.dataset.i18nTitle);
  }

  parts.i18n = {
    t, format, use, service, apply, join, joinGaps,
    get code() { return state.code; },
  };
})(window.brindloParts = window.brindloParts || {});
