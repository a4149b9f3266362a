// The main window's root served by HttpShell for the browser tests, with no engine
// answering (a transport that refuses). Prints "URL <address>", then "reveal", "exit <code>"
// and "event ..." lines as they happen. Standard input: "close" asks to close the window,
// "notice <text>" adds a warning notice, "type [id, text, key, shift, after]" (a JSON list of
// texts; shift "1", after "blur" for the blur statement) and "cancel <id>" are the on-screen
// keyboard's field commands, "ping" answers "pong"; end of input stops it.
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/real_loop.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/rx/log.hpp"
#include "src/ui/shell/http/http_shell.hpp"

namespace {

using namespace ui;

std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard g(out_mutex);
  std::cout << line << std::endl;
}

struct HostWindow final : main_window::Window {
  std::function<bool()> close_handler;
  void reveal() override { say("reveal"); }
  void close_request() override {
    if (close_handler) close_handler();
  }
  void set_close_handler(std::function<bool()> h) override { close_handler = std::move(h); }
  void set_menu_handler(std::function<void(const std::string&)>) override {}
  bool recovering() const override { return false; }
};

}  // namespace

int main() {
  char home[] = "/tmp/cv-browser-home-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  rx::bind_ui_thread();
  connection::testing::RealLoop loop;
  task::set_loop(&loop);
  rx::set_log_sink([](rx::Level, std::string_view t) { say("log " + std::string(t)); });
  std::unique_ptr<vdom::Root> root;
  auto shell = shell::HttpShell::start(
      shell::HttpShellOptions{.resources = CV_UI_RESOURCES_DIR,
                              .page = CV_UI_PAGE_DIR,
                              .head = main_window::head()},
      [&loop, &root](std::string line) {
        loop.post([&root, line = std::move(line)] {
          if (root) root->handle_line(line);
        });
      });
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  auto window = std::make_shared<HostWindow>();
  std::optional<main_window::RootValues> values;
  bool quit = false;
  root = std::make_unique<vdom::Root>(vdom::component(main_window::main_window), (*shell)->sink(),
                                      &loop);
  root->scope().provide(main_window::WindowHandle(window));
  root->scope().provide(main_window::Quit{[&](int code) {
    say("exit " + std::to_string(code));
    quit = true;
  }});
  connection::LinkOptions o;
  o.transport = std::make_shared<connection::testing::FakeTransport>();
  o.spawn = [] {};
  o.own_mtime = 1;
  root->scope().provide(main_window::EngineOptions{o});
  root->scope().provide(main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
  root->mount();
  say("URL " + (*shell)->url());

  std::atomic<bool> done{false};
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      loop.post([&, line] {
        if (line == "close") window->close_request();
        if (line.rfind("notice ", 0) == 0 && values) values->notices.offer(notices::kWarning, line.substr(7));
        if (line.rfind("type ", 0) == 0) {
          auto a = serde::from_json<std::vector<std::string>>(line.substr(5));
          if (a && a->size() == 5)
            overlay::write_and_press((*a)[0], (*a)[1], (*a)[2], (*a)[3] == "1",
                                     (*a)[4] == "blur" ? std::string(overlay::kBlur) : (*a)[4]);
        }
        if (line.rfind("cancel ", 0) == 0) overlay::cancel_field(line.substr(7));
        if (line == "ping") say("pong");
      });
    }
    done = true;
    loop.post([] {});
  });
  loop.run_until([&] { return done.load() || quit; }, std::chrono::hours(1));
  root.reset();
  (*shell)->stop();
  input.join();  // the test ends our input once it has read what it wanted
  task::set_loop(nullptr);
  std::filesystem::remove_all(home);
  return 0;
}
