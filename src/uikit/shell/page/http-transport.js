// The page's link to HttpShell: one WebSocket beside the page, one JSON line per message.
(function () {
  'use strict';
  const url = location.href.replace(/^http/, 'ws').replace(/[?#].*$/, '').replace(/[^/]*$/, '') + 'ws';
  const ws = new WebSocket(url);
  // Lines that arrive before the runtime has loaded wait in the inbox; it takes them.
  const t = {ready: false, inbox: [], send(line) { ws.send(line); }};
  window._cvTransport = t;
  ws.onopen = function () {
    t.ready = true;
    if (window._cvTransportOpened) window._cvTransportOpened();
  };
  ws.onmessage = function (e) {
    if (window._cvReceive) window._cvReceive(e.data); else t.inbox.push(e.data);
  };
  ws.onclose = function () { t.ready = false; };
})();
