'use strict';
// Pure helpers for a download run: speed over a sliding window, the time
// left, and what the three status texts say about the run.
(function (parts) {
  const WINDOW_MS = 10000;

  // Speed from the megabytes received over about the last 10 seconds.
  class SpeedMeter {
    constructor(windowMs = WINDOW_MS) {
      this.windowMs = windowMs;
      this.samples = [];
    }

    reset() { this.samples = []; }

    add(nowMs, megabytes) {
      const last = this.samples[this.samples.length - 1];
      // A new attempt or a new archive starts again from zero.
      if (last && megabytes < last.mb) this.samples = [];
      this.samples.push({ at: nowMs, mb: megabytes });
      const oldest = nowMs - this.windowMs;
      // Keep one sample at or before the window's start, so the span stays ~10 s.
      while (this.samples.length > 2 && this.samples[1].at <= oldest) this.samples.shift();
    }

    // MB per second, or null when there is not yet enough to tell.
    speed() {
      if (this.samples.length < 2) return null;
      const first = this.samples[0];
      const last = this.samples[this.samples.length - 1];
      const seconds = (last.at - first.at) / 1000;
      if (seconds < 0.5) return null;
      return Math.max(0, (last.mb - first.mb) / seconds);
    }
  }

  // Seconds left, or null when unknown.
  function secondsLeft(currentMb, totalMb, mbPerSecond) {
    if (!Number.isFinite(totalMb) || !Number.isFinite(currentMb) || !(mbPerSecond > 0)) return null;
    return Math.max(0, (totalMb - currentMb) / mbPerSecond);
  }

  function toNumber(text) {
    if (typeof text === 'number') return text;
    if (typeof text !== 'string' || !/^\s*-?\d+(\.\d+)?\s*$/.test(text)) return NaN;
    return Number(text);
  }

  function clampPercent(value) {
    const number = Number(value);
    if (!Number.isFinite(number)) return 0;
    return Math.min(100, Math.max(0, number));
  }

  const SIGN_IN_EXPIRED = 'Your GoPro sign-in has expired. Please sign in again.';
  // Final texts of a run that stopped for a reason the user can act on; the
  // text itself says which.
  const STOPPED = [
    /^Could not get the media list from GoPro\. Please try again\.$/,
    /^Not enough disk space for zip \d+: /,
    /^The disk is full\. Zip \d+ was not saved\.$/,
    /^The base name is too long\.$/,
    /^This base name cannot be used in a file name\.$/,
  ];

  // What the status record tells about a run. `outcome` is null while it runs.
  function readStatus(status) {
    const found = String(status.FOUND_STATUS ?? '');
    const zip = String(status.ZIP_NAME_STATUS ?? '');
    const attempt = String(status.ATTEMPT_STATUS ?? '');
    const info = { count: null, done: null, failedZip: null, outcome: null };

    let m = /^Found \d+ new files\. Will download (\d+) zips\.$/.exec(found);
    if (m) info.count = Number(m[1]);
    m = /_of_(\d+)_Brindlo\.zip$/.exec(zip);
    if (info.count === null && m) info.count = Number(m[1]);

    if (found === 'No new media found.') info.outcome = 'empty';
    else if (found.startsWith('A critical error occurred.')) info.outcome = 'error';
    else if (STOPPED.some((pattern) => pattern.test(found))) info.outcome = 'stopped';
    if (found === SIGN_IN_EXPIRED || attempt === SIGN_IN_EXPIRED) info.outcome = 'signin';
    else if (STOPPED.some((pattern) => pattern.test(attempt))) info.outcome = 'stopped';

    if ((m = /^Zip (\d+)\/(\d+) downloaded\.$/.exec(attempt))) {
      info.done = Number(m[1]);
      info.count = Number(m[2]);
    } else if ((m = /^All (\d+) zips downloaded successfully!$/.exec(attempt))) {
      info.count = Number(m[1]);
      info.done = info.count;
      info.outcome = 'success';
    } else if ((m = /^Download failed for zip (\d+)\. Stopping\.$/.exec(attempt))) {
      info.failedZip = Number(m[1]);
      info.done = info.failedZip - 1;
      info.outcome = info.outcome || 'failed';
    } else if (attempt === 'Download canceled by user.') {
      info.outcome = info.outcome || 'cancelled';
    }
    return info;
  }

  parts.progress = { SpeedMeter, secondsLeft, toNumber, clampPercent, readStatus, WINDOW_MS };
})(window.brindloParts = window.brindloParts || {});
