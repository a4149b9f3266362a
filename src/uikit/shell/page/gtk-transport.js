// The page's link to GtkShell: page messages through the script message handler "cv"; the
// program's lines arrive by script evaluation of window._cvReceive.
(function () {
  'use strict';
  window._cvTransport = {
    ready: true,
    send(line) { window.webkit.messageHandlers.cv.postMessage(line); },
  };
})();
