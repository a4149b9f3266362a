// The web remote's test page: a command box, the engine's lines as they arrive, the reason a
// connection closed, reconnection with back-off, and the supervisor's restart and power-off.
// State the page holds is on window.cvRemote so that browser tests can read it.
(function () {
  'use strict';
  const KEEP = 500;               // lines shown; older ones go
  const FIRST_WAIT = 250;         // ms before the first reconnect
  const LONGEST_WAIT = 8000;
  const $ = (id) => document.getElementById(id);
  const remote = window.cvRemote = {
    open: false, opens: 0, closes: [], received: 0, snapshot: null, hello: null, socket: null,
    send(line) { if (remote.socket && remote.open) { remote.socket.send(line); return true; } return false; },
  };
  let wait = FIRST_WAIT;

  function show(text) {
    const li = document.createElement('li');
    li.textContent = text;  // lines are text, never markup
    const list = $('lines');
    list.appendChild(li);
    while (list.childElementCount > KEEP) list.firstElementChild.remove();
  }
  function state(text, cls) {
    const s = $('state');
    s.textContent = text;
    s.className = cls || '';
  }
  // The name of a line's first member, without parsing the whole line.
  function name(line) {
    const a = line.indexOf('"');
    if (a < 0) return '';
    const b = line.indexOf('"', a + 1);
    return b < 0 ? line.slice(a + 1) : line.slice(a + 1, b);
  }

  function connect() {
    const ws = new WebSocket(location.origin.replace(/^http/, 'ws') + '/ws');
    remote.socket = ws;
    state('connecting');
    ws.onopen = function () {
      remote.open = true;
      remote.opens += 1;
      wait = FIRST_WAIT;
      state('connected', 'open');
      $('reason').textContent = '';
    };
    ws.onmessage = function (e) {
      const line = String(e.data);
      if (line === 'ping') return;  // the server's liveness text
      remote.received += 1;
      const n = name(line);
      if (n === 'Snapshot') remote.snapshot = line;
      else if (n === 'Hello') remote.hello = line;
      show(line);
    };
    ws.onclose = function (e) {
      const was = remote.open;
      remote.open = false;
      const why = e.code + (e.reason ? ' ' + e.reason : '');
      remote.closes.push({code: e.code, reason: e.reason});
      $('reason').textContent = 'closed: ' + why;
      // A full console (1013) is not worth hammering: wait the longest.
      const delay = e.code === 1013 ? LONGEST_WAIT : wait;
      wait = was ? FIRST_WAIT : Math.min(wait * 2, LONGEST_WAIT);
      state('reconnecting in ' + (delay / 1000).toFixed(2) + ' s', 'closed');
      setTimeout(connect, delay);
    };
  }

  $('command').addEventListener('submit', function (e) {
    e.preventDefault();
    const line = $('line').value;
    if (remote.send(line)) show('> ' + line);
  });
  function ask(path, question) {
    return function () {
      if (question && !window.confirm(question)) return;
      fetch(path, {method: 'POST'}).then(
        (r) => { $('asked').textContent = path + ': ' + r.status; },
        (err) => { $('asked').textContent = path + ': ' + err; });
    };
  }
  $('restart').addEventListener('click', ask('/restart', null));
  $('power-off').addEventListener('click', ask('/power-off', 'Shut this computer down?'));
  connect();
})();
