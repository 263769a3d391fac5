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

  // The whole run's figures from each archive's progress. The total is
  // fixed at start from the listing's sizes and only ever corrected upwards
  // (`grew` says so), so the bar never runs backwards for it.
  class RunTotals {
    constructor() { this.reset(null); }

    reset(plannedMb) {
      this.plannedMb = Number.isFinite(plannedMb) && plannedMb > 0 ? plannedMb : null;
      this.finishedMb = 0;
      this.currentMb = 0;
      this.archives = 0;
      this.grew = false;
      this.finishedEstimateMb = 0;
      this.currentEstimateMb = 0;
      // Archives downloading at once, by number, and those that just left.
      this.flight = null;
      this.departed = new Map();
    }

    // Several archives at once: their sum is the current figure.
    streams(list) {
      const next = new Map();
      for (const a of Array.isArray(list) ? list : []) {
        const mb = Number(a && a.current_mb);
        const estimate = Number(a && a.total_mb);
        next.set(Number(a && a.number), {
          mb: Number.isFinite(mb) ? Math.max(0, mb) : 0, estimate: Number.isFinite(estimate) && estimate > 0 ? estimate : 0,
        });
      }
      for (const [number, stream] of this.flight || []) if (!next.has(number)) this.departed.set(number, stream);
      this.flight = next;
      this.currentMb = [...next.values()].reduce((sum, s) => sum + s.mb, 0);
      this.currentEstimateMb = [...next.values()].reduce((sum, s) => sum + s.estimate, 0);
    }

    plan(plannedMb) {
      if (this.plannedMb === null && Number.isFinite(plannedMb) && plannedMb > 0) this.plannedMb = plannedMb;
    }

    archive(currentMb, estimateMb) {
      if (this.flight) return;  // the streams tell it
      if (Number.isFinite(currentMb)) this.currentMb = Math.max(0, currentMb);
    }

    finishArchive(number) {
      if (this.flight) {
        const stream = this.departed.get(number) || this.flight.get(number);
        if (stream) {
          this.finishedMb += stream.mb;
          this.finishedEstimateMb += stream.estimate;
        }
        this.departed.delete(number);
        if (this.flight.delete(number)) this.streams([...this.flight].map(([n, st]) => ({ number: n, current_mb: st.mb, total_mb: st.estimate })));
        this.archives += 1;
        return;
      }
      this.finishedMb += this.currentMb;
      this.currentMb = 0;
      this.archives += 1;
    }

    get doneMb() { return this.finishedMb + this.currentMb; }

    // Null while the run's size is not known.
    get totalMb() {
      if (this.plannedMb === null) return null;
      if (this.doneMb > this.plannedMb) {
        this.plannedMb = this.doneMb;
        this.grew = true;
      }
      return this.plannedMb;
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

  const STOPPED = ['service.listingFailed', 'service.noSpace', 'service.diskFull', 'service.unpackNoSpace',
    'service.unpackDiskFull', 'service.baseTooLong', 'service.baseUnusable', 'service.folderGone'];

  // What helps after each way a run can end badly.
  function actionsFor(outcome, reason) {
    if (outcome === 'signin') return ['signIn'];
    if (['service.noSpace', 'service.diskFull', 'service.unpackNoSpace', 'service.unpackDiskFull', 'service.folderGone']
      .includes(reason)) {
      return ['otherFolder', 'retry'];
    }
    if (outcome === 'failed' || outcome === 'error' || outcome === 'incomplete' || reason === 'service.listingFailed') {
      return ['retry'];
    }
    return [];
  }

  // The {key, params} the program sent beside a status text, or null.
  function said(messages, name) {
    const message = messages && typeof messages === 'object' ? messages[name] : null;
    if (!message || typeof message !== 'object' || typeof message.key !== 'string') return null;
    const params = message.params && typeof message.params === 'object' ? message.params : {};
    return { key: message.key, params };
  }

  // What the status record tells about a run, by the keys of its texts.
  // `outcome` is null while it runs.
  function readStatus(status, messages) {
    const found = said(messages, 'FOUND_STATUS');
    const attempt = said(messages, 'ATTEMPT_STATUS');
    const zip = String(status.ZIP_NAME_STATUS ?? '');
    const info = {
      count: null, done: null, failedZip: null, outcome: null, number: null, reason: null, reasonText: null,
      reasonMessage: null, missing: null,
      files: found && found.key === 'service.found' ? Number(found.params.files) : null,
    };
    const number = (known, name) => Number(known.params[name]);

    if (found && found.key === 'service.found') info.count = number(found, 'count');
    const m = /_of_(\d+)_Brindlo\.zip$/.exec(zip);
    if (info.count === null && m) info.count = Number(m[1]);

    const m2 = /(?:^|_)(\d+)_of_\d+_Brindlo\.zip$/.exec(zip);
    info.number = m2 ? Number(m2[1]) : null;

    if (found && found.key === 'service.noMedia') info.outcome = 'empty';
    else if (found && found.key === 'service.critical') info.outcome = 'error';
    // A run that stopped for a reason the user can act on: the text says which.
    for (const known of [found, attempt]) {
      if (known && STOPPED.includes(known.key)) {
        info.outcome = 'stopped';
        info.reason = known.key;
        info.reasonText = known === found ? status.FOUND_STATUS : status.ATTEMPT_STATUS;
        info.reasonMessage = known;
      }
      if (known && known.key === 'service.signInExpired') {
        info.outcome = 'signin';
        info.reason = known.key;
      }
    }

    switch (attempt && attempt.key) {
      case 'service.zipDone':
        info.done = number(attempt, 'number');
        info.count = number(attempt, 'count');
        break;
      case 'service.allDone':
        info.count = number(attempt, 'count');
        info.done = info.count;
        info.outcome = 'success';
        break;
      // Every archive came whole, but the cloud left some files out of them.
      case 'service.filesMissing':
        info.missing = number(attempt, 'missing');
        info.outcome = 'incomplete';
        break;
      case 'service.zipFailed':
        info.failedZip = number(attempt, 'number');
        info.done = info.failedZip - 1;
        info.outcome = info.outcome || 'failed';
        break;
      case 'service.canceled':
        info.outcome = info.outcome || 'cancelled';
        break;
      default:
    }
    return info;
  }

  parts.progress = { SpeedMeter, RunTotals, actionsFor, secondsLeft, toNumber, clampPercent, readStatus, WINDOW_MS };
})(window.brindloParts = window.brindloParts || {});
