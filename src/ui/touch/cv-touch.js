// The page touch program: plays frames of fingers ([id, down, x, y, cancel] in page points) as
// touch pointer events, taps as clicks, drives dropdowns by press-drag-release, lights pressed
// buttons, snaps near misses onto buttons, scrolls lists with glide and rubber band, swallows
// the system's own mouse emulation of the same touches and reports fields for the on-screen
// keyboard. Defined once per page: evaluating it again changes nothing.
if (!window._cvTouch) (function () {
  'use strict';
  const EMULATED = ['mousedown', 'mouseup', 'mousemove', 'click', 'dblclick', 'contextmenu',
    'auxclick', 'mouseover', 'mouseout', 'mouseenter', 'mouseleave', 'pointerdown', 'pointermove',
    'pointerup', 'pointercancel', 'pointerover', 'pointerout', 'pointerenter', 'pointerleave'];
  const TEXT_TYPES = ['text', 'search', 'number', 'tel', 'url', 'email', 'password'];
  const PRESS = '[data-press], .button, button';
  const BUTTONS = 'button, [data-press], .button, [role="button"]';
  const BARE = '.cv-container, .cv-top, .cv-bottom, .cv-main, .cv-console, .cv-strips, ' +
    '.cv-strip:not(.empty), .cv-side, .cv-layers, .cv-layer-head, .cv-layer-list, .cv-solo-mute, ' +
    '.cv-kb, .cv-kb-grid, .cv-kb-back';
  const TRIGGER = '.popup-button-container > .button, .dropdown-container > .button';
  const MENU = '.popup-button-content, .dropdown-global';
  const ROW = '.popup-button-content .button, .dropdown-global .dropdown-link';
  const OVERLAY = '.popup-button-overlay, .dropdown-global-overlay';
  const FIELD = 'input, textarea, select, [contenteditable]';
  const RING = [[0, -1], [0, 1], [-1, 0], [1, 0], [-0.7, -0.7], [0.7, -0.7], [-0.7, 0.7], [0.7, 0.7]];
  const BUSY_MS = 300, LIT_MS = 150, SLIDE = 20, SNAP = 24, SNAP_STEP = 6;
  const QUICK_MS = 200, QUICK_PT = 32, SLOP = 10, DOUBLE_MS = 300, DOUBLE_PT = 24;
  const FIRST_MS = 150, FIRST_PT = 40, CLOSE_RETRY = 150;
  const FRICTION = 0.998, MIN_SPEED = 0.02, RUBBER = 0.55, SPRING = 0.02, GAIN = 0.3;
  const MAX_GLIDE = 15, DELAY = 16, SPEED_WINDOW = 100, STEP_MAX = 50, FLOOR = 0.25, CATCH_MS = 1000;

  const contacts = new Map();
  let lastLift = -1e9, lastDown = -1e9, lastTap = null, lastMouseDown = null;
  let kbToken = 0, kbOpen = false, kept = null;
  let anim = null, caught = null, tracking = 0;

  const now = () => performance.now();
  const report = (m) => { if (window._cvTouchReport) window._cvTouchReport(m); };
  const busy = () => contacts.size > 0 || now() - lastLift < BUSY_MS;
  const inDoc = (el) => !!el && el.isConnected;
  const at = (x, y) => document.elementFromPoint(x, y);
  const enabled = (el) => !!el && !el.disabled && !el.classList.contains('disabled');
  const closest = (el, sel) => (el && el.closest ? el.closest(sel) : null);
  const dist = (ax, ay, bx, by) => Math.hypot(ax - bx, ay - by);

  // The system's mouse emulation of the same touches.
  for (const type of EMULATED) {
    window.addEventListener(type, (e) => {
      if (!e.isTrusted) return;
      if (busy()) {
        if (type === 'mousedown') {
          report(contacts.size > 0
            ? 'touch first: the emulated mousedown ' + Math.round(now() - lastDown) + ' ms after the touch, swallowed'
            : 'the emulated mousedown ' + Math.round(now() - lastLift) + ' ms after the lift, swallowed');
        }
        e.stopImmediatePropagation();
        e.preventDefault();
      } else if (type === 'mousedown') {
        lastMouseDown = {t: now(), x: e.clientX, y: e.clientY};
      }
    }, true);
  }

  function pointer(c, type) {
    const target = inDoc(c.target) ? c.target : (at(c.x, c.y) || document.body);
    const up = type === 'pointerup' || type === 'pointercancel';
    return target.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, composed: true, view: window, pointerId: 100 + c.id,
      pointerType: 'touch', isPrimary: c.primary, clientX: c.x, clientY: c.y, screenX: c.x,
      screenY: c.y, button: type === 'pointermove' ? -1 : 0, buttons: up ? 0 : 1,
      pressure: up ? 0 : 0.5, width: 1, height: 1}));
  }
  function mouse(el, type, detail, c) {
    return el.dispatchEvent(new MouseEvent(type, {
      bubbles: true, cancelable: true, composed: true, view: window, detail: detail,
      clientX: c.x, clientY: c.y, screenX: c.x, screenY: c.y, button: 0,
      buttons: type === 'mousedown' ? 1 : 0}));
  }

  // Keyboard requests.
  function keyboardFor(el, why) {
    if (!el || el.readOnly || el.disabled) return;
    const tag = el.tagName;
    const type = (el.getAttribute && (el.getAttribute('type') || 'text')).toLowerCase();
    if (!(tag === 'TEXTAREA' || (tag === 'INPUT' && TEXT_TYPES.includes(type)))) return;
    const token = ++kbToken;
    el.setAttribute('data-cv-kb', String(token));
    report('keyboard for a field (' + why + ', token ' + token + ')');
    kbOpen = true;
    const box = closest(el, '[data-cv-next]');
    report({kb: String(token), value: el.value || '',
      mode: el.inputMode || (tag === 'INPUT' && type === 'number' ? 'decimal' : 'text'),
      next: !!box && box.getAttribute('data-cv-next') === '1',
      prev: !!box && box.getAttribute('data-cv-prev') === '1',
      max: el.maxLength > 0 ? el.maxLength : 0,
      label: el.getAttribute('aria-label') || el.getAttribute('placeholder') || ''});
  }
  window.addEventListener('blur', () => { kept = document.activeElement; });
  document.addEventListener('focusin', (e) => {
    const el = e.target;
    const back = el === kept;
    kept = null;
    if (busy() && !back) keyboardFor(el, 'focused');
  }, true);
  window.addEventListener('keydown', (e) => {
    if (!e.isTrusted || !kbOpen) return;
    kbOpen = false;
    report({kbHide: true});
  }, true);
  window._cvFieldNext = function (el) {
    if (!el) return;
    el.focus();
    if (el.select) el.select();
    if (kbOpen) keyboardFor(el, 'next');
  };

  // Scrolling.
  const axisPan = (v) => (v ? 'pan-y' : 'pan-x');
  function scrollerFor(el, vertical) {
    for (let n = el; n && n !== document.documentElement; n = n.parentElement) {
      const cs = getComputedStyle(n);
      const ta = cs.touchAction;
      if (ta === 'none') return null;
      if (ta.includes('pan-') && !ta.includes(axisPan(vertical))) return null;
      const over = vertical ? cs.overflowY : cs.overflowX;
      const more = vertical ? n.scrollHeight > n.clientHeight : n.scrollWidth > n.clientWidth;
      if (more && (over === 'auto' || over === 'scroll')) return n;
    }
    return null;
  }
  function panOf(target) {
    for (let n = target; n && n.nodeType === 1; n = n.parentElement) {
      const ta = getComputedStyle(n).touchAction;
      if (ta === 'auto') continue;
      return ta === 'pan-x' || (ta === 'pan-y' && !!scrollerFor(target, true));
    }
    return false;
  }
  const ratio = () => window.devicePixelRatio || 1;
  const whole = (v) => Math.round(v * ratio()) / ratio();
  const size = (list, v) => (v ? list.clientHeight : list.clientWidth);
  const range = (list, v) => Math.max(0, v ? list.scrollHeight - list.clientHeight : list.scrollWidth - list.clientWidth);
  const getPos = (list, v) => (v ? list.scrollTop : list.scrollLeft);
  function setPos(list, v, p) { if (v) list.scrollTop = whole(p); else list.scrollLeft = whole(p); }
  const rubber = (r, d) => Math.sign(r) * (1 - 1 / (Math.abs(r) * RUBBER / d + 1)) * d;
  const unrubber = (o, d) => Math.sign(o) * Math.abs(o) * d / (Math.max(d - Math.abs(o), 1) * RUBBER);
  function stretch(list, v, o) {
    o = whole(o);
    list._cvOver = Math.abs(o) < FLOOR ? 0 : o;
    for (const child of list.children) {
      child.style.transform = list._cvOver ? (v ? 'translateY(' : 'translateX(') + (-o) + 'px)' : '';
    }
  }
  function place(list, v, p) {
    const m = range(list, v);
    const clamped = Math.min(Math.max(p, 0), m);
    setPos(list, v, clamped);
    stretch(list, v, rubber(p - clamped, size(list, v)));
  }
  function stopAnim() {
    if (!anim) return;
    cancelAnimationFrame(anim.frame);
    anim = null;
  }
  function animate(list, kind, step, extra) {
    stopAnim();
    const a = Object.assign({list: list, kind: kind, start: now(), last: now(), frame: 0}, extra || {});
    anim = a;
    const tick = () => {
      if (anim !== a) return;
      const t = now();
      const dt = Math.min(Math.max(t - a.last, 0), STEP_MAX);
      a.last = t;
      const more = step(t - a.start, dt, a);
      if (anim !== a) return;
      if (more) a.frame = requestAnimationFrame(tick); else anim = null;
    };
    a.frame = requestAnimationFrame(tick);
    return a;
  }
  function bounce(list, v, hit) {
    animate(list, 'spring', (t) => {
      let o = hit * t * Math.exp(-SPRING * t);
      if (t > 1 / SPRING && Math.abs(o) < FLOOR) o = 0;
      stretch(list, v, o);
      return o !== 0;
    });
  }
  function startGlide(list, v, u) {
    stopAnim();
    if (Math.abs(u) < 5 * MIN_SPEED) return;
    u *= 1 + GAIN * Math.max(0, Math.abs(u) - 1);
    if (caught && caught.list === list && Math.sign(caught.u) === Math.sign(u) && now() - caught.t < CATCH_MS)
      u += caught.u;
    u = Math.min(Math.max(u, -MAX_GLIDE), MAX_GLIDE);
    let p = getPos(list, v);
    const m = range(list, v);
    animate(list, 'glide', (t, dt, a) => {
      a.u *= Math.pow(FRICTION, dt);
      p += a.u * dt;
      if (p >= 0 && p <= m) {
        setPos(list, v, p);
        return Math.abs(a.u) >= MIN_SPEED;
      }
      setPos(list, v, p < 0 ? 0 : m);
      bounce(list, v, a.u);
      return false;
    }, {u: u, vertical: v});
  }
  function springBack(list, v, u) {
    u = u || 0;
    const o0 = list._cvOver || 0;
    if (!o0) return;
    animate(list, 'spring', (t) => {
      const e = Math.exp(-SPRING * t);
      let o = (o0 + (u + SPRING * o0) * t) * e;
      if (Math.sign(o) !== Math.sign(o0) && o !== 0) {
        stretch(list, v, 0);
        startGlide(list, v, e * (u - SPRING * (u + SPRING * o0) * t));
        return false;
      }
      if (t > 1 / SPRING && Math.abs(o) < FLOOR) o = 0;
      stretch(list, v, o);
      return o !== 0;
    });
  }
  function coordAt(c, t) {
    const s = c.samples;
    const pick = (p) => (c.vertical ? p.y : p.x);
    for (let i = s.length - 1; i > 0; i--) {
      const a = s[i - 1], b = s[i];
      if (a.t > t) continue;
      if (t >= b.t) return pick(b);
      return pick(a) + (pick(b) - pick(a)) * (t - a.t) / (b.t - a.t);
    }
    return pick(s[0]);
  }
  function track() {
    tracking = 0;
    let any = false;
    const t = now() - DELAY;
    for (const c of contacts.values()) {
      if (c.mode !== 'scroll') continue;
      any = true;
      place(c.scroller, c.vertical, c.base - coordAt(c, t));
    }
    if (any) tracking = requestAnimationFrame(track);
  }
  function speed(c) {
    const t = now();
    const s = c.samples.filter((p) => t - p.t <= SPEED_WINDOW);
    if (s.length < 2) return 0;
    const a = s[0], b = s[s.length - 1];
    const dt = b.t - a.t;
    if (dt <= 0) return 0;
    return c.vertical ? (b.y - a.y) / dt : (b.x - a.x) / dt;
  }
  function startScroll(c, list, v) {
    if (anim && anim.list === list) stopAnim();
    const from = getPos(list, v) + unrubber(list._cvOver || 0, size(list, v));
    c.mode = 'scroll';
    c.scroller = list;
    c.vertical = v;
    c.base = from + (v ? c.y0 : c.x0);
    c.samples = [{t: now(), x: c.x, y: c.y}];
    place(list, v, c.base - (v ? c.y : c.x));
    if (!tracking) tracking = requestAnimationFrame(track);
  }

  // Press feedback.
  function press(c, el) {
    if (!enabled(el)) return;
    c.pressed = el;
    el._cvLit = now();
    el.classList.add('cv-pressed');
  }
  function unpress(c, atOnce) {
    const el = c.pressed;
    if (!el) return;
    c.pressed = null;
    const stamp = el._cvLit;
    const wait = atOnce ? 0 : Math.max(0, LIT_MS - (now() - stamp));
    const off = () => { if (el._cvLit === stamp) el.classList.remove('cv-pressed'); };
    if (wait <= 0) off(); else setTimeout(off, wait);
  }
  const buttonOf = (el) => closest(el, BUTTONS);
  function over(btn, x, y) {
    if (!inDoc(btn)) return false;
    const r = btn.getBoundingClientRect();
    return x >= r.left - SLIDE && x <= r.right + SLIDE && y >= r.top - SLIDE && y <= r.bottom + SLIDE;
  }

  // Menus.
  const overlay = () => document.querySelector(OVERLAY);
  function dismiss(c) {
    const o = overlay();
    if (!o) return;
    mouse(o, 'click', 1, c || {x: 0, y: 0});
  }
  function triggerOf(el) {
    const t = closest(el, TRIGGER);
    return t && enabled(t) && !closest(t, '.notification-bell') && !overlay() ? t : null;
  }
  function rowOf(el, downOnIt) {
    const r = closest(el, ROW);
    if (!r || !enabled(r) || closest(r, '.notification-bell')) return null;
    if (downOnIt) {
      const s = scrollerFor(r, true);
      if (s && s.matches(MENU)) return null;
    }
    return r;
  }

  function down(id, x, y) {
    let target = at(x, y);
    if (!target) return;
    let shift = null;
    if (target.matches(BARE)) {
      search: for (let d = SNAP_STEP; d <= SNAP; d += SNAP_STEP) {
        for (const [ux, uy] of RING) {
          const hit = at(x + ux * d, y + uy * d);
          const btn = hit && buttonOf(hit);
          if (btn) {
            report('snapped ' + Math.round(Math.hypot(ux * d, uy * d)) + ' pt from ' + (target.getAttribute('class') || ''));
            shift = [ux * d, uy * d];
            target = hit;
            break search;
          }
        }
      }
    }
    if (shift) { x += shift[0]; y += shift[1]; }
    let stopped = false;
    if (anim && anim.kind === 'glide') {
      caught = {list: anim.list, u: anim.u, t: now()};
      stopped = anim.list.contains(target);
      stopAnim();
    }
    const c = {id: id, x: x, y: y, x0: x, y0: y, t0: now(), target: target,
      primary: contacts.size === 0, shift: shift, pan: panOf(target), stopped: stopped,
      cancelled: false, mode: null, button: null, pressed: null, menu: null, closeMenu: false};
    contacts.set(id, c);
    lastDown = now();
    if (lastMouseDown && now() - lastMouseDown.t < FIRST_MS && dist(x, y, lastMouseDown.x, lastMouseDown.y) < FIRST_PT)
      report('mouse first: the emulated mousedown ' + Math.round(now() - lastMouseDown.t) + ' ms before the touch, let through');
    c.cancelled = !pointer(c, 'pointerdown');
    const trig = !c.cancelled && !stopped ? triggerOf(target) : null;
    const row = !trig && !c.cancelled ? rowOf(target, true) : null;
    press(c, row || closest(target, PRESS));
    if (trig) {
      c.menu = {trigger: trig, moved: false, inside: false, decided: false};
      mouse(target, 'click', 1, c);
    } else if (row) {
      c.menu = {row: row, moved: false, inside: true, decided: false};
    }
  }

  function move(c, x, y) {
    c.x = x;
    c.y = y;
    const dx = x - c.x0, dy = y - c.y0;
    const d = Math.hypot(dx, dy);
    const far = d > SLOP;
    const m = c.menu;
    if (m && m.trigger && !m.decided && (d >= QUICK_PT || (far && now() - c.t0 >= QUICK_MS))) {
      m.decided = true;
      const vertical = Math.abs(dy) >= Math.abs(dx);
      const box = document.querySelector(MENU);
      const r = box && box.getBoundingClientRect();
      const side = r && r.height > 0 ? Math.sign(r.top + r.bottom - 2 * c.y0) : 1;
      const toward = vertical && Math.sign(dy) === side;
      if (!toward && !rowOf(at(x, y), false) && scrollerFor(c.target, vertical)) {
        c.menu = null;
        c.closeMenu = true;
        dismiss(c);
      }
    }
    if (c.menu) {
      const mm = c.menu;
      if (far) mm.moved = true;
      const lit = mm.moved ? rowOf(at(x, y), false) : c.pressed;
      if (lit !== c.pressed) {
        unpress(c, true);
        if (lit) press(c, lit);
      }
      return;
    }
    if (c.mode === 'scroll') {
      c.samples.push({t: now(), x: x, y: y});
      if (c.samples.length > 20) c.samples.shift();
      if (c.closeMenu) dismiss(c);
      return;
    }
    if (!c.mode && far) {
      const vertical = Math.abs(dy) >= Math.abs(dx);
      const list = scrollerFor(c.target, vertical);
      if (list) {
        unpress(c);
        pointer(c, 'pointercancel');
        startScroll(c, list, vertical);
        return;
      }
      c.mode = 'drag';
      c.button = buttonOf(c.target);
    }
    if (!c.mode && c.pan) return;
    if (c.mode === 'drag' && (!c.button || !over(c.button, x, y))) unpress(c);
    pointer(c, 'pointermove');
  }

  function lift(c, cancel) {
    contacts.delete(c.id);
    lastLift = now();
    unpress(c);
    const quick = now() - c.t0 < QUICK_MS && dist(c.x, c.y, c.x0, c.y0) < QUICK_PT;
    if (c.menu) {
      const m = c.menu;
      pointer(c, cancel ? 'pointercancel' : 'pointerup');
      const tap = quick || !m.moved;
      let row = null;
      if (!cancel) row = m.inside && tap && inDoc(m.row) ? m.row : rowOf(at(c.x, c.y), false);
      const stays = m.trigger && !cancel && inDoc(m.trigger) &&
        (tap || (!row && over(m.trigger, c.x, c.y)));
      if (stays) return;
      if (row) {
        mouse(row, 'mousedown', 1, c);
        mouse(row, 'mouseup', 1, c);
        mouse(row, 'click', 1, c);
      } else if (overlay()) {
        dismiss(c);
      }
      return;
    }
    // A menu given up stays closed: its opener may still answer after the lift.
    if (c.closeMenu) {
      dismiss(c);
      setTimeout(() => { if (contacts.size === 0) dismiss(c); }, CLOSE_RETRY);
    }
    if (cancel) {
      if (c.mode === 'scroll') springBack(c.scroller, c.vertical, 0);
      else pointer(c, 'pointercancel');
      return;
    }
    if (c.mode === 'scroll') {
      const u = -speed(c);
      if (c.scroller._cvOver) springBack(c.scroller, c.vertical, u);
      else startGlide(c.scroller, c.vertical, u);
      return;
    }
    pointer(c, 'pointerup');
    const tap = !c.mode || (c.mode === 'drag' && (quick || over(c.button, c.x, c.y)));
    if (!tap || c.cancelled || c.stopped || !inDoc(c.target)) return;
    const btn = buttonOf(c.target);
    const double = !!lastTap && now() - lastTap.t < DOUBLE_MS &&
      ((btn && lastTap.button === btn) || dist(c.x, c.y, lastTap.x, lastTap.y) < DOUBLE_PT);
    const detail = double ? 2 : 1;
    mouse(c.target, 'mousedown', detail, c);
    const field = closest(c.target, FIELD);
    if (field) {
      if (document.activeElement === field) keyboardFor(field, 'tapped again');
      else field.focus();
    }
    mouse(c.target, 'mouseup', detail, c);
    mouse(c.target, 'click', detail, c);
    if (double) {
      mouse(c.target, 'dblclick', 2, c);
      lastTap = null;
    } else {
      lastTap = {t: now(), x: c.x, y: c.y, button: btn};
    }
  }

  window._cvTouch = function (frame) {
    for (const [id, isDown, x0, y0, cancel] of frame) {
      const c = contacts.get(id);
      if (!c) {
        if (isDown) down(id, x0, y0);
        continue;
      }
      const x = x0 + (c.shift ? c.shift[0] : 0), y = y0 + (c.shift ? c.shift[1] : 0);
      if (isDown) move(c, x, y);
      else {
        c.x = x;
        c.y = y;
        lift(c, !!cancel);
      }
    }
  };
})();
