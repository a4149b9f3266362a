// The page side of the desktop UI: applies the program's patches to the document, sends the
// page's events back, answers measurements and runs page scripts. Plain JavaScript, loaded
// by every shell. The shell supplies the transport:
//   window._cvTransport.send(line)   a JSON line to the program
//   window._cvReceive(line)          called with each JSON line from the program
// Text from the program only becomes text nodes, attribute values, style values or typed
// properties: nothing here parses markup.
// The browser program runs two trees in one document (the main window and the overlay): it
// calls window._cvRuntime(mount, transport) once per tree and hands each tree's lines to
// the function that returns.
(function () {
  'use strict';
  const manual = !!window._cvManualRuntime;
  const pageWide = {installed: false};
  function start(mount, ownTransport) {
    const nodes = new Map();
    const listeners = new Map();  // id -> Map(event -> handler)
    const channels = new Map();   // id -> {queue, waiters}
    const observed = new Map();   // element -> id
    // Nodes whose listener on "drawn" waits for, or has had, their first painted frame.
    const drawing = new Set();
    const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
    nodes.set(0, mount);
    function transport() { return ownTransport || window._cvTransport; }

    let outbox = [];
    function send(msg) {
      const line = JSON.stringify(msg);
      const t = transport();
      if (t && t.ready) t.send(line); else outbox.push(line);
    }
    const opened = function () {
      const lines = outbox;
      outbox = [];
      for (const l of lines) transport().send(l);
    };
    if (!ownTransport) window._cvTransportOpened = opened;

    // Moves, scrolls and resizes reach the program at most once per node and name per
    // animation frame, with the newest data; every other event goes at once, in order. Wheel
    // events of a frame go as one whose deltas are their sums and whose `steps` counts them,
    // so a fast spin loses no step; a wheel that would step otherwise (other modifiers or
    // unit, another direction or axis) sends what waits first.
    const COALESCED = new Set(['mousemove', 'pointermove', 'scroll', 'resize', 'touchmove', 'wheel']);
    function sign(v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
    function sameStep(a, b) {
      return a.delta_mode === b.delta_mode && a.shift === b.shift && a.alt === b.alt &&
          a.ctrl === b.ctrl && a.meta === b.meta && sign(a.delta_x) === sign(b.delta_x) &&
          sign(a.delta_y) === sign(b.delta_y) &&
          (Math.abs(a.delta_x) > Math.abs(a.delta_y)) === (Math.abs(b.delta_x) > Math.abs(b.delta_y));
    }
    let pending = new Map();
    let frameAsked = false;
    function flushFrame() {
      frameAsked = false;
      const batch = pending;
      pending = new Map();
      for (const msg of batch.values()) send(msg);
    }
    function sendEvent(id, name, data) {
      const msg = {Event: {id: id, name: name, data: data}};
      if (COALESCED.has(name)) {
        const key = id + ' ' + name;
        if (name === 'wheel') {
          const waiting = pending.get(key);
          if (waiting && sameStep(waiting.Event.data, data)) {
            const w = waiting.Event.data;
            data.delta_x += w.delta_x;
            data.delta_y += w.delta_y;
            data.steps = w.steps + 1;
          } else {
            if (waiting) flushFrame();
            data.steps = 1;
          }
        }
        pending.delete(key);  // keep the order of the newest
        pending.set(key, msg);
        if (!frameAsked) {
          frameAsked = true;
          requestAnimationFrame(flushFrame);
        }
        return;
      }
      // An event that is not coalesced must not overtake moves already waiting.
      if (pending.size) flushFrame();
      send(msg);
    }

    // The declared conditions of a listener's prevent and stop (the program's wire::When).
    function applies(when, e) {
      if (when === 'NotMouse') return e.pointerType !== 'mouse';
      if (when === 'NotSideways')
        return e.type !== 'wheel' || e.shiftKey || !(Math.abs(e.deltaX) > Math.abs(e.deltaY));
      if (when === 'TabKey') return e.key === 'Tab';
      if (when === 'Mouse') return e.pointerType === 'mouse';
      return true;
    }

    // An element marked data-cv-capture="mouse" takes a mouse pointer pressed on or inside it
    // at once, in the page: a drag that leaves it before the program could ask keeps its moves.
    if (!pageWide.installed) document.addEventListener('pointerdown', function (e) {
      if (e.pointerType !== 'mouse') return;
      const t = e.target && e.target.closest ? e.target.closest('[data-cv-capture="mouse"]') : null;
      if (t) try { t.setPointerCapture(e.pointerId); } catch (err) {}
    }, true);

    // A drag begun where nothing may be selected selects nothing, though it crosses texts that
    // may be (WebKit extended it over a question's words from the dimmed page beside it, and a
    // press on them then began a drag and drop that swallowed its release).
    if (!pageWide.installed) document.addEventListener('selectstart', function (e) {
      const t = e.target && e.target.nodeType === Node.ELEMENT_NODE ? e.target : e.target && e.target.parentElement;
      if (!t) return;
      const s = getComputedStyle(t);
      if ((s.userSelect || s.webkitUserSelect) === 'none') e.preventDefault();
    }, true);

    // A press that starts inside an element marked data-cv-own-press ends there. When that
    // element leaves the page while the pointer is still down (the lock's hold unlocks under
    // the finger), the rest of the press (its moves and release, then the compatibility mouse
    // events and the click the browser makes of it) would land on what lay beneath: it reaches
    // nothing. The next press, or a mouse that moves, is heard again.
    if (!pageWide.installed) {
      const owners = new Map();  // pointer id -> the element its press started in
      let orphaned = false;
      const swallow = function (e) {
        e.preventDefault();
        e.stopImmediatePropagation();
      };
      window.addEventListener('pointerdown', function (e) {
        orphaned = false;
        const t = e.target && e.target.closest ? e.target.closest('[data-cv-own-press]') : null;
        if (t) owners.set(e.pointerId, t); else owners.delete(e.pointerId);
      }, true);
      const rest = function (e) {
        const owner = owners.get(e.pointerId);
        if (e.type !== 'pointermove') owners.delete(e.pointerId);
        if (owner && !owner.isConnected) {
          if (e.type === 'pointerup') orphaned = true;
          swallow(e);
        } else if (e.type === 'pointermove' && e.pointerType === 'mouse') {
          orphaned = false;
        }
      };
      for (const t of ['pointermove', 'pointerup', 'pointercancel'])
        window.addEventListener(t, rest, true);
      for (const t of ['mousemove', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu'])
        window.addEventListener(t, function (e) { if (orphaned) swallow(e); }, true);
    }

    // A wheel gesture belongs to where it started: a control takes the wheel only when the
    // gesture starts over it, and a scroll that started on the view keeps scrolling the view
    // when a control passes under the pointer. A gesture ends when no wheel comes for
    // WHEEL_GAP ms or the pointer moves. Where it started is what the pointer was over before
    // the first wheel: the browser may scroll before it dispatches that wheel, whose target
    // is then already what the scroll brought under the pointer.
    const WHEEL_GAP = 300;
    if (!pageWide.installed) {
      const g = {origin: null, under: null, last: -Infinity, x: 0, y: 0};
      pageWide.wheel = g;
      window.addEventListener('wheel', function (e) {
        if (!g.origin || e.timeStamp - g.last > WHEEL_GAP)
          g.origin = g.under && g.under.isConnected ? g.under : e.target;
        g.last = e.timeStamp;
        g.x = e.clientX; g.y = e.clientY;
      }, {capture: true, passive: true});
      const over = function (e) {
        g.under = e.target;
        if (Math.abs(e.clientX - g.x) > 2 || Math.abs(e.clientY - g.y) > 2) g.origin = null;
      };
      window.addEventListener('pointermove', over, true);
      window.addEventListener('pointerover', over, true);
    }
    // A mouse pointer that has not moved since its last press enters nothing: when a click
    // changes the page under it (a button replaced by what it opened), Chromium tells the
    // element that came under the pointer at once and WebKit only at the next move, so a hint
    // came up over a button nobody pointed at in one window and not in the other. Such an enter
    // (and its leave) waits for the pointer's next move, and reaches the program then if the
    // pointer is still inside.
    if (!pageWide.installed) {
      const r = {x: NaN, y: NaN, held: []};  // where the last press was, until the pointer moves
      pageWide.rest = r;
      const pressed = function (e) {
        if (e.pointerType === 'mouse') { r.x = e.clientX; r.y = e.clientY; }
      };
      window.addEventListener('pointerdown', pressed, {capture: true, passive: true});
      window.addEventListener('pointerup', pressed, {capture: true, passive: true});
      window.addEventListener('pointermove', function (e) {
        if (e.pointerType !== 'mouse' || (e.clientX === r.x && e.clientY === r.y)) return;
        r.x = r.y = NaN;
        const held = r.held;
        r.held = [];
        for (const h of held)
          if (h.node.isConnected && (h.node === e.target || h.node.contains(e.target))) h.send(e);
      }, {capture: true, passive: true});
    }
    // Whether the enter `e` of `n` is held, or (a leave) ends one held; `send` tells it later.
    function heldAtRest(n, name, e, send) {
      const r = pageWide.rest;
      if (name === 'pointerenter' || name === 'mouseenter') {
        const mouse = name === 'mouseenter' || e.pointerType === 'mouse';
        if (!mouse || e.clientX !== r.x || e.clientY !== r.y) return false;
        r.held.push({node: n, name: name, send: send});
        return true;
      }
      const enter = {pointerleave: 'pointerenter', mouseleave: 'mouseenter'}[name];
      const i = enter ? r.held.findIndex((h) => h.node === n && h.name === enter) : -1;
      if (i < 0) return false;
      r.held.splice(i, 1);
      return true;
    }
    function wheelStartedOutside(n) {
      const o = pageWide.wheel.origin;
      return !!o && o !== n && !(o.nodeType && n.contains(o));
    }

    function num(v) { return typeof v === 'number' && isFinite(v) ? v : 0; }
    function eventData(e) {
      const d = {};
      if ('clientX' in e) {
        d.client_x = num(e.clientX); d.client_y = num(e.clientY);
        d.inner_height = num(window.innerHeight); d.device_pixel_ratio = num(window.devicePixelRatio);
      }
      if ('button' in e) { d.button = num(e.button); d.buttons = num(e.buttons); }
      if ('pointerType' in e && typeof e.pointerType === 'string') d.pointer_type = e.pointerType;
      if ('pointerId' in e && typeof e.pointerId === 'number') d.pointer_id = e.pointerId | 0;
      if ('altKey' in e) {
        d.alt = !!e.altKey; d.ctrl = !!e.ctrlKey; d.shift = !!e.shiftKey; d.meta = !!e.metaKey;
      }
      if ('key' in e && typeof e.key === 'string') {
        d.key = e.key; d.code = e.code || ''; d.repeat = !!e.repeat; d.composing = !!e.isComposing;
      }
      if ('deltaY' in e) {
        d.delta_x = num(e.deltaX); d.delta_y = num(e.deltaY);
        if ('deltaMode' in e) d.delta_mode = num(e.deltaMode) | 0;
      }
      if (e.type === 'touchstart' || e.type === 'touchmove' || e.type === 'touchend') {
        const t = (e.changedTouches && e.changedTouches[0]) || null;
        if (t) { d.client_x = num(t.clientX); d.client_y = num(t.clientY); }
        d.pointer_type = 'touch';
      }
      const t = e.target;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT')) {
        d.value = String(t.value);
        if (t.type === 'checkbox' || t.type === 'radio') d.checked = !!t.checked;
      }
      return d;
    }

    function forget(node) {
      const id = node._cvId;
      if (id !== undefined) {
        nodes.delete(id);
        listeners.delete(id);
        drawing.delete(id);
        if (observed.has(node)) { resizeObserver.unobserve(node); observed.delete(node); }
        for (const k of Array.from(pending.keys())) if (k.startsWith(id + ' ')) pending.delete(k);
      }
      for (let c = node.firstChild; c; c = c.nextSibling) forget(c);
    }

    const resizeObserver = new ResizeObserver(function (entries) {
      for (const entry of entries) {
        const id = observed.get(entry.target);
        if (id === undefined) continue;
        const box = entry.borderBoxSize && entry.borderBoxSize[0];
        const data = box ? {width: box.inlineSize, height: box.blockSize}
                         : {width: entry.contentRect.width, height: entry.contentRect.height};
        sendEvent(id, 'resize', data);
      }
    });

    function node(id) {
      const n = nodes.get(id);
      if (!n) throw new Error('unknown node ' + id);
      return n;
    }
    function put(id, n) { n._cvId = id; nodes.set(id, n); }

    // The program refuses these already; the page refuses them too.
    const REFUSED_TAGS = new Set(['script', 'iframe', 'object', 'embed', 'frame', 'frameset', 'base', 'meta']);
    const URL_ATTRS = new Set(['href', 'src', 'xlink:href', 'action', 'formaction', 'poster', 'data']);
    const ops = {
      Create(o) {
        if (REFUSED_TAGS.has(String(o.tag).toLowerCase())) throw new Error('refused tag ' + o.tag);
        put(o.id, o.ns === 'Svg' ? document.createElementNS('http://www.w3.org/2000/svg', o.tag)
                                 : document.createElement(o.tag));
      },
      CreateText(o) { put(o.id, document.createTextNode(o.text)); },
      CreatePlaceholder(o) { put(o.id, document.createComment('')); },
      SetText(o) {
        const n = node(o.id);
        if (n.nodeType === Node.ELEMENT_NODE) n.textContent = o.text; else n.data = o.text;
      },
      SetAttribute(o) {
        // The program refuses handler attributes; the page refuses them too.
        if (/^on/i.test(o.name)) return;
        if (URL_ATTRS.has(o.name.toLowerCase())) {
          const v = String(o.value).replace(/[\u0000-\u0020]/g, '');
          if (/^(javascript|vbscript):/i.test(v) || (/^data:/i.test(v) && !/^data:image\//i.test(v))) return;
        }
        const n = node(o.id);
        n.setAttribute(o.name, o.value);
      },
      RemoveAttribute(o) { node(o.id).removeAttribute(o.name); },
      SetProperty(o) {
        if (/^(on|inner|outer)/i.test(o.name) || o.name === 'srcdoc') return;
        const v = o.value;
        node(o.id)[o.name] = 'Text' in v ? v.Text : 'Number' in v ? v.Number : v.Flag;
      },
      SetStyle(o) { node(o.id).style.setProperty(o.name, o.value); },
      RemoveStyle(o) { node(o.id).style.removeProperty(o.name); },
      Insert(o) {
        const parent = node(o.parent);
        const before = o.before === null || o.before === undefined ? null : node(o.before);
        parent.insertBefore(node(o.id), before);
      },
      Remove(o) {
        const n = nodes.get(o.id);
        if (!n) return;
        forget(n);
        n.remove();
      },
      Listen(o) {
        const n = node(o.id);
        if (o.event === 'drawn') return watchDrawn(o.id);
        let m = listeners.get(o.id);
        if (!m) { m = new Map(); listeners.set(o.id, m); }
        const old = m.get(o.event);
        if (old) n.removeEventListener(o.event, old);
        const id = o.id, name = o.event, prevent = !!o.prevent, stop = !!o.stop;
        const when = o.when || 'Always';
        // Decided when declared: the program hears of the event only after it is over.
        const h = function (e) {
          // Not this control's gesture: the view under it scrolls on.
          if (name === 'wheel' && wheelStartedOutside(n)) return;
          if (heldAtRest(n, name, e, (move) => sendEvent(id, name, eventData(move)))) return;
          if (applies(when, e)) {
            if (prevent) e.preventDefault();
            if (stop) e.stopPropagation();
          }
          sendEvent(id, name, eventData(e));
        };
        m.set(o.event, h);
        n.addEventListener(o.event, h, {passive: !prevent && (name === 'wheel' || name === 'touchmove' || name === 'touchstart')});
      },
      Unlisten(o) {
        const m = listeners.get(o.id);
        const h = m && m.get(o.event);
        if (h) { nodes.get(o.id).removeEventListener(o.event, h); m.delete(o.event); }
      },
      ReportMounted(o) { mountedQueue.push(o.id); },
      ObserveResize(o) {
        const n = node(o.id);
        if (o.observe) { observed.set(n, o.id); resizeObserver.observe(n); }
        else { resizeObserver.unobserve(n); observed.delete(n); }
      },
    };
    let mountedQueue = [];

    // "drawn": once, when the frame that first shows the node has been painted (what its
    // patch's layout costs comes before it). A task queued from the frame's callback runs after
    // that frame's paint; a page not shown runs no frame, so it waits for its showing.
    function watchDrawn(id) {
      if (drawing.has(id)) return;
      drawing.add(id);
      requestAnimationFrame(() => setTimeout(() => {
        const n = nodes.get(id);
        if (!n || !drawing.has(id)) return;
        if (n.isConnected) sendEvent(id, 'drawn', {});
        else drawing.delete(id);
      }, 0));
    }

    function applyPatch(list) {
      for (const op of list) {
        const kind = Object.keys(op)[0];
        const f = ops[kind];
        try {
          if (f) f(op[kind]); else throw new Error('unknown operation ' + kind);
        } catch (err) {
          reportError('patch: ' + (err && err.message), kind);
        }
      }
      const ids = mountedQueue;
      mountedQueue = [];
      for (const id of ids) if (nodes.has(id)) sendEvent(id, 'mounted', {});
    }

    function channel(id) {
      let c = channels.get(id);
      if (!c) { c = {queue: [], waiters: []}; channels.set(id, c); }
      return c;
    }
    function scriptChannel(id) {
      return {
        send(v) { send({ChannelMessage: {channel: id, json: JSON.stringify(v === undefined ? null : v)}}); },
        recv() {
          const c = channel(id);
          if (c.queue.length) return Promise.resolve(c.queue.shift());
          return new Promise(function (resolve) { c.waiters.push(resolve); });
        },
      };
    }

    async function runScript(e) {
      let result, error;
      try {
        const f = new AsyncFunction('channel', e.script);
        result = await f(e.channel === null || e.channel === undefined ? undefined : scriptChannel(e.channel));
      } catch (err) {
        error = String(err && err.message !== undefined ? err.message : err);
      }
      if (e.request === null || e.request === undefined) return;
      if (error !== undefined) {
        send({EvalAnswer: {request: e.request, json: null, error: error}});
        return;
      }
      let json;
      try { json = JSON.stringify(result === undefined ? null : result); } catch (err) { json = 'null'; }
      send({EvalAnswer: {request: e.request, json: json, error: null}});
    }

    function measure(m) {
      const n = nodes.get(m.id);
      let rect = null;
      if (n && n.nodeType === Node.ELEMENT_NODE && n.isConnected) {
        if (m.scroll) {
          rect = {x: 0, y: 0, width: n.scrollWidth, height: n.scrollHeight};
        } else {
          const r = n.getBoundingClientRect();
          rect = {x: r.x, y: r.y, width: r.width, height: r.height};
        }
      }
      send({RectAnswer: {request: m.request, rect: rect}});
    }

    const receive = function (line) {
      let msg;
      try { msg = JSON.parse(line); } catch (err) { reportError('bad message from the program', ''); return; }
      const kind = Object.keys(msg)[0];
      const body = msg[kind];
      if (kind === 'Patch') applyPatch(body);
      else if (kind === 'MeasureRect') measure(body);
      else if (kind === 'Eval') runScript(body);
      else if (kind === 'ChannelSend') {
        let v;
        try { v = JSON.parse(body.json); } catch (err) { v = null; }
        const c = channel(body.channel);
        if (c.waiters.length) c.waiters.shift()(v); else c.queue.push(v);
      }
    };

    // Uncaught page errors go to the program's log: at most 3 per distinct message and 50
    // distinct messages, messages cut to 2000 characters and locations to 200.
    const errorCounts = new Map();
    function reportError(message, location) {
      message = String(message).slice(0, 2000);
      location = String(location || '').slice(0, 200);
      let n = errorCounts.get(message);
      if (n === undefined) {
        if (errorCounts.size >= 50) return;
        n = 0;
      }
      if (n >= 3) return;
      errorCounts.set(message, n + 1);
      send({PageError: {message: message, location: location}});
    }
    // Select All outside a field selects nothing: the page's texts are read, and those a person
    // copies (an address, a notice, a path) are picked by a drag or a double click on them. A
    // Select All that comes by another way (an editing command) spans more than one of them,
    // and is let go.
    if (!pageWide.installed) {
      const editable = function (e) {
        return !!(e && e.closest && e.closest('input, textarea, [contenteditable]:not([contenteditable="false"])'));
      };
      window.addEventListener('keydown', function (e) {
        if (e.code !== 'KeyA' || !(e.ctrlKey || e.metaKey) || e.altKey || editable(e.target)) return;
        e.preventDefault();
        const sel = document.getSelection();
        if (sel) sel.removeAllRanges();
      }, true);
      document.addEventListener('selectionchange', function () {
        const sel = document.getSelection();
        if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return;
        let at = sel.getRangeAt(0).commonAncestorContainer;
        if (at.nodeType !== 1) at = at.parentElement;
        if (!at || editable(at) || editable(document.activeElement)) return;
        if (at === document.body || at === document.documentElement || at.querySelector('.cv-root, #cv-root'))
          sel.removeAllRanges();
      });
    }

    // Page errors go to the first tree's program only.
    if (!pageWide.installed) {
      window.addEventListener('error', function (e) {
        reportError(e.message || 'error', (e.filename || '') + ':' + (e.lineno || 0) + ':' + (e.colno || 0));
      });
      window.addEventListener('unhandledrejection', function (e) {
        const r = e.reason;
        reportError('unhandled rejection: ' + (r && r.message !== undefined ? r.message : String(r)), '');
      });
    }
    pageWide.installed = true;

    // The shell puts its own page generation into this message before the program sees it.
    send({Ready: {generation: 0}});
    const early = transport() && transport().inbox;
    if (early) while (early.length) receive(early.shift());
    return receive;
  }

  if (manual) {
    window._cvRuntime = start;
    return;
  }
  const receive = start(document.getElementById('cv-root') || document.body, null);
  window._cvReceive = receive;
})();
