#pragma once
// The touch backend tests' view of what reaches the UI: each device and frame as a text line,
// in order, waited for on the reader rather than on time.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/touch_hid/linux.hpp"

namespace touch_hid::testing {

// What reaches the UI, as text lines, in order; waits on the reader rather than on time.
class Seen {
 public:
  linux::Events events() {
    auto sink = std::make_shared<Sink>([this](Item i) {
      if (auto* code = std::get_if<std::int32_t>(&i)) return add(fmt::format("error {}", *code));
      std::string line = "frame";
      for (auto& c : std::get<frames::Frame>(i).contacts) line += fmt::format(" {}{}", c.id, c.down ? "" : "^");
      add(line);
    });
    return [this, sink](Event e) {
      if (auto* d = std::get_if<Device>(&e)) add(fmt::format("device {} {:x}:{:x}", d->name, d->vendor, d->product));
      return (*sink)(std::move(e));
    };
  }
  // The next line; "" when none came within a minute (a hung reader, not a slow one).
  std::string next() {
    std::unique_lock g(m_);
    if (!cv_.wait_for(g, std::chrono::minutes(1), [&] { return !lines_.empty(); })) return "";
    auto l = lines_.front();
    lines_.pop_front();
    return l;
  }

 private:
  void add(std::string l) {
    std::lock_guard g(m_);
    lines_.push_back(std::move(l));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
};

}  // namespace touch_hid::testing
