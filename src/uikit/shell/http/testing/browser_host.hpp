#pragma once
// For the browser test hosts: a program that serves a root through HttpShell on its UI loop,
// prints its lines whole from any thread, and takes commands on standard input.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <tl/expected.hpp>

#include "src/ui/connection/real_loop.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/http/http_shell.hpp"
#include "src/uikit/vdom/root.hpp"

namespace ui::shell::testing {

// One line to standard output, never interleaved with another thread's.
inline void say(const std::string& line) {
  static std::mutex m;
  std::lock_guard g(m);
  std::cout << line << std::endl;
}

// A fresh folder set as this process's HOME; removed with the object.
class TempHome {
 public:
  explicit TempHome(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return !dir_.empty(); }

 private:
  std::filesystem::path dir_;
};

// Starts the shell; the page's lines reach the root on `loop` while `root` holds one.
inline tl::expected<std::unique_ptr<HttpShell>, std::string> start_shell(
    connection::testing::RealLoop& loop, std::unique_ptr<vdom::Root>& root, std::string head) {
  return HttpShell::start(
      HttpShellOptions{
          .resources = CV_UI_RESOURCES_DIR, .page = CV_UI_PAGE_DIR, .head = std::move(head)},
      [&loop, &root](std::string line) {
        loop.post([&root, line = std::move(line)] {
          if (root) root->handle_line(line);
        });
      });
}

// This thread's UI loop with the log printed as "log <text>", and the shell serving `root`.
// Torn down in order: the root, the shell, then the loop.
class BrowserHost {
 public:
  BrowserHost() {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    rx::set_log_sink([](rx::Level, std::string_view t) { say("log " + std::string(t)); });
  }
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;
  ~BrowserHost() {
    root.reset();
    if (shell) shell->stop();
    task::set_loop(nullptr);
  }

  // False, with the reason on standard error, when the shell cannot start.
  bool serve(std::string head) {
    auto s = start_shell(loop, root, std::move(head));
    if (!s) {
      std::cerr << s.error() << "\n";
      return false;
    }
    shell = std::move(*s);
    return true;
  }

  // Prints "URL <address>", then hands each line of standard input to `command` on the loop
  // ("ping" answers "pong" first) until the input ends, `stop` holds or `limit` passes.
  void run(const std::function<void(const std::string&)>& command,
           const std::function<bool()>& stop = {},
           std::chrono::hours limit = std::chrono::hours(1)) {
    say("URL " + shell->url());
    std::atomic<bool> done{false};
    std::thread input([&] {
      std::string line;
      while (std::getline(std::cin, line))
        loop.post([&command, line] {
          if (line == "ping") say("pong");
          command(line);
        });
      done = true;
      loop.post([] {});
    });
    loop.run_until([&] { return done.load() || (stop && stop()); }, limit);
    root.reset();
    shell->stop();
    input.join();  // the test ends our input once it has read what it wanted
  }

  connection::testing::RealLoop loop;
  std::unique_ptr<vdom::Root> root;
  std::unique_ptr<HttpShell> shell;
};

}  // namespace ui::shell::testing
