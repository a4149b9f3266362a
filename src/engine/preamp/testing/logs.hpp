// The preamp tests' log: every line the default logger writes while it lives, as text.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace engine::preamp::testing {

class Logs {
 public:
  Logs() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    sink->set_pattern("%v");
    old_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  }
  ~Logs() { spdlog::set_default_logger(old_); }
  std::string text() {
    std::lock_guard lock(mutex_);
    spdlog::default_logger()->flush();
    return text_.str();
  }
  // The text so far, then an empty log.
  std::string take() {
    std::lock_guard lock(mutex_);
    auto t = text_.str();
    text_.str("");
    return t;
  }
  int count(const std::string& part) {
    int n = 0;
    const auto t = text();
    for (auto at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
    return n;
  }
  // For lines other threads write: waits up to 5 s for the part to appear.
  bool wait_for(const std::string& part) {
    for (int i = 0; i < 500; ++i) {
      if (count(part) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::ostringstream text_;
  std::shared_ptr<spdlog::logger> old_;
};

}  // namespace engine::preamp::testing
