#include "src/ui/web_remote/page_socket.hpp"

#include <emscripten/emscripten.h>
#include <emscripten/websocket.h>

#include <cstdlib>
#include <memory>

#include "src/uikit/task/loop.hpp"

namespace ui::web_remote {

namespace {

// clang-format off
EM_JS(char*, cv_relay_url, (), {
  const u = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
  const n = lengthBytesUTF8(u) + 1;
  const p = _malloc(n);
  stringToUTF8(u, p, n);
  return p;
});
// clang-format on

// The socket's handle and events; the callbacks find it through its user data, which lives
// until the socket is deleted, and post to the loop so that the link never runs inside the
// browser's own callback.
struct Handle {
  EMSCRIPTEN_WEBSOCKET_T ws = 0;
  connection::web::SocketEvents events;
  bool closed = false;
};

EM_BOOL on_open(int, const EmscriptenWebSocketOpenEvent*, void* user) {
  auto* h = static_cast<Handle*>(user);
  if (!h->closed) task::loop().post([ev = h->events.opened] { ev(); });
  return EM_TRUE;
}

EM_BOOL on_message(int, const EmscriptenWebSocketMessageEvent* e, void* user) {
  auto* h = static_cast<Handle*>(user);
  if (h->closed) return EM_TRUE;
  if (!e->isText) {
    // The relay sends only text; a binary frame reads as an unusable line.
    task::loop().post([ev = h->events.text] { ev("\x01binary frame"); });
    return EM_TRUE;
  }
  // Text frames carry their terminating zero in numBytes.
  std::string text(reinterpret_cast<const char*>(e->data), e->numBytes ? e->numBytes - 1 : 0);
  task::loop().post(
      [ev = h->events.text, text = std::move(text)]() mutable { ev(std::move(text)); });
  return EM_TRUE;
}

EM_BOOL on_close(int, const EmscriptenWebSocketCloseEvent* e, void* user) {
  auto* h = static_cast<Handle*>(user);
  if (h->closed) return EM_TRUE;
  h->closed = true;
  task::loop().post([ev = h->events.closed, code = e->code, reason = std::string(e->reason)] {
    ev(code, reason);
  });
  return EM_TRUE;
}

class PageSocket final : public connection::web::Socket {
 public:
  explicit PageSocket(connection::web::SocketEvents events)
      : h_(new Handle{0, std::move(events), false}) {
    const std::string url = relay_url();
    EmscriptenWebSocketCreateAttributes attrs;
    emscripten_websocket_init_create_attributes(&attrs);
    attrs.url = url.c_str();
    attrs.protocols = nullptr;
    attrs.createOnMainThread = EM_TRUE;
    h_->ws = emscripten_websocket_new(&attrs);
    if (h_->ws <= 0) {
      h_->closed = true;
      task::loop().post(
          [ev = h_->events.closed] { ev(1006, "the page could not open a WebSocket"); });
      return;
    }
    emscripten_websocket_set_onopen_callback(h_->ws, h_, on_open);
    emscripten_websocket_set_onmessage_callback(h_->ws, h_, on_message);
    emscripten_websocket_set_onclose_callback(h_->ws, h_, on_close);
  }
  ~PageSocket() override {
    close();
    if (h_->ws > 0) emscripten_websocket_delete(h_->ws);
    // A callback already posted holds only copies of the events, never the handle.
    delete h_;
  }
  void send(const std::string& text) override {
    if (h_->closed || h_->ws <= 0) return;
    emscripten_websocket_send_utf8_text(h_->ws, text.c_str());
  }
  void close() override {
    if (h_->closed) return;
    h_->closed = true;
    if (h_->ws > 0) emscripten_websocket_close(h_->ws, 1000, "");
  }

 private:
  Handle* h_;
};

}  // namespace

std::string relay_url() {
  char* u = cv_relay_url();
  std::string out(u);
  std::free(u);
  return out;
}

connection::web::OpenSocket page_socket() {
  return [](connection::web::SocketEvents events) -> std::unique_ptr<connection::web::Socket> {
    return std::make_unique<PageSocket>(std::move(events));
  };
}

}  // namespace ui::web_remote
