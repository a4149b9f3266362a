// The desktop window's page, beside the app's own: drawn without WebKit's GL compositing (the
// window's choice on a machine with no GPU), WebKit paints every pane's overlay scrollbar after
// the rest of the page, over whatever lies above the pane, so a list's bar ran across a card
// laid over it (it shows while the list scrolls, and for a moment after the pointer left it).
// While a card, a question or a prompt is up, every pane of the page outside it is held
// without scrollbars, overflow hidden (an overlay scrollbar takes no room, so nothing moves and
// the pane keeps its place in what it scrolls), and let go when the last one goes. A style
// alone cannot do it: WebKit reads a pane's scrollbar-width only when it makes its scrollbars.
(function () {
  'use strict';
  const CARDS = '.cv-strip-modal, .alert-background, .cv-strip-prompt';
  const HELD = 'data-cv-bars-held';
  const style = document.createElement('style');
  style.textContent = `[${HELD}] { overflow: hidden !important; }`;
  document.head.append(style);

  const held = new Set();
  const scrolls = (v) => v === 'auto' || v === 'scroll';
  const hold = (root) => {
    const all = root.nodeType === 1 ? [root, ...root.querySelectorAll('*')] : [];
    for (const e of all) {
      if (held.has(e) || e.closest(CARDS)) continue;
      const cs = getComputedStyle(e);
      if (!scrolls(cs.overflowY) && !scrolls(cs.overflowX)) continue;
      e.setAttribute(HELD, '');
      held.add(e);
    }
  };
  const release = () => {
    for (const e of held) e.removeAttribute(HELD);
    held.clear();
  };
  let up = false;
  const look = (records) => {
    const now = !!document.querySelector(CARDS);
    if (now && !up) hold(document.body);
    // A pane the page makes while a card is up (a list drawn anew under it) is held too.
    else if (now) for (const r of records) for (const n of r.addedNodes) hold(n);
    else if (up) release();
    up = now;
  };
  new MutationObserver(look).observe(document.body, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['class'],
  });
  look([]);
})();

// WebKitGTK's scrollbars are overlay ones, painted over a pane's edge and taking no room of
// it: where they are, a pane whose bar stands in a margin keeps the bar's width free (the
// sheet's rule). A classic bar takes its own strip, so elsewhere nothing is kept.
(function () {
  'use strict';
  const probe = document.createElement('div');
  probe.style.cssText = 'position: absolute; visibility: hidden; width: 100px; height: 100px; overflow: scroll;';
  document.body.append(probe);
  if (probe.offsetWidth === probe.clientWidth) document.documentElement.setAttribute('data-cv-overlay-bars', '');
  probe.remove();
})();
