'use strict';
// The one table of texts the back end writes in English: each pattern, the
// locale key it maps to and the names of its captured values. The status
// reading of a run and the translation of messages both go through `read`.
(function (parts) {
  const TABLE = [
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
    [/^The account service cannot be reached right now\. You can go on without signing in and try again later\.$/,
      'service.accountUnavailable'],
    [/^The account service sent an answer that could not be read\. Please try again later\.$/, 'service.accountUnreadable'],
    [/^The verification code could not be sent\.$/, 'service.codeNotSent'],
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
    [/^Choose Another Folder$/, 'service.chooseFolderTitle'],
    [/^Brindlo can't write to ([\s\S]*)\. Choose another folder\.$/, 'errors.folderUnwritable', ['folder']],
    [/^Brindlo can't find ([\s\S]*)\. Plug its disk back in, or choose another folder\.$/, 'errors.folderMissing',
      ['folder']],
    [/^There is no free space in ([\s\S]*)\. Choose another folder\.$/, 'errors.folderFull', ['folder']],
    [/^Brindlo can't reach ([\s\S]*) any more, so the run stopped\. The archives already made there are untouched\.$/,
      'service.folderGone', ['folder']],
    [/^The media list is incomplete: (\d+) of (\d+) items listed\. Refresh the media list to fetch the rest\.$/,
      'service.listIncomplete', ['listed', 'total']],
  ];

  // { key, params } for a known text, else null.
  function read(value) {
    const text = value == null ? '' : String(value);
    for (const [pattern, key, names = []] of TABLE) {
      const match = pattern.exec(text);
      if (!match) continue;
      const params = {};
      names.forEach((name, i) => { params[name] = match[i + 1]; });
      return { key, params };
    }
    return null;
  }

  parts.backendTexts = { TABLE, read };
})(window.brindloParts = window.brindloParts || {});
