#pragma once
// The engine's log lines of one test: the default logger, which the engine's log falls back
// to in tests, writes into a ring while this lives.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace engine::test {

class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink_));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool logged(std::string_view text) const {
    for (const auto& line : sink_->last_formatted())
      if (line.find(text) != std::string_view::npos) return true;
    return false;
  }
  // How many lines hold `text`.
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& line : sink_->last_formatted()) n += line.find(text) != std::string::npos;
    return n;
  }
  // The lines that hold `text`, oldest first.
  std::vector<std::string> with(std::string_view text) const {
    std::vector<std::string> out;
    for (const auto& line : sink_->last_formatted())
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  // Every message so far, oldest first.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& m : sink_->last_raw()) out.emplace_back(m.payload.data(), m.payload.size());
    return out;
  }
  // A line whose message is exactly `text`.
  bool logged_exactly(std::string_view text) const {
    for (const auto& m : sink_->last_raw())
      if (std::string_view(m.payload.data(), m.payload.size()) == text) return true;
    return false;
  }
  // How many lines at `level` hold `text`.
  std::size_t count_at(spdlog::level::level_enum level, std::string_view text) const {
    std::size_t n = 0;
    for (const auto& m : sink_->last_raw())
      n += m.level == level && std::string_view(m.payload.data(), m.payload.size()).find(text) !=
                                   std::string_view::npos;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000);
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace engine::test
