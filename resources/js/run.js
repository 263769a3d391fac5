'use strict';
// A download run: starting it, following the status record, the progress
// figures, the bone pile and Brindlo's bubble.
(function (parts) {
  const {
    $, can, call, quiet, plain, show, showError, numberFormat, formatSize, formatDate, formatDuration, state,
  } = parts.core;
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
    messages: {}, // each status text's {key, params}
    number: null, // the current archive's number, as in its file name
    files: null,
    missing: null, // files the cloud left out, from showMissingFiles
    reason: null,
    reasonText: null,
    reasonMessage: null,
    plan: null, // the running run's, from preview_download
    request: null,
    startedAt: null,
    seconds: 0,
  };
  const meter = new progress.SpeedMeter();
  const totals = new progress.RunTotals();
  const MB = 1048576;
  let pollTimer = null;
  let pile = null;
  let checkingFolder = false;

  const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const calm = () => reducedMotion() || document.documentElement.classList.contains('still');
  const boneCount = () => (pile ? pile.count : 0);

  function renderStatus() {
    const { status, messages } = run;
    const shown = (name, empty) => {
      const value = status[name];
      return value && value !== '...' ? i18n.service(value, messages[name]) : empty;
    };
    $('status-found').textContent = shown('FOUND_STATUS', t('run.waiting'));
    $('status-zip').textContent = shown('ZIP_NAME_STATUS', '—');
    $('status-attempt').textContent = shown('ATTEMPT_STATUS', '—');
    const incomplete = shown('LIST_STATUS', '');
    $('status-list').textContent = incomplete;
    show($('status-list'), Boolean(incomplete));
    const damaged = shown('FOLDER_STATUS', '');
    $('status-folder').textContent = damaged;
    show($('status-folder'), Boolean(damaged));
  }

  const BAD = ['failed', 'error', 'stopped', 'signin', 'incomplete'];
  const ACTIONS = { retry: 'retry', signIn: 'sign-in-again', otherFolder: 'other-folder' };

  function renderOutcome() {
    const outcome = $('outcome');
    const bad = BAD.includes(run.outcome);
    outcome.className = `outcome outcome-${run.outcome}`;
    outcome.setAttribute('role', bad ? 'alert' : 'status');
    $('outcome-art').src = bad ? 'assets/images/brindlo.svg' : 'assets/images/brindlo-happy.svg';
    const n = run.number || run.failedZip || '';
    // A run that stopped for a reason of its own says it in its status.
    $('outcome-text').textContent = run.outcome === 'stopped' && run.reasonText
      ? i18n.service(run.reasonText, run.reasonMessage)
      : t(`outcome.${run.outcome}.text`, { count: run.count || run.bones, n, missing: run.missingCount });
    const reason = run.outcome === 'failed' ? t('reason.transfer') : '';
    $('outcome-reason').textContent = reason;
    show($('outcome-reason'), Boolean(reason));
    const wanted = progress.actionsFor(run.outcome, run.reason);
    for (const [action, id] of Object.entries(ACTIONS)) {
      const available = action !== 'signIn' || can('login_gopro_native') || can('get_clipboard_cookie');
      show($(id), wanted.includes(action) && available && (action !== 'otherFolder' || can('choose_folder')));
    }
    renderSummary();
  }

  // Files the finished archives hold: whole archives of per_page, the last
  // of a complete run perhaps shorter.
  function filesDone() {
    const planned = run.plan ? run.plan.items : run.files;
    if (run.outcome === 'success' && Number.isFinite(planned)) return planned;
    const perPage = run.request ? Number(run.request.per_page) : NaN;
    const whole = Number.isFinite(perPage) ? totals.archives * perPage : null;
    return whole !== null && Number.isFinite(planned) ? Math.min(whole, planned) : whole;
  }

  function summaryReason() {
    if (run.outcome === 'cancelled') return t('summary.whyCancelled');
    if (run.outcome === 'stopped' && run.reasonText) return i18n.service(run.reasonText, run.reasonMessage);
    return t(`outcome.${run.outcome}.title`);
  }

  function summaryText() {
    const done = filesDone();
    const lines = [
      t('summary.archivesValue', { count: totals.archives }),
      done !== null ? t('summary.filesValue', { count: done }) : null,
      formatSize(totals.finishedMb),
      formatDuration(run.seconds),
    ];
    return lines.filter(Boolean).join(' · ');
  }

  function renderSummary() {
    const shown = run.outcome !== 'empty' && run.outcome !== 'error' && run.startedAt !== null;
    show($('summary'), shown);
    if (!shown) return;
    const done = filesDone();
    $('summary-archives').textContent = numberFormat(0).format(totals.archives);
    $('summary-files').textContent = done !== null ? numberFormat(0).format(done) : '—';
    $('summary-size').textContent = formatSize(totals.finishedMb);
    $('summary-time').textContent = formatDuration(run.seconds);
    const planned = run.plan ? run.plan.items : run.files;
    let missed = Number.isFinite(planned) && done !== null ? Math.max(0, planned - done) : 0;
    if (run.outcome === 'incomplete') missed = run.missingCount || 0;
    show($('summary-missed-row'), missed > 0);
    $('summary-missed').textContent = missed > 0 ? t('summary.missedValue', { count: missed, why: summaryReason() }) : '';
    renderMissingFiles();
  }

  // The files the cloud left out, by name and capture date.
  function renderMissingFiles() {
    const files = run.outcome === 'incomplete' && Array.isArray(run.missing) ? run.missing : [];
    const list = $('summary-missing-list');
    list.replaceChildren(...files.map((file) => {
      const item = document.createElement('li');
      const day = typeof file.captured_at === 'string' ? file.captured_at.slice(0, 10) : '';
      item.textContent = day ? t('summary.missingFile', { name: file.filename, date: formatDate(day) })
        : String(file.filename || '');
      return item;
    }));
    show($('summary-missing-files'), files.length > 0);
  }

  function render() {
    show($('setup-card'), run.phase === 'idle');
    show($('run-card'), run.phase !== 'idle');
    const finished = run.phase === 'finished';
    show($('run-live'), !finished);
    show($('outcome'), finished);
    show($('cancel'), !finished);
    show($('run-done'), finished);
    if (run.phase !== 'running' && run.phase !== 'starting' && parts.page) parts.page.titleProgress(null);
    // Each run starts from a clean card: last run's summary and actions go.
    if (!finished) {
      show($('summary'), false);
      for (const id of Object.values(ACTIONS)) show($(id), false);
    }
    // At the end the summary takes the place of the running texts.
    show($('statuses'), !finished || !$('status-list').hidden);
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
      // The number of the file itself; this run's count beside it.
      // With the run's plan, the archive named is counted from the run's first number.
      if (run.number && run.plan && Number(run.plan.first_number) > 0) n = run.number - Number(run.plan.first_number) + 1;
      archive.textContent = run.number
        ? t('run.archiveNumber', { number: run.number, n: Math.max(1, Math.min(run.count, n)), count: run.count })
        : t('run.archiveOf', { n: Math.max(1, n), count: run.count });
      archive.hidden = false;
    } else {
      archive.hidden = true;
    }
    renderStatus();
    if (finished) renderOutcome();
    renderHolding();
    // A good ending keeps Brindlo smiling.
    $('dog').classList.toggle('content', finished && (run.outcome === 'success' || run.outcome === 'empty'));
    renderBubble();
  }

  function resetProgress() {
    meter.reset();
    totals.reset(null);
    $('archive-fill').style.width = '0%';
    $('archive-bar').setAttribute('aria-valuenow', '0');
    $('archive-label').textContent = '';
    $('total-note').hidden = true;
    view = null;
    renderInFlight([]);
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
      missing: null, missingCount: null,
      number: null, files: null, reason: null, reasonText: null, reasonMessage: null, plan: null, startedAt: performance.now(), seconds: 0,
      holding: null,
    });
    if (pile) pile.reset();
    resetProgress();
    render();
  }

  function backToSetup() {
    clearTimeout(pollTimer);
    run.phase = 'idle';
    render();
    if (parts.plan) parts.plan.refresh();
  }

  // `adjust`, when given, changes the form's request first (the folder
  // check's fetch of what is missing).
  async function start(adjust) {
    if (run.phase === 'starting' || run.phase === 'running') return;
    if (parts.plan) parts.plan.hide();
    const read = parts.settings.readRequest();
    if (!read) return;
    const request = typeof adjust === 'function' ? adjust(read) : read;
    parts.settings.saveNow();
    // Checked again at start: a disk may have gone since it was chosen.
    if (checkingFolder) return;
    checkingFolder = true;
    const problem = await parts.settings.folderProblem(request.download_path).finally(() => { checkingFolder = false; });
    if (problem) {
      parts.settings.fieldError('folder', 'folder-error', problem);
      $('folder-choose').focus();
      return;
    }
    if (!state.goproConnected) {
      // The program answers with showAuthRequiredDialog.
      quiet('start_download_unauthenticated', request);
      return;
    }
    begin('starting');
    run.request = request;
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
      if (run.phase === 'running') showStatus(plain(answer && answer.status), plain(answer && answer.messages));
    } catch (failure) {
      console.warn(`get_latest_updates failed: ${failure && failure.message}`);
    }
    if (run.phase === 'running' && !run.plan) await fetchPlan();
    if (run.phase === 'running') pollTimer = setTimeout(poll, POLL_MS);
  }

  // The run's own plan once it knows its media: the whole run's estimate.
  async function fetchPlan() {
    if (!can('preview_download') || !run.request) return;
    const plan = plain(await call('preview_download', run.request).catch(() => null));
    if (plan.running !== true || run.plan) return;
    run.plan = plan;
    totals.plan(Number(plan.bytes) / MB);
  }

  function showStatus(status, messages) {
    run.status = status;
    run.messages = messages;
    const info = progress.readStatus(status, messages);
    if (info.count) run.count = info.count;
    if (info.number) run.number = info.number;
    if (info.files !== null) run.files = info.files;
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
      run.reason = info.reason;
      run.reasonText = info.reasonText;
      run.missingCount = info.missing;
      run.reasonMessage = info.reasonMessage;
      run.seconds = (performance.now() - run.startedAt) / 1000;
      clearTimeout(pollTimer);
      if (outcome === 'success' && pile) pile.cheer();
      render();
      notifyEnd();
      showHolding();
      // The sign-in is gone: ask for a new one; the next start goes on from here.
      if (outcome === 'signin') window.showAuthRequiredDialog();
      return;
    }
    render();
  }

  // After a run: whether the library is now whole in the folder, from the
  // program's own count of what the folder's archives hold.
  async function showHolding() {
    const library = $('outcome-library');
    const folder = $('outcome-folder');
    show(library, false);
    show(folder, false);
    const request = run.request;
    if (!can('preview_download') || !request) return;
    const started = run.startedAt;
    const answer = plain(await call('preview_download', request).catch(() => null));
    if (run.phase !== 'finished' || run.startedAt !== started) return;
    run.holding = answer.listed === true && Number(answer.library_items) > 0 ? answer : null;
    renderHolding();
  }

  function renderHolding() {
    const p = run.holding;
    const library = $('outcome-library');
    const folder = $('outcome-folder');
    if (run.phase !== 'finished' || !p) {
      show(library, false);
      show(folder, false);
      return;
    }
    const total = Number(p.library_items);
    const missing = Math.max(0, total - Number(p.in_folder || 0));
    library.textContent = missing === 0 ? t('outcome.libraryWhole', { count: numberFormat(0).format(total) })
      : t('outcome.libraryMissing', { count: numberFormat(0).format(missing) });
    library.classList.toggle('whole', missing === 0);
    show(library, true);
    show(folder, true);
    folder.textContent = parts.settings.fitPath(folder, run.request.download_path);
    folder.dataset.tip = run.request.download_path;
  }

  // The same summary on the desktop when the window is not in front.
  function notifyEnd() {
    if (!can('show_notification') || document.hasFocus() || run.outcome === 'empty') return;
    quiet('show_notification', t(`outcome.${run.outcome}.title`), summaryText());
  }

  function cancel() {
    if (run.phase !== 'running' || run.cancelRequested) return;
    run.cancelRequested = true;
    render();
    quiet('cancel_download');
  }

  function setBar(bar, fill, percent) {
    fill.style.width = `${percent}%`;
    bar.setAttribute('aria-valuenow', String(Math.floor(percent)));
  }

  // The figures of the latest progress report; painted again in a new language.
  let view = null;

  function showProgress(percent, currentText, totalText, speedText) {
    const p = progress.clampPercent(percent);
    const current = progress.toNumber(currentText);
    const estimate = progress.toNumber(totalText);
    const knownEstimate = Number.isFinite(estimate) && estimate > 0;
    totals.archive(current);
    // An archive larger than its estimate shows what really came, with a full bar.
    const archiveTotal = knownEstimate && Number.isFinite(current) ? Math.max(estimate, current) : estimate;
    const archivePercent = knownEstimate && Number.isFinite(current) ? Math.min(100, (current / archiveTotal) * 100) : p;

    const runTotal = totals.totalMb;
    const whole = runTotal !== null && runTotal > 0;
    const done = whole ? totals.doneMb : current;
    const total = whole ? runTotal : archiveTotal;
    const knownTotal = whole || knownEstimate;
    if (Number.isFinite(done)) meter.add(performance.now(), done);
    const smooth = meter.speed();
    const reported = progress.toNumber(speedText);
    // The program's "0.00" at the start of an attempt means "not known yet".
    const speed = smooth !== null ? smooth : (reported > 0 ? reported : null);
    // The percentage never goes back, not even on a retry: the run's, or
    // while the run's size is unknown the archive's until the next one.
    const computed = whole ? Math.min(100, (done / total) * 100) : archivePercent;
    const scope = whole ? 'run' : `archive ${totals.archives} of ${estimate}`;
    const same = view && view.run === run.startedAt && view.scope === scope;
    const overall = Math.max(same ? view.overall : 0, computed);
    view = {
      run: run.startedAt, scope, p, current, currentText, knownEstimate, archiveTotal, archivePercent, done, total, knownTotal,
      overall, speed, grew: totals.grew,
    };
    paintProgress();
  }

  function paintProgress() {
    if (!view || view.run !== run.startedAt) return;
    const { p, current, currentText, knownEstimate, archiveTotal, archivePercent, done, total, knownTotal, overall, speed } = view;
    const archiveSize = Number.isFinite(current)
      ? (knownEstimate ? t('run.sizeOf', { current: formatSize(current, archiveTotal), total: formatSize(archiveTotal) })
        : formatSize(current))
      : String(currentText);
    $('archive-label').textContent = t('run.thisArchive', { size: archiveSize });
    $('archive-bar').classList.toggle('indeterminate', !knownEstimate && p < 100);
    setBar($('archive-bar'), $('archive-fill'), knownEstimate || p >= 100 ? archivePercent : 100);

    const bar = $('bar');
    bar.classList.toggle('indeterminate', !knownTotal && p < 100);
    const sizeText = Number.isFinite(done)
      ? (knownTotal ? t('run.sizeOf', { current: formatSize(done, total), total: formatSize(total) }) : formatSize(done))
      : String(currentText);
    if (knownTotal || p >= 100) {
      setBar(bar, $('bar-fill'), overall);
      bar.removeAttribute('aria-valuetext');
      $('stat-percent').textContent = t('run.percentValue', { value: numberFormat(0).format(Math.floor(overall)) });
    } else {
      $('bar-fill').style.width = '100%';
      bar.removeAttribute('aria-valuenow');
      bar.setAttribute('aria-valuetext', sizeText);
      $('stat-percent').textContent = '—';
    }
    const note = $('total-note');
    note.textContent = view.grew ? t('run.totalGrew') : '';
    note.hidden = !view.grew;
    $('stat-size').textContent = sizeText;
    $('stat-speed').textContent = speed !== null ? t('run.speedValue', { value: numberFormat(1).format(speed) }) : '—';
    const left = knownTotal ? progress.secondsLeft(done, total, speed) : null;
    $('stat-eta').textContent = left !== null ? formatDuration(left) : '—';
    if (parts.page && parts.page.titleProgress) parts.page.titleProgress(knownTotal ? Math.floor(overall) : null);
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
    if (run.phase === 'running') {
      run.bones += 1;
      totals.finishArchive(Number(archiveNumber));
    }
    render();
  }

  // Several archives at once: each one's line instead of "This archive".
  function onInFlight(archives) {
    if (run.phase === 'finished') return;
    const list = Array.isArray(archives) ? archives : [];
    totals.streams(list);
    renderInFlight(list);
  }

  function renderInFlight(list) {
    const several = list.length > 1;
    $('archive-line').hidden = several;
    $('archive-bar').hidden = several;
    const lines = $('in-flight');
    lines.hidden = !several;
    lines.replaceChildren(...(several ? list : []).map((a) => {
      const item = document.createElement('li');
      item.textContent = t('run.inFlight', {
        number: numberFormat(0).format(Number(a.number)), percent: Math.floor(progress.clampPercent(a.percent)),
      });
      return item;
    }));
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
    keepBubbleClear();
  }

  // Brindlo's bubble never lies over a card: where the cards reach down to
  // it, it keeps quiet.
  function keepBubbleClear() {
    const bubble = $('bubble');
    bubble.classList.remove('tucked');
    if (!bubble.textContent) return;
    const b = bubble.getBoundingClientRect();
    const over = [...document.querySelectorAll('main .card')].some((card) => {
      if (!card.getClientRects().length) return false;
      const r = card.getBoundingClientRect();
      return r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
    });
    bubble.classList.toggle('tucked', over);
  }

  // Hello at start-up: a short wag, then stillness.
  function greet() {
    if (pile) pile.cheer();
  }

  // A new language redraws every number shown, the progress figures too.
  function renderAll() {
    render();
    paintProgress();
    labelBones(boneCount());
  }

  function wire() {
    pile = mascot.createPile({ pile: $('pile'), dog: $('dog'), label: labelBones, calm });
    const watch = new ResizeObserver(keepBubbleClear);
    for (const el of [document.querySelector('main'), ...document.querySelectorAll('main .card')]) watch.observe(el);
    $('setup-form').addEventListener('submit', (event) => { event.preventDefault(); start(); });
    $('cancel').addEventListener('click', cancel);
    $('run-open').addEventListener('click', parts.settings.openFolder);
    $('run-done').addEventListener('click', () => { backToSetup(); $('start').focus(); });
    $('retry').addEventListener('click', () => { backToSetup(); start(); });
    $('sign-in-again').addEventListener('click', () => {
      backToSetup();
      window.showAuthRequiredDialog();
    });
    $('other-folder').addEventListener('click', async () => {
      backToSetup();
      await parts.settings.chooseFolder();
    });
  }

  function onMissingFiles(files) {
    run.missing = Array.isArray(files) ? files : null;
    if (run.phase === 'finished') render();
  }

  parts.run = {
    wire, renderAll, renderBubble, greet, backToSetup, onProgress, onBone, onMissingFiles, onInFlight, boneCount, start,
    get phase() { return run.phase; },
  };
})(window.brindloParts = window.brindloParts || {});
