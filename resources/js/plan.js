'use strict';
// Before Start: what the next run in the chosen folder will do, from the
// program's own selection (preview_download), and whether the folder holds
// archives already.
(function (parts) {
  const { $, can, call, plain, show, formatSize, formatDate, numberFormat } = parts.core;
  const { t } = parts.i18n;

  const DELAY_MS = 300;
  let timer = null;
  let asked = 0;
  let last = null;

  function hide() {
    last = null;
    show($('plan'), false);
  }

  function refresh() {
    clearTimeout(timer);
    timer = setTimeout(load, DELAY_MS);
  }

  async function load() {
    if (!can('preview_download') || (parts.run && parts.run.phase !== 'idle')) return hide();
    const request = parts.settings.readRequest({ mark: false });
    if (!request) return hide();
    const mine = ++asked;
    const answer = plain(await call('preview_download', request).catch(() => null));
    // Only the latest question's answer counts.
    if (mine !== asked) return undefined;
    last = answer;
    return render();
  }

  const count = (n) => numberFormat(0).format(n);

  function render() {
    const p = last;
    if (!p) return;
    const listed = p.listed === true;
    const resume = Number(p.last_number) > 0;
    show($('plan'), listed || resume);
    const text = $('plan-text');
    if (listed) {
      text.textContent = Number(p.items) > 0
        ? t('plan.summary', {
          items: count(p.items), size: formatSize(Number(p.bytes) / 1048576), archives: count(p.archives),
          first: count(p.first_number),
        })
        : t('plan.nothing');
    }
    show(text, listed);
    const dates = $('plan-dates');
    // Dates the user has just typed need no echo.
    const span = listed && Number(p.items) > 0 && p.earliest && p.latest && $('date-filter').value !== 'custom';
    if (span) {
      dates.textContent = p.earliest === p.latest ? t('plan.day', { day: formatDate(p.earliest) })
        : t('plan.dates', { from: formatDate(p.earliest), to: formatDate(p.latest) });
    }
    show(dates, Boolean(span));
    const named = listed && typeof p.first_name === 'string' && typeof p.last_name === 'string';
    if (named) {
      $('plan-names').textContent = p.first_name === p.last_name ? t('plan.name', { name: p.first_name })
        : t('plan.names', { first: p.first_name, last: p.last_name });
    }
    show($('plan-names'), named);
    parts.settings.renderPreview(named ? p.first_name : undefined);
    // Under a date filter: how much of the range the folder holds already.
    const rangeHeld = listed && Number(p.range_in_folder) > 0;
    if (rangeHeld) {
      $('plan-range').textContent = t('plan.rangeInFolder', { count: count(p.range_in_folder), total: count(p.range_items) });
    }
    show($('plan-range'), rangeHeld);
    const held = listed && Number(p.in_folder) > 0;
    if (held) $('plan-folder').textContent = t('plan.inFolder', { count: count(p.in_folder), total: count(p.library_items) });
    show($('plan-folder'), held);
    if (resume) {
      // With a list, the summary already says where the run goes on.
      $('plan-resume-text').textContent = listed ? t('plan.resumeShort', { number: count(p.last_number) })
        : t('plan.resume', { number: count(p.last_number), next: count(Number(p.last_number) + 1) });
    }
    show($('plan-resume'), resume);
    // Room is short: with a list the link gives way to the figures.
    show($('plan-other'), !listed && can('choose_folder'));
    parts.i18n.joinGaps($('plan'));
    parts.i18n.joinGaps($('plan-resume'));
  }

  function wire() {
    $('plan-other').addEventListener('click', () => parts.settings.chooseFolder());
  }

  parts.plan = { refresh, render, wire, hide };
})(window.brindloParts = window.brindloParts || {});
