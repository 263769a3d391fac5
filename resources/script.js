'use strict';

// The page's side of the bridge: `window.brindlo` is put in place by the
// program before this script runs.
const bridge = window.brindlo;

// Callbacks the program runs in this page.
window.isTourActive = false;
window.dropBone = (archiveNumber) => {
  document.dispatchEvent(new CustomEvent('brindlo:bone', { detail: archiveNumber }));
};

async function showVersion() {
  const target = document.getElementById('app-version');
  try {
    target.textContent = `Version ${await bridge.get_app_version()}`;
  } catch (failure) {
    target.textContent = '';
  }
}

if (bridge) showVersion();
