// The web remote's page program: the console's main window on BrowserShell and BrowserLoop,
// its engine link through the web role's relay beside the page, its settings in the page's
// storage, and what a page can do (ui::Capabilities): no engine to start or stop, no process
// to quit, the supervisor's restart and power-off by POST to the page's own origin.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "src/proto/wire/hello.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/connection/web_link.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/web_remote/page_socket.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/browser/browser_loop.hpp"
#include "src/uikit/shell/browser/browser_shell.hpp"
#include "src/uikit/task/channel.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/root.hpp"

namespace {

using ui::shell::BrowserShell;

// The page is the root's one window: revealed once styled. It has no menu bar, no close
// button and no further window, so the root shows the overlay's cards itself.
class PageWindow final : public ui::app::window::Window {
 public:
  void reveal() override { BrowserShell::instance().reveal(); }
  void close_request() override {}
  void set_close_handler(std::function<bool()>) override {}
  void set_menu_handler(std::function<void(const std::string&)>) override {}
  bool recovering() const override { return false; }
  bool visible() const override { return true; }
  bool key() const override { return true; }
};

// POSTs waiting for the page's answer, by number.
std::map<int, ui::task::OnceSender<int>>& posts() {
  static std::map<int, ui::task::OnceSender<int>> waiting;
  return waiting;
}

// clang-format off
EM_JS(void, cv_post, (int id, const char* path), {
  fetch(UTF8ToString(path), {method: 'POST', cache: 'no-store'})
    .then((r) => Module._cv_post_done(id, r.status), () => Module._cv_post_done(id, 0));
});
// The page's own build differs from the one the server now offers: load it once. The mark
// in the session's storage keeps a server that keeps answering otherwise from reloading the
// page for ever.
EM_JS(void, cv_reload_if_newer, (const char* own), {
  const mine = UTF8ToString(own);
  fetch('/version', {cache: 'no-store'})
    .then((r) => r.ok ? r.text() : "")
    .then((v) => {
      v = v.trim();
      if (!v || v === mine) return;
      const key = 'cv-reloaded-for';
      if (sessionStorage.getItem(key) === v) return;
      sessionStorage.setItem(key, v);
      location.reload();
    }, () => {});
});
// The console's stylesheets, font and icons, linked as every shell's page head links them.
EM_JS(void, cv_add_head, (const char* html), {
  document.head.insertAdjacentHTML('beforeend', UTF8ToString(html));
});
// clang-format on

ui::task::Task<int> post(std::string path) {
  static int next = 0;
  const int id = ++next;
  auto [tx, rx] = ui::task::oneshot<int>();
  posts().emplace(id, std::move(tx));
  cv_post(id, path.c_str());
  const auto status = co_await rx.recv();
  co_return status.value_or(0);
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void cv_post_done(int id, int status) {
  auto& waiting = posts();
  auto it = waiting.find(id);
  if (it == waiting.end()) return;
  auto tx = std::move(it->second);
  waiting.erase(it);
  // On the loop's next turn, as every page event.
  ui::task::loop().post([tx = std::make_shared<ui::task::OnceSender<int>>(std::move(tx)), status] {
    tx->send(status);
  });
}

int main() {
  using namespace ui;
  static shell::BrowserLoop loop;
  task::set_loop(&loop);
  auto& page = BrowserShell::instance();
  cv_add_head(main_window::head().c_str());

  connection::LinkOptions link;
  link.transport = connection::web::transport(web_remote::page_socket());
  link.check_build = false;
  link.other_protocol = [](std::uint32_t) {
    cv_reload_if_newer(std::string(proto::kProtocolText).c_str());
  };

  // Kept for the life of the page: the program's main returns and the runtime stays.
  static std::unique_ptr<vdom::Root> root;
  root = std::make_unique<vdom::Root>(vdom::component(main_window::main_window),
                                      page.sink(BrowserShell::Main), &loop);
  root->scope().provide(ui::app::window::WindowHandle(std::make_shared<PageWindow>()));
  root->scope().provide(main_window::EngineOptions{std::move(link)});
  root->scope().provide(web_remote_capabilities(post));
  page.on_message(BrowserShell::Main, [](std::string line) { root->handle_line(line); });
  root->mount();
  // The runtime outlives main: the page's timers and sockets call back into it.
  emscripten_exit_with_live_runtime();
  return 0;
}
