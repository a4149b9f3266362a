#pragma once
// The lines the default logger writes while this lives, for the touch tests.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace touch_hid::testing {

class Logs {
 public:
  Logs() : old_(spdlog::default_logger()), sink_(std::make_shared<Lines>()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("touch-test", sink_));
  }
  ~Logs() { spdlog::set_default_logger(old_); }
  std::vector<std::string> lines() {
    std::lock_guard g(sink_->m);
    return sink_->lines;
  }

 private:
  struct Lines : spdlog::sinks::base_sink<std::mutex> {
    std::mutex m;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard g(m);
      lines.emplace_back(msg.payload.begin(), msg.payload.end());
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> old_;
  std::shared_ptr<Lines> sink_;
};

}  // namespace touch_hid::testing
