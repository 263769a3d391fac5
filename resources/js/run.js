'use strict';
// A download run: starting it, following the status record, the progress
// figures, the bone pile and Brindlo's bubble.
(function (parts) {
  const { $, call, quiet, plain, show, showError, numberFormat, formatSize, formatDuration, state } = parts.core;
  const { i18n, progress, mascot } = parts;
  const { t } = i18n;

  const POLL_MS = 1000;
  // A key of the status record that only the page writes: start_download
  // resets every key, so "..." here proves that a run really started.
  const START_MARK = 'PAGE_START_MARK';

  const run = {
    phase: 'idle', // idle | starting | running | finished
    cancelRequested: false,
    count: null,
    done: 0,
    bones: 0,
    outcome: null,
    failedZip: null,
    status: {},
  };
  const meter = new progress.SpeedMeter();
  let pollTimer = null;
  let pile = null;

  const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const calm = () => reducedMotion() || document.documentElement.classList.contains('still');
  const boneCount = () => (pile ? pile.count : 0);

  function renderStatus() {
    const status = run.status;
    const shown = (value, empty) => (value && value !== '...' ? i18n.service(value) : empty);
    $('status-found').textContent = shown(status.FOUND_STATUS, t('run.waiting'));
    $('status-zip').textContent = shown(status.ZIP_NAME_STATUS, '—');
    $('status-attempt').textContent = shown(status.ATTEMPT_STATUS, '—');
  }

  function renderOutcome() {
    const outcome = $('outcome');
    const bad = run.outcome === 'failed' || run.outcome === 'error';
    outcome.className = `outcome outcome-${run.outcome}`;
    outcome.setAttribute('role', bad ? 'alert' : 'status');
    $('outcome-art').src = bad ? 'assets/images/brindlo.svg' : 'assets/images/brindlo-happy.svg';
    $('outcome-text').textContent = t(`outcome.${run.outcome}.text`,
      { count: run.count || run.bones, n: run.failedZip || '' });
  }

  function render() {
    show($('setup-card'), run.phase === 'idle');
    show($('run-card'), run.phase !== 'idle');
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
    renderStatus();
    if (finished) renderOutcome();
    // A good ending keeps Brindlo smiling.
    $('dog').classList.toggle('content', finished && (run.outcome === 'success' || run.outcome === 'empty'));
    renderBubble();
  }

  function resetProgress() {
    meter.reset();
    const bar = $('bar');
    bar.classList.remove('indeterminate');
    $('bar-fill').style.width = '0%';
    bar.setAttribute('aria-valuenow', '0');
    bar.removeAttribute('aria-valuetext');
    for (const id of ['stat-percent', 'stat-size', 'stat-speed', 'stat-eta']) $(id).textContent = '—';
  }

  function begin(phase) {
    Object.assign(run, {
      phase, cancelRequested: false, count: null, done: 0, bones: 0, outcome: null, failedZip: null, status: {},
    });
    if (pile) pile.reset();
    resetProgress();
    render();
  }

  function backToSetup() {
    clearTimeout(pollTimer);
    run.phase = 'idle';
    render();
  }

  async function start() {
    if (run.phase === 'starting' || run.phase === 'running') return;
    const request = parts.settings.readRequest();
    if (!request) return;
    parts.settings.saveNow();
    if (!state.goproConnected) {
      // The program answers with showAuthRequiredDialog.
      quiet('start_download_unauthenticated', request);
      return;
    }
    begin('starting');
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
    render();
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
      if (outcome === 'success' && pile) pile.cheer();
    }
    render();
  }

  function cancel() {
    if (run.phase !== 'running' || run.cancelRequested) return;
    run.cancelRequested = true;
    render();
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

  // What the program reports while a run goes on, even one this page did
  // not start (say, after a reload).
  function onProgress(percent, currentMb, totalMb, speedMb) {
    if (run.phase === 'idle') {
      begin('running');
      poll();
    }
    if (run.phase === 'finished') return;
    showProgress(percent, currentMb, totalMb, speedMb);
  }

  function onBone(archiveNumber) {
    if (pile) pile.drop(archiveNumber);
    if (run.phase === 'running') run.bones += 1;
    render();
  }

  function labelBones(count) {
    $('pile').setAttribute('aria-label', count ? t('bones.count', { count }) : t('bones.none'));
    const badge = $('bone-badge');
    badge.textContent = count ? t('bones.badge', { count }) : '';
    badge.hidden = !count;
  }

  function renderBubble() {
    let message;
    if (run.phase === 'finished') message = t(`bubble.${run.outcome}`, { count: boneCount() });
    else if (run.phase === 'running' || run.phase === 'starting') {
      message = run.count ? t('bubble.running', { count: run.count }) : t('bubble.starting');
    } else if (window.isTourActive) message = t('bubble.tour');
    else message = state.goproConnected ? t('bubble.ready') : t('bubble.connect');
    $('bubble').textContent = message;
  }

  // Hello at start-up: a short wag, then stillness.
  function greet() {
    if (pile) pile.cheer();
  }

  function renderAll() {
    render();
    labelBones(boneCount());
  }

  function wire() {
    pile = mascot.createPile({ pile: $('pile'), dog: $('dog'), label: labelBones, calm });
    $('setup-form').addEventListener('submit', (event) => { event.preventDefault(); start(); });
    $('cancel').addEventListener('click', cancel);
    $('run-open').addEventListener('click', parts.settings.openFolder);
    $('run-done').addEventListener('click', () => { backToSetup(); $('start').focus(); });
  }

  parts.run = {
    wire, renderAll, renderBubble, greet, backToSetup, onProgress, onBone, boneCount,
    get phase() { return run.phase; },
  };
})(window.brindloParts = window.brindloParts || {});
