// The web remote's loader: one runtime per tree of the console's program (the main window
// and the overlay, in one document), then the program itself, compiled to WebAssembly. The
// page's zoom stays at 1: the console's own gestures take pinches and drags.
(function () {
  'use strict';
  // Before the runtime (the next deferred script) runs: it then makes no tree of its own.
  window._cvManualRuntime = true;
  const me = document.currentScript;
  const program = me.dataset.program;
  const wasm = me.dataset.wasm;
  const status = document.getElementById('cv-status');
  function say(text) { status.textContent = text; }
  if (!program) {
    say('This page was built without the console\'s program (the browser build).');
    return;
  }
  // Both trees' page messages reach the program through its one export; lines the program
  // wrote before a runtime existed wait in _cvEarly.
  function transport(tree) {
    return {ready: true, send(line) { window.Module.ccall('cv_page_message', null, ['number', 'string'], [tree, line]); }};
  }
  function startTrees() {
    const mounts = [document.getElementById('cv-root'), document.getElementById('cv-overlay')];
    window._cvTrees = mounts.map((m, i) => window._cvRuntime(m, transport(i)));
    const early = window._cvEarly || [[], []];
    window._cvEarly = null;
    early.forEach((lines, i) => lines.forEach((l) => window._cvTrees[i](l)));
  }
  // Pinch zoom and double-tap zoom stay off where the viewport's own rule does not reach.
  for (const type of ['gesturestart', 'gesturechange']) document.addEventListener(type, (e) => e.preventDefault());
  document.addEventListener('touchmove', (e) => { if (e.touches.length > 1) e.preventDefault(); }, {passive: false});
  document.addEventListener('dblclick', (e) => e.preventDefault());

  window.Module = {
    locateFile(name) { return name.endsWith('.wasm') ? wasm : name; },
    onRuntimeInitialized() { say(''); },
    preRun: [startTrees],
    print(text) { console.log(text); },
    printErr(text) { console.warn(text); },
    onAbort(what) { say('The console program stopped: ' + what + '. Reload the page to start it again.'); },
  };
  // After every deferred script, the runtime's among them.
  document.addEventListener('DOMContentLoaded', function () {
    const s = document.createElement('script');
    s.src = program;
    s.onerror = function () { say('The console program could not be loaded.'); };
    document.head.appendChild(s);
  });
})();
