// The page meter program: evaluated once per page with `channel` to the meter feed. It keeps
// a state per meter value, moves the states every animation frame and writes the results
// into the elements that name them; four times a second it reports the watched meters.
// Frames run only while something moves (a state, a spectrum, a history with something in
// it, a playing take, a report due): a page at rest does nothing per frame. Elements are
// found again only when the document changes, a bar is written only when its state's text
// changed, and nothing is written into what is not on screen (scrolled away, not displayed,
// invisible); such an element catches up when it shows again. Level, load and automix bars
// are drawn on one canvas per meter bank (below): a moving transform, however small, makes
// Chromium paint and lay out the page's layers again every frame, a canvas is only composited
// again; a bank at rest shows its still parts instead, so it is not a layer at all.
(() => {
  const CLASSES = {
    LEVEL: { fall: 0.4, hold: 1500, avg: 0, peakAvg: 0 },
    LOAD: { fall: 2, hold: 10000, avg: 1, peakAvg: 0.25 },
    AUTOMIX: { fall: 2, hold: 0, avg: 0.05, peakAvg: 0.05 },
    REDUCTION: { fall: 0.4, hold: 1500, avg: 0.12, peakAvg: 0.04 },
    INPUT: { fall: 0.25, hold: 2500, avg: 0.2, peakAvg: 0.03 },
  };
  const classOf = (base) => {
    switch (base[0]) {
      case 'l': return CLASSES.LOAD;
      case 'a': return CLASSES.AUTOMIX;
      case 'd': case 'k': case 'g': case 'e': return CLASSES.REDUCTION;
      case 'n': case 'j': case 'q': return CLASSES.INPUT;
      default: return CLASSES.LEVEL;
    }
  };
  const RTA = { attack: 0.12, release: 0.9, floor: -120, holdFall: 6,
                kernel: [1, 2, 3, 4, 3, 2, 1], holdKernel: [1, 2, 1] };
  const HISTORY_RATE = 30, HISTORY_N = 900, HISTORY_EDGE = 3, HISTORY_KEEP = 904;
  const STEP = 1000 / HISTORY_RATE;
  const MINUS = '\u2212';

  const states = new Map();
  const spectra = new Map();
  let lists = { rta: [], history: [], reduction: [], input: [], wave: [] };
  let previous = null;
  // The last step between two frames (s), a 60 Hz frame until one is seen.
  let interval = 1 / 60;
  let frames = 0;
  let lastReport = null;
  // The elements, found again only after the document changed; bars by state key.
  let bars = new Map();
  let dirty = true;
  let reportDue = true;
  // Elements the viewport does not show; everything else counts as shown.
  const unseen = new Set();
  // Elements to bring up to date whatever their state did: new, renamed or shown again.
  let fresh = new Set();
  // Keys whose state went this frame, and keys whose texts changed.
  let gone = [];
  let asked = false;
  const wake = () => {
    if (asked) return;
    asked = true;
    requestAnimationFrame(tick);
  };
  // Whether an element shows: in view by the observer below, not made invisible by its style
  // (asked when the document changes, so a frame never waits on style to answer it).
  const seen = (el) => !unseen.has(el) && !el._cvInvisible;
  const viewed = new Set();
  const views = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => {
        for (const e of entries) {
          if (e.isIntersecting) {
            if (unseen.delete(e.target)) { fresh.add(e.target); wake(); }
          } else {
            unseen.add(e.target);
          }
        }
      })
    : null;
  const WATCHED = ['data-meter', 'data-rta', 'data-history', 'data-reduction', 'data-input-level',
                   'data-input-range', 'data-started-at', 'data-duration', 'class'];
  new MutationObserver(() => { dirty = true; wake(); }).observe(document.documentElement,
      {subtree: true, childList: true, attributes: true, attributeFilter: WATCHED});
  // A readout's text goes into its text node, which the observer above does not hear.
  const setText = (el, text) => {
    const t = el.firstChild;
    if (t && t.nodeType === 3 && !t.nextSibling) t.data = text; else el.textContent = text;
  };
  const clamp = (x) => (x < 0 ? 0 : x > 1 ? 1 : x);
  const round = (x) => Math.floor(x + 0.5);  // halves upward

  const smooth = (bytes, kernel) => {
    const n = bytes.length, half = (kernel.length - 1) / 2, out = new Array(n);
    for (let i = 0; i < n; ++i) {
      let sum = 0, weights = 0;
      for (let k = 0; k < kernel.length; ++k) {
        const j = i + k - half;
        if (j < 0 || j >= n) continue;
        const b = bytes[j];
        sum += kernel[k] * (b > 240 ? 0 : Math.pow(10, -b / 20));
        weights += kernel[k];
      }
      const mean = weights ? sum / weights : 0;
      out[i] = mean > 0 ? Math.max(RTA.floor, 10 * Math.log10(mean)) : RTA.floor;
    }
    return out;
  };
  const filled = (n) => new Array(n).fill(RTA.floor);

  const handle = (message) => {
    const now = performance.now();
    const [frame, spectrumList] = message;
    if (spectrumList.length) wake();
    for (const [key, pre, post] of spectrumList) {
      let s = spectra.get(key);
      // Another bin count under the same key starts afresh.
      if (!s || s.n !== pre.length) {
        const n = pre.length;
        s = { n, to: [filled(n), filled(n)], now: [filled(n), filled(n)], hold: filled(n),
              peak: filled(n), at: now };
        spectra.set(key, s);
      }
      s.at = now;
      s.to[0] = smooth(pre, RTA.kernel);
      s.to[1] = smooth(post, RTA.kernel);
      s.peak = smooth(post, RTA.holdKernel);
      for (let i = 0; i < s.n; ++i) if (s.peak[i] > s.hold[i]) s.hold[i] = s.peak[i];
    }
    for (const [base, values] of frame) {
      const how = classOf(base);
      for (let c = 0; c < 2; ++c) {
        const v = values[c] === null ? 0 : values[c];
        const x = clamp(how === CLASSES.LEVEL ? (20 * Math.log10(Math.max(v, 0.000001)) + 60) / 60 : v);
        const key = base + '-' + c;
        let st = states.get(key);
        if (!st && x === 0 && (how === CLASSES.REDUCTION || how === CLASSES.INPUT)) continue;
        // A silent value for a key without a state shows nothing new: it waits for the next
        // frame that something else asks for.
        if (st || x !== 0) wake();
        if (!st) {
          st = { level: 0, fast: 0, peak: 0, hold: 0, how, target: 0, at: 0 };
          states.set(key, st);
        }
        if (how === CLASSES.LEVEL) {
          if (x > st.level) st.level = x;
          if (x >= st.peak) { st.peak = x; st.hold = now + how.hold; }
        } else {
          st.target = x;
          st.at = now;
        }
      }
    }
  };

  const loadColour = (el, level) => {
    const hot = level >= 0.95 ? 'clip' : level >= 0.8 ? 'warn' : '';
    if (el._cvHot !== hot && (el._cvHot !== undefined || hot !== '')) {
      el._cvHot = hot;
      el.dataset.hot = hot;
      if (el._cvBank) el._cvBank.colours = null;
    }
  };
  // A bar's parts: its children, or those of its parts box (`cv-meter-parts`), where a bank of
  // one bar keeps them so that the stylesheet can skip the box while the bank is drawn.
  const partsOf = (el) => {
    for (const child of el.children) if (child.classList.contains('cv-meter-parts')) return child.children;
    return el.children;
  };
  const writeProps = (el, name, text) => {
    for (const child of partsOf(el)) if (child !== el._cvCanvas) child.style.setProperty(name, text);
  };

  // Meter banks: the bars of one `cv-meter`, or a bar of another kind on its own (load,
  // automix, a reduction column or an insert row's reduction, a graph's level, a recorder
  // track's meter), drawn on one canvas over the bank. The bars keep their elements, sizes,
  // backgrounds and the properties written above; the stylesheet hides the parts the canvas
  // draws once the bank carries `data-cv-drawn`, and the canvas draws them as the stylesheet's
  // transforms would, in the hidden parts' colours: a level bar's cover down from the top
  // (across: back from the right) by 1 − level and its peak line at peak of the bar; the
  // other kinds' fill across from the left, down from the top or up from the bottom by level,
  // and their peak line at peak the same way.
  const SINGLE = {
    'cv-load': {kind: 'load', dir: 'across', fill: 'cv-load-fill', peak: 'cv-load-peak'},
    'cv-automix': {kind: 'automix', dir: 'across', fill: 'cv-automix-fill', peak: null},
    'cv-gr-track': {kind: 'gr', dir: 'down', fill: 'cv-gr-fill', peak: 'cv-gr-peak'},
    'cv-insert-gr': {kind: 'gr', dir: 'down', fill: 'cv-gr-fill', peak: null},
    'cv-level': {kind: 'level', dir: 'up', fill: 'cv-level-fill', peak: 'cv-level-peak'},
    'cv-rec-track-meter': {kind: 'track', dir: 'across', fill: 'cv-rec-track-fill', peak: null},
  };
  const singleOf = (el) => {
    for (const c of el.classList) if (SINGLE[c]) return SINGLE[c];
    return null;
  };
  const banks = new Set();
  let dirtyBanks = new Set();
  // The banks and bars whose size is watched.
  const sized = new Set();
  const bankOf = (el) => {
    if (el.classList.contains('cv-meter-bar')) {
      const p = el.parentElement;
      return p && p.classList.contains('cv-meter') ? p : null;
    }
    return singleOf(el) ? el : null;
  };
  const sizes = typeof ResizeObserver === 'function'
    ? new ResizeObserver((entries) => {
        const touched = new Set();
        for (const e of entries) {
          const b = e.target._cvBank || (e.target.parentElement && e.target.parentElement._cvBank);
          if (b && banks.has(b)) touched.add(b);
        }
        // One not shown is drawn when it shows again (its bars come back fresh).
        for (const b of touched) if (measure(b) && b.bars.some(seen)) drawBank(b);
      })
    : null;
  const px = (v, fallback) => {
    const n = parseFloat(v);
    return Number.isFinite(n) ? n : fallback;
  };
  // The bank's geometry, read from the page: whether it changed since the last drawing. A bank
  // without a size (not displayed) keeps its canvas as it is, so nothing is written for it.
  // A bank that does not clip its content gets a canvas larger by its peak line on each side,
  // where the line stands out at either end as the stylesheet's would.
  const measure = (b) => {
    const el = b.el, r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    const ratio = window.devicePixelRatio || 1;
    const pad = b.pad;
    const w = Math.max(1, Math.round((r.width + 2 * pad) * ratio));
    const h = Math.max(1, Math.round((r.height + 2 * pad) * ratio));
    let changed = !b.rects || b.rects.length !== b.bars.length;
    // A new size clears the canvas.
    if (b.canvas.width !== w) { b.canvas.width = w; changed = true; }
    if (b.canvas.height !== h) { b.canvas.height = h; changed = true; }
    b.sx = w / (r.width + 2 * pad);
    b.sy = h / (r.height + 2 * pad);
    const x0 = r.left + el.clientLeft - pad, y0 = r.top + el.clientTop - pad;
    const rects = b.bars.map((bar) => {
      const q = bar === el ? {left: x0 + pad, top: y0 + pad, width: el.clientWidth, height: el.clientHeight}
                           : bar.getBoundingClientRect();
      return {x: q.left - x0, y: q.top - y0, w: q.width, h: q.height};
    });
    if (!changed)
      changed = rects.some((q, i) => { const o = b.rects[i]; return q.x !== o.x || q.y !== o.y || q.w !== o.w || q.h !== o.h; });
    b.rects = rects;
    if (changed) b.colours = null;
    return changed;
  };
  // The hidden parts' colours and the peak line's thickness, from the stylesheet.
  const colours = (b) => {
    const of = (bar, cls) => {
      const part = cls && [...partsOf(bar)].find((c) => c.classList.contains(cls));
      return part ? getComputedStyle(part) : null;
    };
    const bar = b.bars[0];
    if (b.kind === 'meter') {
      const cover = of(bar, 'cv-meter-cover'), peak = of(bar, 'cv-meter-peak');
      return {fill: cover ? cover.backgroundColor : '#1a1c20', peak: peak ? peak.backgroundColor : '#e8e8e8',
              line: peak ? px(b.across ? peak.width : peak.height, 2) : 2};
    }
    const fill = of(bar, b.single.fill), peak = of(bar, b.single.peak);
    return {fill: fill ? fill.backgroundColor : '#3a7bd5', peak: peak ? peak.backgroundColor : null,
            line: peak ? px(b.single.dir === 'across' ? peak.width : peak.height, 2) : 0};
  };
  // Whether the bank cuts what stands out of it, and so how much room its canvas needs.
  const padOf = (b) => {
    if (b.kind === 'meter' || !b.single.peak) return 0;
    const st = getComputedStyle(b.el);
    if (st.overflowX !== 'visible' || st.overflowY !== 'visible') return 0;
    const peak = [...partsOf(b.el)].find((c) => c.classList.contains(b.single.peak));
    if (!peak) return 0;
    const p = getComputedStyle(peak);
    return Math.ceil(px(b.single.dir === 'across' ? p.width : p.height, 2));
  };
  const placeCanvas = (b) => {
    const pad = padOf(b);
    if (pad === b.pad) return;
    b.pad = pad;
    const s = b.canvas.style;
    if (pad) {
      s.left = s.top = -pad + 'px';
      s.width = s.height = 'calc(100% + ' + 2 * pad + 'px)';
    } else {
      s.left = s.top = s.width = s.height = '';
    }
    b.rects = null;
  };
  // Drawn in device pixels over the bars' boxes; the moving edges fall between pixels as a
  // transform's do (the same pixels at whole pixel ratios, edges shaded a little differently
  // at fractional ones).
  const drawBank = (b) => {
    if (!b.rects) return;
    dirtyBanks.delete(b);
    const g = b.g, sx = b.sx, sy = b.sy;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, b.canvas.width, b.canvas.height);
    if (!b.colours) b.colours = colours(b);
    const k = b.colours;
    // A bar that clips its content cuts its peak line at its edges, one that does not at the
    // canvas's.
    const clip = b.kind === 'meter' || !b.pad;
    const cw = b.canvas.width, ch = b.canvas.height;
    let rest = true;
    for (let i = 0; i < b.bars.length; ++i) {
      const bar = b.bars[i], r = b.rects[i];
      const level = bar._cvLevel === undefined ? 0 : Number(bar._cvLevel);
      const peak = bar._cvPeak === undefined ? 0 : Number(bar._cvPeak);
      const x = r.x * sx, y = r.y * sy, w = r.w * sx, h = r.h * sy;
      const dir = b.kind === 'meter' ? (b.across ? 'cover-across' : 'cover') : b.single.dir;
      g.fillStyle = k.fill;
      if (level !== 0 || peak !== 0) rest = false;
      if (dir === 'across') g.fillRect(x, y, w * level, h);
      else if (dir === 'down') g.fillRect(x, y, w, h * level);
      else if (dir === 'up') g.fillRect(x, y + h * (1 - level), w, h * level);
      else if (dir === 'cover-across') g.fillRect(x + w * level, y, w * (1 - level), h);
      else g.fillRect(x, y, w, h * (1 - level));
      if (!k.peak) continue;
      g.fillStyle = k.peak;
      if (dir === 'cover' || dir === 'up') {
        // Up from the bottom by the bar's height.
        const bottom = y + h * (1 - peak), top = Math.max(clip ? y : 0, bottom - k.line * sy);
        if (bottom > top) g.fillRect(x, top, w, bottom - top);
      } else if (dir === 'down') {
        const top = y + h * peak, bottom = Math.min(clip ? y + h : ch, top + k.line * sy);
        if (bottom > top) g.fillRect(x, top, w, bottom - top);
      } else {
        const left = x + w * peak, right = Math.min(clip ? x + w : cw, left + k.line * sx);
        if (right > left) g.fillRect(left, y, right - left, h);
      }
    }
    showRest(b, rest);
  };
  // A bank whose bars all rest at zero shows the stylesheet's parts, which stand still there,
  // in place of its canvas: a canvas shown is a layer the compositor takes every frame (under
  // an idle bar's opacity a surface of its own too), so a console of silent meters composites
  // none. Inline styles undo the hiding rules of a drawn bank (its parts are blocks).
  const showRest = (b, rest) => {
    if (b.rest === rest) return;
    b.rest = rest;
    b.canvas.style.display = rest ? 'none' : '';
    const show = rest ? 'block' : '';
    for (const bar of b.bars) {
      if (b.kind === 'meter') bar.style.contentVisibility = rest ? 'visible' : '';
      if (bar !== b.el) for (const part of bar.children) part.style.display = show;
    }
    if (b.kind !== 'meter')
      for (const part of b.el.children) {
        if (part === b.canvas) continue;
        part.style.display = show;
        if (!part.classList.contains('cv-meter-parts')) continue;
        part.style.contentVisibility = rest ? 'visible' : '';
        for (const inner of part.children) inner.style.display = show;
      }
  };
  // A bank for the element, with its canvas; null where no canvas can be had.
  const bankFor = (el) => {
    let b = el._cvBank;
    if (b && b.canvas.parentNode === el) return b;
    const canvas = document.createElement('canvas');
    const g = canvas.getContext('2d');
    if (!g) return null;
    canvas.className = 'cv-meter-canvas';
    const single = el.classList.contains('cv-meter') ? null : singleOf(el);
    b = {el, canvas, g, kind: single ? single.kind : 'meter', single, across: false, bars: [],
         rects: null, colours: null, sx: 1, sy: 1, pad: 0, rest: false};
    canvas.addEventListener('contextrestored', () => { if (b.rects) drawBank(b); });
    el._cvBank = b;
    el._cvCanvas = canvas;
    el.appendChild(canvas);
    el.setAttribute('data-cv-drawn', '');
    return b;
  };

  // A bar brought to its key's state: a text is written only when it differs from what the
  // element last received.
  const drawBar = (el, st) => {
    if (!st) {
      // An element that already shows zeros keeps them and their memory, so a silent key
      // that comes and goes writes nothing.
      if (el._cvLevel !== undefined && (Number(el._cvLevel) !== 0 || Number(el._cvPeak) !== 0)) {
        if (el._cvBankOf) dirtyBanks.add(el._cvBankOf);
        writeProps(el, '--level', '0');
        writeProps(el, '--peak', '0');
        if (el._cvKey[0] === 'l') loadColour(el, 0);
        el._cvLevel = el._cvPeak = undefined;
      }
      return;
    }
    const level = st.text[0], peak = st.text[1];
    if (el._cvBankOf && (level !== el._cvLevel || peak !== el._cvPeak)) dirtyBanks.add(el._cvBankOf);
    if (level !== el._cvLevel) {
      writeProps(el, '--level', level);
      el._cvLevel = level;
      if (st.how === CLASSES.LOAD) loadColour(el, st.level);
    }
    if (peak !== el._cvPeak) {
      writeProps(el, '--peak', peak);
      el._cvPeak = peak;
    }
  };
  const drawKey = (key, st) => {
    const list = bars.get(key);
    if (list) for (const el of list) if (seen(el)) drawBar(el, st);
  };
  const drawBars = (changed) => {
    for (const key of changed) drawKey(key, states.get(key));
    for (const key of gone) drawKey(key, undefined);
    gone = [];
    const now = fresh;
    fresh = new Set();
    for (const el of now)
      if (el._cvKey !== undefined && el.isConnected && seen(el)) {
        drawBar(el, states.get(el._cvKey));
        if (el._cvBankOf) dirtyBanks.add(el._cvBankOf);
      }
    const draw = dirtyBanks;
    dirtyBanks = new Set();
    for (const b of draw) if (banks.has(b) && b.bars.some(seen)) drawBank(b);
  };

  // The elements found again, the viewport told which to watch, and the report worked out.
  const collect = () => {
    dirty = false;
    const next = new Map();
    const all = document.querySelectorAll('[data-meter]');
    for (const el of all) {
      const key = el.dataset.meter;
      if (el._cvKey !== key) {
        el._cvKey = key;
        fresh.add(el);
      }
      let list = next.get(key);
      if (!list) next.set(key, (list = []));
      list.push(el);
    }
    lists = {
      rta: [...document.querySelectorAll('[data-rta]')],
      history: [...document.querySelectorAll('[data-history]')],
      reduction: [...document.querySelectorAll('[data-reduction]')],
      input: [...document.querySelectorAll('[data-input-level]')],
      wave: [...document.querySelectorAll('.cv-wave')],
    };
    const watched = new Set(all);
    for (const l of Object.values(lists)) for (const el of l) watched.add(el);
    const ask = typeof Element.prototype.checkVisibility === 'function';
    for (const el of watched) {
      const invisible = ask && !el.checkVisibility({visibilityProperty: true});
      if (el._cvInvisible && !invisible) fresh.add(el);
      el._cvInvisible = invisible;
      if (views && !viewed.has(el)) { viewed.add(el); views.observe(el); }
    }
    for (const el of viewed)
      if (!watched.has(el)) { viewed.delete(el); unseen.delete(el); if (views) views.unobserve(el); }
    bars = next;
    collectBanks(all);
    reportDue = true;
  };
  const collectBanks = (all) => {
    // The theme's classes bring other colours to every bank.
    const theme = document.documentElement.className + '|' + (document.body ? document.body.className : '');
    const found = new Map();
    for (const el of all) {
      const bank = bankOf(el);
      if (!bank) { el._cvBankOf = undefined; continue; }
      let list = found.get(bank);
      if (!list) found.set(bank, (list = []));
      list.push(el);
    }
    const next = new Set(), keep = new Set();
    for (const [el, list] of found) {
      const b = bankFor(el);
      for (const bar of list) bar._cvBankOf = b || undefined;
      if (!b) continue;
      b.bars = list;
      // Parts made afresh by a patch take a resting bank's inline styles again.
      if (b.rest) { b.rest = false; showRest(b, true); }
      b.across = el.classList.contains('across');
      // Another class may bring other colours (the bars' classes are part of the bank's).
      const cls = el.className + '|' + list.map((bar) => bar.className).join('|');
      if (b.cls !== cls || b.theme !== theme) {
        b.cls = cls;
        b.theme = theme;
        b.colours = null;
        placeCanvas(b);
        dirtyBanks.add(b);
      }
      next.add(b);
      for (const x of [el, ...list]) keep.add(x);
      if (measure(b)) dirtyBanks.add(b);
    }
    if (sizes) {
      for (const x of sized) if (!keep.has(x)) { sized.delete(x); sizes.unobserve(x); }
      for (const x of keep) if (!sized.has(x)) { sized.add(x); sizes.observe(x); }
    }
    banks.clear();
    for (const b of next) banks.add(b);
  };

  const reductions = () => {
    for (const el of lists.reduction) {
      if (!seen(el)) continue;
      const [key, range, sign] = el.dataset.reduction.split(':');
      const st = states.get(key);
      const v = round((st ? st.level : 0) * Number(range) * 2) / 2;
      if (el._cvValue === v) continue;
      el._cvValue = v;
      setText(el, v > 0 ? (sign || MINUS) + v.toFixed(1) + ' dB' : '\u2014');
    }
  };
  const inputs = () => {
    for (const el of lists.input) {
      if (!seen(el)) continue;
      const st = states.get(el.dataset.inputLevel);
      const range = Number(el.dataset.inputRange);
      const v = st && st.peak > 0 ? round((st.peak - 1) * range * 2) / 2 : null;
      if (el._cvValue === v) continue;
      el._cvValue = v;
      setText(el, v === null ? 'In \u2014' : 'In ' + (v < 0 ? MINUS : '') + Math.abs(v).toFixed(1) + ' dB');
    }
  };
  // Whether some take cursor still moves.
  const cursors = () => {
    const wall = Date.now();
    let moving = false;
    for (const el of lists.wave) {
      const start = Number(el.dataset.startedAt), duration = Number(el.dataset.duration);
      if (!start || !duration) continue;
      const fraction = round((wall - start) / duration * 4000) / 4000;
      if (fraction < 1) moving = true;
      if (!(fraction >= 0 && fraction < 1) || !seen(el)) continue;
      const text = fraction * 100 + '%';
      const changed = el._cvFraction !== fraction;
      el._cvFraction = fraction;
      for (const child of el.children) {
        if (child.classList.contains('cv-wave-played') && (changed || !child.style.width)) child.style.width = text;
        if (child.classList.contains('cv-wave-head') && (changed || !child.style.left)) child.style.left = text;
      }
    }
    return moving;
  };

  const freshHistory = (now) => ({ ring: new Float64Array(HISTORY_KEEP), index: 0, t: now, nonzero: 0,
                                   drawn: 0, since: 0, empty: false });
  const put = (h, sample) => {
    if (h.ring[h.index] > 0) h.nonzero -= 1;
    h.ring[h.index] = sample;
    if (sample > 0) h.nonzero += 1;
    h.index = (h.index + 1) % HISTORY_KEEP;
  };
  const drawHistory = (el, h) => {
    const [fill, line] = el.children;
    if (!fill || !line) return;
    h.stale = false;
    if (h.nonzero === 0) {
      if (!h.empty) { fill.setAttribute('d', ''); line.setAttribute('d', ''); h.empty = true; }
      return;
    }
    h.empty = false;
    let d = '';
    for (let a = 0; a < HISTORY_N + HISTORY_EDGE + 1; ++a) {
      const sample = h.ring[((h.index - 1 - a) % HISTORY_KEEP + HISTORY_KEEP) % HISTORY_KEEP];
      d += (a ? 'L' : 'M') + (HISTORY_N + HISTORY_EDGE - a) + ' ' + (30 + sample * 940).toFixed(1);
    }
    line.setAttribute('d', d);
    fill.setAttribute('d', d + 'L0 30L903 30Z');
  };
  // Whether some history still has something to slide.
  const histories = (now) => {
    let live = false;
    for (const el of lists.history) {
      if (!el._cvHistory) el._cvHistory = freshHistory(now);
      const h = el._cvHistory;
      if (now - h.t > 1000) h.t = now - STEP;
      while (now - h.t >= STEP) {
        h.t += STEP;
        const st = states.get(el.dataset.history);
        put(h, st ? st.level : 0);
        h.since += 1;
      }
      if (h.since >= 3) {
        h.since = 0;
        h.drawn = h.t;
        if (seen(el)) drawHistory(el, h); else h.stale = true;
      } else if (h.stale && seen(el)) {
        drawHistory(el, h);
      }
      if (h.nonzero > 0 || states.has(el.dataset.history)) live = true;
      if (h.nonzero > 0 && seen(el)) {
        h.stale = false;
        el.style.transform = 'translate3d(' + (-100 * ((now - h.drawn) / STEP) / 903).toFixed(3) + '%,0,0)';
      }
    }
    return live;
  };
  window._cvHistory = (key, shares) => {
    const el = [...document.querySelectorAll('[data-history]')].find((e) => e.dataset.history === key);
    if (!el) return;
    const now = performance.now();
    const h = freshHistory(now);
    h.drawn = now;
    h.since = 3;
    const k = 1 - Math.exp(-1 / (HISTORY_RATE * 0.12));
    let s = 0;
    for (const x of shares) {
      s += (x - s) * k;
      put(h, s < 0.001 ? 0 : s);
    }
    el._cvHistory = h;
    wake();
  };

  const spectrumStep = (now, dt) => {
    const up = 1 - Math.exp(-dt / RTA.attack), down = 1 - Math.exp(-dt / RTA.release);
    for (const [key, s] of spectra) {
      const stale = now - s.at > 1000;
      let live = false;
      for (let line = 0; line < 2; ++line) {
        const shown = s.now[line], to = s.to[line];
        for (let i = 0; i < s.n; ++i) {
          const target = stale ? RTA.floor : to[i];
          shown[i] += (target - shown[i]) * (target > shown[i] ? up : down);
          if (shown[i] > -119.5) live = true;
        }
      }
      for (let i = 0; i < s.n; ++i) {
        s.hold[i] = Math.max(RTA.floor, s.hold[i] - RTA.holdFall * dt);
        if (s.hold[i] > -119.5) live = true;
      }
      if (stale && !live) spectra.delete(key);
    }
  };
  const drawSpectrum = (el) => {
    const s = spectra.get(el.dataset.rta);
    const children = el.children;
    if (!s) {
      if (el._cvYs) {
        for (const child of children) child.setAttribute('d', '');
        el._cvYs = el._cvTilt = undefined;
      }
      return;
    }
    const n = s.n, top = Number(el.dataset.rtaTop), range = Number(el.dataset.rtaRange);
    const tilt = Number(el.dataset.rtaTilt || 0);
    if (!el._cvTilt || el._cvTilt.length !== n) {
      el._cvTilt = new Array(n);
      for (let i = 0; i < n; ++i)
        el._cvTilt[i] = tilt * Math.log2(20 * Math.pow(1000, n > 1 ? i / (n - 1) : 0) / 1000);
      el._cvYs = new Int16Array(3 * n).fill(-1);
    }
    const lines = [s.now[0], s.now[1], s.hold];
    let changed = false;
    for (let l = 0; l < 3; ++l)
      for (let i = 0; i < n; ++i) {
        const y = Math.min(1000, Math.max(0, round((top - lines[l][i] - el._cvTilt[i]) / range * 1000)));
        if (el._cvYs[l * n + i] !== y) { el._cvYs[l * n + i] = y; changed = true; }
      }
    if (!changed) return;
    const path = (l) => {
      let d = '';
      for (let i = 0; i < n; ++i)
        d += (i ? 'L' : 'M') + round(n > 1 ? i / (n - 1) * 1000 : 0) + ' ' + el._cvYs[l * n + i];
      return d;
    };
    const post = path(1);
    if (children[0]) children[0].setAttribute('d', post + 'L1000 1000L0 1000Z');
    if (children[1]) children[1].setAttribute('d', path(0));
    if (children[2]) children[2].setAttribute('d', post);
    if (children[3]) children[3].setAttribute('d', path(2));
  };

  const report = () => {
    reportDue = false;
    const strips = new Set(), connections = new Set();
    for (const key of bars.keys()) {
      const name = key.slice(0, key.lastIndexOf('-'));
      const first = name[0];
      if ('ipox'.includes(first)) continue;
      if ('cms'.includes(first)) connections.add(parseInt(name.slice(1), 10));
      else if ('ladkgnjeq'.includes(first)) strips.add(parseInt(name.slice(1), 10));
      else strips.add(Number(name));
    }
    const sorted = (set) => [...set].filter((v) => Number.isInteger(v) && v >= 0).sort((a, b) => a - b);
    const s = sorted(strips), c = sorted(connections);
    const text = s.join(',') + '|' + c.join(',');
    if (text !== lastReport) {
      lastReport = text;
      channel.send([s, c]);
    }
  };

  const tick = (now) => {
    asked = false;
    // The first frame after rest takes one whole frame's step, as it would have had the frames
    // never stopped: the ballistics stay those of a program that runs every frame.
    const dt = previous === null ? interval
                                 : Math.max(0, Math.min(0.1, (now - previous) / 1000));
    if (previous !== null && dt > 0 && dt < 0.1) interval = dt;
    previous = now;
    if (dirty) collect();
    const changed = [];
    for (const [key, st] of states) {
      const how = st.how;
      if (how === CLASSES.LEVEL) {
        st.level = Math.max(0, st.level - how.fall * dt);
      } else {
        if (now - st.at > 1000) st.target = 0;
        st.level += (st.target - st.level) * (1 - Math.exp(-dt / how.avg));
        st.fast += (st.target - st.fast) * (1 - Math.exp(-dt / how.peakAvg));
        if (st.target === 0 && st.level < 0.001) st.level = st.fast = 0;
        if (st.fast >= st.peak) { st.peak = st.fast; st.hold = now + how.hold; }
      }
      if (now > st.hold) st.peak = Math.max(st.level, st.peak - how.fall * dt);
      const level = st.level.toFixed(3), peak = st.peak.toFixed(3);
      if (!st.text || st.text[0] !== level || st.text[1] !== peak) {
        st.text = [level, peak];
        changed.push(key);
      }
    }
    drawBars(changed);
    reductions();
    inputs();
    const playing = cursors();
    const sliding = histories(now);
    spectrumStep(now, dt);
    for (const el of lists.rta) if (seen(el)) drawSpectrum(el);
    for (const [key, st] of states)
      if (st.level <= 0 && st.peak <= 0) { states.delete(key); gone.push(key); }
    if (++frames % 15 === 0 && reportDue) report();
    if (states.size || gone.length || spectra.size || playing || sliding || reportDue || fresh.size) {
      wake();
    } else {
      // At rest: the next wake's first frame steps one frame.
      previous = null;
      // Readouts that show nothing were written above; the next frame starts a fresh count.
      frames = 0;
    }
  };

  wake();
  (async () => {
    for (;;) {
      const message = await channel.recv();
      try {
        handle(message);
      } catch (e) {
        console.error('meter frame', e);
      }
    }
  })();
})();
