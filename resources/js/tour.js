'use strict';
// The first-run tour: a few steps, each pointing at a part of the window.
(function (parts) {
  const { $, can, call, say, closeDialog, state } = parts.core;
  const { t } = parts.i18n;

  const STEPS = [
    { id: 'welcome' },
    { id: 'gopro', target: () => $('gopro-card') },
    { id: 'folder', target: () => $('folder').closest('.field') },
    { id: 'batches', target: () => document.querySelector('.grid3') },
    { id: 'start', target: () => $('stage') },
  ];
  let step = 0;
  // The highlight follows its element when that changes size.
  const watcher = new ResizeObserver(() => { if ($('tour-dialog').open) place(STEPS[step]); });

  function start() {
    if ($('tour-dialog').open) return;
    window.isTourActive = true;
    step = 0;
    say($('tour-error'), '');
    $('tour-dialog').showModal();
    render(true);
    parts.run.renderBubble();
  }

  function button(label, icon, onClick, primary) {
    const el = document.createElement('button');
    el.type = 'button';
    el.className = primary ? 'button primary' : 'button';
    if (icon) {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('class', 'icon');
      svg.setAttribute('aria-hidden', 'true');
      const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
      use.setAttribute('href', icon);
      svg.append(use);
      el.append(svg);
    }
    const span = document.createElement('span');
    span.textContent = label;
    el.append(span);
    el.addEventListener('click', onClick);
    return el;
  }

  function renderExtra(current) {
    const extra = $('tour-extra');
    extra.replaceChildren();
    if (current.id === 'welcome') {
      const label = document.createElement('label');
      label.htmlFor = 'tour-language';
      label.textContent = t('prefs.language');
      const select = document.createElement('select');
      select.id = 'tour-language';
      select.addEventListener('change', () => parts.page.chooseLanguage(select.value));
      extra.append(label, select);
      parts.languages.fillSelect(select);
    } else if (current.id === 'gopro') {
      if (can('login_gopro_native')) extra.append(button(t('gopro.signIn'), '#i-camera', parts.gopro.login, true));
      if (can('get_clipboard_cookie')) {
        extra.append(button(t('gopro.paste'), '#i-clipboard', parts.gopro.openPasteDialog, !can('login_gopro_native')));
      }
      if (state.goproConnected) $('tour-status').textContent = t('tour.gopro.done');
    } else if (current.id === 'folder') {
      const path = document.createElement('p');
      path.className = 'mono small tour-path';
      path.textContent = state.folder || t('tour.folder.none');
      if (can('choose_folder')) {
        extra.append(button(t('setup.choose'), '#i-folder', async () => {
          await parts.settings.chooseFolder();
          path.textContent = state.folder || t('tour.folder.none');
        }));
      }
      extra.append(path);
    } else if (current.id === 'start') {
      extra.append(button(t('tour.start.bone'), '#i-sparkle', () => {
        const next = parts.run.boneCount() + 1;
        if (can('drop_bone')) call('drop_bone', next).catch(() => window.dropBone(next));
        else window.dropBone(next);
      }));
    }
  }

  function place(current) {
    const spot = $('tour-spot');
    const card = $('tour-card');
    const target = current.target && current.target();
    card.classList.toggle('centered', !target);
    $('tour-dialog').classList.toggle('dim', !target);
    if (!target) {
      watcher.disconnect();
      spot.hidden = true;
      card.style.top = '';
      return;
    }
    watcher.disconnect();
    watcher.observe(target);
    const rect = target.getBoundingClientRect();
    const pad = 6;
    spot.hidden = false;
    // Inside the window, also for an element at its edge.
    const left = Math.max(0, rect.left - pad);
    const top0 = Math.max(0, rect.top - pad);
    spot.style.top = `${top0}px`;
    spot.style.left = `${left}px`;
    spot.style.width = `${Math.min(window.innerWidth, rect.right + pad) - left}px`;
    spot.style.height = `${Math.min(window.innerHeight, rect.bottom + pad) - top0}px`;
    const cardHeight = card.offsetHeight;
    const below = rect.bottom + pad + 14;
    const above = rect.top - pad - 14 - cardHeight;
    const top = below + cardHeight <= window.innerHeight - 8 ? below : Math.max(8, above);
    card.style.top = `${top}px`;
  }

  function render(focusNext) {
    if (!$('tour-dialog').open) return;
    const current = STEPS[step];
    const last = step === STEPS.length - 1;
    $('tour-step').textContent = t('tour.step', { n: step + 1, count: STEPS.length });
    $('tour-title').textContent = t(`tour.${current.id}.title`);
    $('tour-text').textContent = t(`tour.${current.id}.text`);
    $('tour-status').textContent = '';
    $('tour-art').hidden = Boolean(current.target);
    $('tour-back').hidden = step === 0;
    $('tour-next').textContent = t(last ? 'tour.finish' : 'tour.next');
    renderExtra(current);
    place(current);
    if (focusNext) $('tour-next').focus();
  }

  function move(delta) {
    const next = step + delta;
    say($('tour-error'), '');
    if (next >= STEPS.length) { end(); return; }
    step = Math.max(0, next);
    render(true);
  }

  // What waits until the first start's tour is over (an optional update).
  const afterTour = [];
  function whenDone(fn) {
    if (state.settings.setup_complete === true && !window.isTourActive) fn();
    else afterTour.push(fn);
  }

  function release() {
    while (afterTour.length) parts.core.whenFree(afterTour.shift());
  }

  function end() {
    if (!window.isTourActive && !$('tour-dialog').open) return;
    window.isTourActive = false;
    watcher.disconnect();
    closeDialog($('tour-dialog'));
    state.settings.setup_complete = true;
    state.settingsLoaded = true;
    parts.settings.saveNow();
    parts.run.renderBubble();
    $('start').focus();
    release();
  }

  function onConnected() {
    if (STEPS[step].id === 'gopro') $('tour-status').textContent = t('tour.gopro.done');
  }

  function wire() {
    $('tour-dialog').addEventListener('cancel', (event) => { event.preventDefault(); end(); });
    $('tour-next').addEventListener('click', () => move(1));
    $('tour-back').addEventListener('click', () => move(-1));
    $('tour-skip').addEventListener('click', end);
  }

  parts.tour = { wire, start, render, onConnected, whenDone, release };
})(window.brindloParts = window.brindloParts || {});
