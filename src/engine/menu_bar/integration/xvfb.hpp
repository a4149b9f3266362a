#pragma once
// An X server of the test's own on a free display (Xvfb picks it and tells us).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/process/process.hpp"

namespace engine::menu_bar::test {

// An Xvfb of our own; it ends with SIGTERM so that it removes its socket and lock file.
class Xvfb {
 public:
  Xvfb() {
    using platform::process::Stream;
    auto c = platform::process::spawn(
        {.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
         .in = Stream::Null,
         .out = Stream::Pipe,
         .err = Stream::Null});
    if (!c) return;
    child_.emplace(std::move(*c));
    std::string number;
    char ch;
    while (::read(child_->out_fd(), &ch, 1) == 1 && ch != '\n') number += ch;
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (!child_) return;
    (void)child_->handle().signal(SIGTERM);
    if (auto e = child_->wait_for(std::chrono::milliseconds(5000)); !e || !*e)
      (void)child_->handle().kill();
    (void)child_->wait();
  }
  const std::string& display() const { return display_; }

 private:
  std::optional<platform::process::Child> child_;
  std::string display_;
};

}  // namespace engine::menu_bar::test
