#pragma once
// Servers of the test's own that tell where they listen on their first output line: an X
// server on a free display (Xvfb picks it) and a D-Bus session bus (the status-bar menu's
// libraries need one, and a test run such as a CI job or a sanitizer run has none).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.hpp"

namespace engine::menu_bar::test {

// A server started with `argv` whose first line on standard output says it is ready; it ends
// with SIGTERM so that it removes its socket and lock files.
class TellingServer {
 public:
  explicit TellingServer(std::vector<std::string> argv) {
    using platform::process::Stream;
    auto c = platform::process::spawn(
        {.argv = std::move(argv), .in = Stream::Null, .out = Stream::Pipe, .err = Stream::Null});
    if (!c) return;
    child_.emplace(std::move(*c));
    char ch;
    while (::read(child_->out_fd(), &ch, 1) == 1 && ch != '\n') line_ += ch;
  }
  ~TellingServer() {
    if (!child_) return;
    (void)child_->handle().signal(SIGTERM);
    if (auto e = child_->wait_for(std::chrono::milliseconds(5000)); !e || !*e)
      (void)child_->handle().kill();
    (void)child_->wait();
  }
  TellingServer(const TellingServer&) = delete;
  TellingServer& operator=(const TellingServer&) = delete;
  // The first line; empty when the server did not start.
  const std::string& line() const { return line_; }

 private:
  std::optional<platform::process::Child> child_;
  std::string line_;
};

// An Xvfb of our own.
class Xvfb {
 public:
  Xvfb()
      : server_({"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}) {
    if (!server_.line().empty()) display_ = ":" + server_.line();
  }
  const std::string& display() const { return display_; }

 private:
  TellingServer server_;
  std::string display_;
};

// dbus-daemon --session listening on a socket in `dir`.
class SessionBus {
 public:
  explicit SessionBus(const std::string& dir)
      : server_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                 "--address=unix:path=" + dir + "/session-bus"}) {}
  // DBUS_SESSION_BUS_ADDRESS's value; empty when the daemon did not start.
  const std::string& address() const { return server_.line(); }

 private:
  TellingServer server_;
};

}  // namespace engine::menu_bar::test
