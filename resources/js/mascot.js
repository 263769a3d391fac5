'use strict';
// Brindlo's bone pile: one bone per finished archive.
(function (parts) {
  const ROWS = 6;
  const BONE_W = 50;
  const STEP_X = 43;
  const STEP_Y = 15;

  // Slots of a heap, filled centre-bottom first so that every bone rests on
  // two below it, as a real pile would.
  function heapSlots() {
    const slots = [];
    for (let row = 0; row < ROWS; row++) {
      const width = ROWS + 1 - row;
      for (let k = 0; k < width; k++) {
        const offset = k - (width - 1) / 2;
        slots.push({ row, offset, cost: row * 1.6 + Math.abs(offset) + (offset < 0 ? 0.01 : 0) });
      }
    }
    return slots.sort((a, b) => a.cost - b.cost);
  }
  const SLOTS = heapSlots();

  // Small, fixed wobble per slot, so the heap looks tossed rather than stacked.
  function wobble(i) {
    const x = Math.sin(i * 12.9898) * 43758.5453;
    return x - Math.floor(x) - 0.5;
  }

  // `calm()` is true when nothing should move: reduced motion, or a window
  // out of sight.
  function createPile({ pile, dog, label, calm }) {
    let count = 0;
    let happyTimer = null;

    function cheer() {
      dog.classList.add('happy');
      clearTimeout(happyTimer);
      happyTimer = setTimeout(() => dog.classList.remove('happy'), 1400);
      if (!calm()) {
        dog.animate([{ transform: 'translateY(0)' }, { transform: 'translateY(-10px)' }, { transform: 'translateY(0)' }],
          { duration: 380, easing: 'ease-out' });
      }
    }

    function drop(archiveNumber) {
      count += 1;
      const index = count - 1;
      if (index < SLOTS.length) {
        const slot = SLOTS[index];
        const bone = document.createElement('img');
        bone.src = 'assets/images/bone.svg';
        bone.alt = '';
        bone.className = 'bone';
        bone.dataset.archive = String(archiveNumber);
        const x = slot.offset * STEP_X + wobble(index) * 8 - BONE_W / 2;
        const y = slot.row * STEP_Y + Math.abs(wobble(index + 7)) * 3;
        const turn = wobble(index + 3) * 30;
        bone.style.left = `calc(50% + ${x.toFixed(1)}px)`;
        bone.style.bottom = `${y.toFixed(1)}px`;
        bone.style.transform = `rotate(${turn.toFixed(1)}deg)`;
        pile.append(bone);
        if (!calm()) {
          bone.animate([
            { transform: `translateY(-150px) rotate(${(turn - 160).toFixed(1)}deg)`, opacity: 0.2 },
            { transform: `translateY(0) rotate(${turn.toFixed(1)}deg)`, opacity: 1, offset: 0.7 },
            { transform: `translateY(-6px) rotate(${turn.toFixed(1)}deg)`, offset: 0.85 },
            { transform: `translateY(0) rotate(${turn.toFixed(1)}deg)` },
          ], { duration: 520, easing: 'ease-in' });
        }
      }
      pile.classList.toggle('full', count > SLOTS.length);
      label(count);
      cheer();
    }

    function reset() {
      count = 0;
      pile.replaceChildren();
      pile.classList.remove('full');
      label(0);
    }

    return { drop, reset, cheer, get count() { return count; }, capacity: SLOTS.length };
  }

  parts.mascot = { createPile };
})(window.brindloParts = window.brindloParts || {});
