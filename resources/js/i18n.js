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

  // Texts the back end writes in English, mapped to locale keys; anything
  // unknown is shown as it came.
  const SERVICE = [
    [/^Loaded media list from cache\.$/, 'service.cacheLoaded'],
    [/^Getting total file count\.\.\.$/, 'service.counting'],
    [/^Scanning for files\.\.\. \(Page (\d+) checked\)$/, 'service.scanning', ['page']],
    [/^Media list cached locally\.$/, 'service.cached'],
    [/^No new media found\.$/, 'service.noMedia'],
    [/^Found (\d+) new files\. Will download (\d+) zips\.$/, 'service.found', ['files', 'count']],
    [/^A critical error occurred\.( See brindlo\.log)?$/, 'service.critical'],
    [/^Media cache cleared\. List will refresh on next fetch\.$/, 'service.cacheCleared'],
    [/^Downloading\.\.\. \(Attempt (\d+)\/(\d+)\)$/, 'service.attempt', ['attempt', 'attempts']],
    [/^Failed after (\d+) attempts\.$/, 'service.failedAfter', ['attempts']],
    [/^Download canceled by user\.$/, 'service.canceled'],
    [/^Zip (\d+)\/(\d+) downloaded\.$/, 'service.zipDone', ['number', 'count']],
    [/^Download failed for zip (\d+)\. Stopping\.$/, 'service.zipFailed', ['number']],
    [/^All (\d+) zips downloaded successfully!$/, 'service.allDone', ['count']],
    [/^Invalid Cookie: The clipboard does not contain a valid GoPro cookie\.$/, 'service.badCookie'],
    [/^Authentication Failed: The cookie is invalid or has expired\.$/, 'service.expiredCookie'],
    [/^A system error occurred: ([\s\S]*)$/, 'service.systemError', ['error']],
    [/^Login timed out\.$/, 'service.loginTimeout'],
    [/^Download Folder Not Selected$/, 'service.noFolderTitle'],
    [/^Please choose a folder to download your media to\.$/, 'service.noFolderText'],
    [/^Session Expired$/, 'service.sessionExpiredTitle'],
    [/^Re-authenticating with saved credentials\.\.\.$/, 'service.sessionExpiredText'],
    [/^Unknown login error$/, 'service.loginError'],
    [/^Unknown signup error$/, 'service.signupError'],
    [/^Network error\. Could not connect to server\.$/, 'service.network'],
    [/^Verification failed$/, 'service.verifyFailed'],
    [/^Verification code sent$/, 'service.codeSent'],
    [/^An unknown error occurred\.$/, 'service.unknown'],
    [/^Starting download\.\.\.$/, 'service.updateStarting'],
    [/^Downloading\.\.\.$/, 'service.updateDownloading'],
    [/^Download complete$/, 'service.updateComplete'],
    [/^Download failed\. Please try again\.$/, 'service.updateFailed'],
    [/^An error occurred during download\.$/, 'service.updateError'],
    [/^Failed to launch installer: ([\s\S]*)$/, 'service.installFailed', ['error']],
    [/^Your GoPro sign-in has expired\. Please sign in again\.$/, 'service.signInExpired'],
    [/^Could not get the media list from GoPro\. Please try again\.$/, 'service.listingFailed'],
    [/^Not enough disk space for zip (\d+): about ([\d.]+) MB needed, ([\d.]+) MB free\.$/, 'service.noSpace',
      ['number', 'needed', 'free']],
    [/^The disk is full\. Zip (\d+) was not saved\.$/, 'service.diskFull', ['number']],
    [/^The base name is too long\.$/, 'service.baseTooLong'],
    [/^This base name cannot be used in a file name\.$/, 'service.baseUnusable'],
    [/^The media list is incomplete: (\d+) of (\d+) items listed\. Refresh the media list to fetch the rest\.$/,
      'service.listIncomplete', ['listed', 'total']],
  ];

  function service(text) {
    const value = text == null ? '' : String(text);
    for (const [pattern, key, names = []] of SERVICE) {
      const match = pattern.exec(value);
      if (!match) continue;
      const params = {};
      names.forEach((name, i) => { params[name] = match[i + 1]; });
      const translated = t(key, params);
      return translated === key ? value : translated;
    }
    return value;
  }

  // Fills every element that names its text by key.
  function apply(root) {
    for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
    for (const [attribute, data] of [['placeholder', 'i18nPlaceholder'], ['aria-label', 'i18nAriaLabel'], ['title', 'i18nTitle']]) {
      const selector = `[data-i18n-${attribute}]`;
      for (const el of root.querySelectorAll(selector)) el.setAttribute(attribute, t(el.dataset[data]));
    }
  }

  parts.i18n = {
    t, format, use, service, apply, SERVICE,
    get code() { return state.code; },
  };
})(window.brindloParts = window.brindloParts || {});
