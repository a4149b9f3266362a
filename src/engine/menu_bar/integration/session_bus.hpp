#pragma once
// A D-Bus session bus of the test's own: the status-bar menu's libraries need one, and a test
// run (a CI job, a sanitizer run) has none of its own.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/process/process.hpp"

namespace engine::menu_bar::test {

// dbus-daemon --session listening on a socket in `dir`; ends with the object.
class SessionBus {
 public:
  explicit SessionBus(const std::string& dir) {
    using platform::process::Stream;
    auto c = platform::process::spawn(
        {.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                  "--address=unix:path=" + dir + "/session-bus"},
         .in = Stream::Null,
         .out = Stream::Pipe,
         .err = Stream::Null});
    if (!c) return;
    child_.emplace(std::move(*c));
    // The address comes once the daemon listens; nothing (end of file) when it could not.
    std::string line;
    char ch;
    while (::read(child_->out_fd(), &ch, 1) == 1 && ch != '\n') line += ch;
    address_ = line;
  }
  ~SessionBus() {
    if (!child_) return;
    (void)child_->handle().signal(SIGTERM);
    if (auto e = child_->wait_for(std::chrono::milliseconds(5000)); !e || !*e)
      (void)child_->handle().kill();
    (void)child_->wait();
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  // DBUS_SESSION_BUS_ADDRESS's value; empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  std::optional<platform::process::Child> child_;
  std::string address_;
};

}  // namespace engine::menu_bar::test
