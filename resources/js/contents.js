'use strict';
// "In this folder": the archives Brindlo made in the chosen folder, read
// from the folder's record, how much of the library is there, and the
// folder check. A folder can hold thousands of archives, so only the rows in
// sight (and a few beyond) are in the document.
(function (parts) {
  const { $, can, call, show, state, openDialog, formatSize, formatDate, numberFormat } = parts.core;
  const { t } = parts.i18n;

  const ROW_PX = 44;  // .contents-row's height
  const BEYOND = 6;   // rows drawn past each edge, so a scroll shows no gap

  let answer = null;
  let asked = 0;
  let frame = 0;
  let drawn = { first: -1, last: -1 };
  const count = (n) => numberFormat(0).format(Number(n) || 0);
  const archives = () => (answer && Array.isArray(answer.archives) ? answer.archives : []);

  function render() {
    $('contents-open').disabled = !state.folder || !can('folder_contents');
    if ($('contents-dialog').open && answer) paint(false);
  }

  function open() {
    if (!state.folder || !can('folder_contents')) return;
    openDialog($('contents-dialog'), $('contents-close'));
    load();
  }

  async function load() {
    const mine = ++asked;
    answer = null;
    $('contents-folder').textContent = state.folder;
    $('contents-summary').textContent = t('contents.loading');
    show($('contents-totals'), false);
    show($('contents-scroll'), false);
    let got = null;
    try {
      got = await call('folder_contents', state.folder);
    } catch {
      got = null;
    }
    if (mine !== asked) return;
    answer = got && typeof got === 'object' ? got : { archives: [], listed: false };
    paint(true);
  }

  function summary() {
    const list = archives();
    if (answer.listed === true) {
      const total = Number(answer.library_items) || 0;
      const held = Number(answer.in_folder) || 0;
      if (total > 0 && held >= total) return t('outcome.libraryWhole', { count: count(total) });
      return t('contents.held', { held: count(held), total: count(total) });
    }
    return list.length ? t('contents.noList') : t('contents.empty');
  }

  function paint(fromTop) {
    const list = archives();
    $('contents-folder').textContent = state.folder;
    $('contents-summary').textContent = summary();
    const some = list.length > 0;
    if (some) {
      const bytes = Number(answer.archive_bytes) || 0;
      $('contents-totals').textContent = t('contents.totals', {
        archives: count(list.length), size: formatSize(bytes / 1048576),
      });
    }
    show($('contents-totals'), some);
    show($('contents-scroll'), some);
    $('contents-list').style.height = `${list.length * ROW_PX}px`;
    if (fromTop) $('contents-scroll').scrollTop = 0;
    drawn = { first: -1, last: -1 };
    drawRows();
  }

  function span(archive) {
    if (archive.damaged === true) return t('contents.damaged');
    if (!archive.earliest || !archive.latest) return t('contents.undated');
    if (archive.earliest === archive.latest) return formatDate(archive.earliest);
    return t('contents.span', { from: formatDate(archive.earliest), to: formatDate(archive.latest) });
  }

  function line(className, left, right) {
    const row = document.createElement('div');
    row.className = className;
    for (const [cls, text] of [left, right]) {
      const part = document.createElement('span');
      part.className = cls;
      part.textContent = text;
      row.append(part);
    }
    return row;
  }

  function row(archive, index, total) {
    const item = document.createElement('li');
    item.className = archive.damaged === true ? 'contents-row damaged' : 'contents-row';
    item.style.top = `${index * ROW_PX}px`;
    item.setAttribute('aria-setsize', String(total));
    item.setAttribute('aria-posinset', String(index + 1));
    const name = String(archive.name || '');
    const head = line('contents-line', ['contents-name mono', name],
      ['contents-size', formatSize((Number(archive.bytes) || 0) / 1048576)]);
    head.firstChild.dataset.tip = name;
    item.append(head, line('contents-line muted', ['contents-span', span(archive)],
      ['contents-items', t('contents.items', { count: count(archive.items) })]));
    return item;
  }

  // Only the rows the scroll box shows, and a few beyond each edge.
  function drawRows() {
    frame = 0;
    const list = archives();
    const box = $('contents-scroll');
    const first = Math.max(0, Math.floor(box.scrollTop / ROW_PX) - BEYOND);
    const last = Math.min(list.length, Math.ceil((box.scrollTop + box.clientHeight) / ROW_PX) + BEYOND);
    if (first === drawn.first && last === drawn.last) return;
    drawn = { first, last };
    const rows = [];
    for (let i = first; i < last; i++) rows.push(row(list[i], i, list.length));
    $('contents-list').replaceChildren(...rows);
  }

  function onScroll() {
    if (!frame) frame = requestAnimationFrame(drawRows);
  }

  function wire() {
    $('contents-open').addEventListener('click', open);
    $('contents-scroll').addEventListener('scroll', onScroll, { passive: true });
    // A check can find archives damaged or new: the view reads the record again.
    $('check-dialog').addEventListener('close', () => { if ($('contents-dialog').open) load(); });
    $('contents-dialog').addEventListener('close', () => { asked += 1; });
  }

  parts.contents = { wire, render, open };
})(window.brindloParts = window.brindloParts || {});
