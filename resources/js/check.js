'use strict';
// "Check folder": the program reads every archive of the chosen folder and
// reports what it holds against the library; from the report the page offers
// to fetch what is missing.
(function (parts) {
  const { $, can, quiet, show, state, openDialog, closeDialog, formatSize, numberFormat } = parts.core;
  const { i18n } = parts;
  const { t } = i18n;

  let report = null;
  let checking = false;
  const count = (n) => numberFormat(0).format(Number(n) || 0);

  function render() {
    $('check-folder').disabled = !state.folder || !can('check_folder');
  }

  function begin() {
    if (!state.folder || checking) return;
    checking = true;
    report = null;
    $('check-status').textContent = t('check.running', { percent: 0 });
    show($('check-report'), false);
    show($('check-fetch'), false);
    show($('check-cancel'), can('cancel_folder_check'));
    openDialog($('check-dialog'), $('check-close'));
    quiet('check_folder', state.folder);
  }

  function onProgress(percent) {
    if (!checking) return;
    $('check-status').textContent = t('check.running', { percent: Math.max(0, Math.min(100, Math.floor(percent))) });
  }

  function lines(r) {
    const out = [];
    const missing = Array.isArray(r.missing) ? r.missing.length : 0;
    if (!r.listed) out.push(t('check.noList'));
    else if (missing === 0) out.push(t('check.allHere'));
    else out.push(t('check.summary', { held: count(r.items_in_folder), total: count(r.library_items), missing: count(missing) }));
    if (Array.isArray(r.damaged) && r.damaged.length) out.push(t('check.damaged', { names: r.damaged.join(', ') }));
    const twice = Array.isArray(r.held_twice) ? r.held_twice.length : 0;
    if (twice) out.push(t('check.twice', { count: count(twice), size: formatSize(Number(r.twice_bytes) / 1048576) }));
    return out;
  }

  function onDone(answer, error, message) {
    checking = false;
    show($('check-cancel'), false);
    report = answer && typeof answer === 'object' ? answer : null;
    if (!report) {
      $('check-status').textContent = t('check.failed', { error: i18n.service(error, message) });
      return;
    }
    if (report.cancelled) {
      $('check-status').textContent = t('check.cancelled');
      return;
    }
    $('check-status').textContent = '';
    const list = $('check-report');
    list.replaceChildren(...lines(report).map((text) => {
      const item = document.createElement('li');
      item.textContent = text;
      return item;
    }));
    show(list, true);
    const missing = Array.isArray(report.missing) ? report.missing.length : 0;
    show($('check-fetch'), report.listed === true && missing > 0 && can('start_download'));
  }

  // A run of the missing items alone: no date filter, and as many zips as they fill.
  function fetchMissing() {
    const missing = report && Array.isArray(report.missing) ? report.missing.length : 0;
    if (!missing) return;
    closeDialog($('contents-dialog'));
    closeDialog($('check-dialog'));
    parts.run.start((request) => {
      const { date_filter: _dates, ...rest } = request;
      const perPage = Math.max(1, Number(rest.per_page) || 1);
      return { ...rest, max_zips: Math.ceil(missing / perPage) };
    });
  }


  function wire() {
    $('check-folder').addEventListener('click', begin);
    $('check-cancel').addEventListener('click', () => quiet('cancel_folder_check'));
    $('check-close').addEventListener('click', () => closeDialog($('check-dialog')));
    // Closed by Escape too: a check still going stops.
    $('check-dialog').addEventListener('close', () => { if (checking) quiet('cancel_folder_check'); });
    $('check-fetch').addEventListener('click', fetchMissing);
  }

  parts.check = { wire, render, onProgress, onDone };
})(window.brindloParts = window.brindloParts || {});
