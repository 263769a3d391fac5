'use strict';
// Tooltips drawn by the page, so each stays inside the window: the native
// ones are placed by the desktop and may run past the window's edge.
(function (parts) {
  const SHOW_MS = 450;
  const MARGIN = 6;
  let timer = null;
  let owner = null;

  const tip = () => document.getElementById('tip');

  function hide() {
    clearTimeout(timer);
    owner = null;
    const el = tip();
    if (el) el.hidden = true;
  }

  // Below the element, or above it when there is no room below; never past
  // an edge of the window.
  function place(el, target) {
    el.style.left = '0px';
    el.style.top = '0px';
    el.style.maxWidth = `${window.innerWidth - 2 * MARGIN}px`;
    el.hidden = false;
    const box = target.getBoundingClientRect();
    const size = el.getBoundingClientRect();
    let top = box.bottom + MARGIN;
    if (top + size.height > window.innerHeight - MARGIN) top = box.top - MARGIN - size.height;
    top = Math.max(MARGIN, Math.min(top, window.innerHeight - MARGIN - size.height));
    const centre = box.left + box.width / 2 - size.width / 2;
    const left = Math.max(MARGIN, Math.min(centre, window.innerWidth - MARGIN - size.width));
    el.style.left = `${Math.round(left)}px`;
    el.style.top = `${Math.round(top)}px`;
  }

  function show(target, now) {
    clearTimeout(timer);
    owner = target;
    const open = () => {
      const text = target.dataset.tip;
      const el = tip();
      if (!el || owner !== target || !text || !target.isConnected) return;
      el.textContent = text;
      // A tip belongs to the top layer its element is in.
      const layer = target.closest('dialog[open]') || document.body;
      if (el.parentElement !== layer) layer.append(el);
      place(el, target);
    };
    if (now) open();
    else timer = setTimeout(open, SHOW_MS);
  }

  function wire() {
    document.addEventListener('pointerover', (event) => {
      const target = event.target.closest && event.target.closest('[data-tip]');
      if (target && target !== owner) show(target, false);
      else if (!target) hide();
    });
    document.addEventListener('focusin', (event) => {
      const target = event.target.closest && event.target.closest('[data-tip]');
      if (target && target.matches(':focus-visible')) show(target, false);
      else hide();
    });
    for (const name of ['pointerdown', 'scroll', 'blur']) window.addEventListener(name, hide, true);
    document.addEventListener('keydown', (event) => { if (event.key === 'Escape') hide(); });
  }

  parts.tips = { wire, hide, show };
})(window.brindloParts = window.brindloParts || {});
