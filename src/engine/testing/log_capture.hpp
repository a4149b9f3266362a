#pragma once
// The engine's log lines of one test: the default logger, which the engine's log falls back
// to in tests, writes into a ring while this lives. Lines other threads write are waited for
// (`wait_logged`, `wait_count`); a line that must be absent is looked for only after a later
// line of the same thread was waited for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace engine::test {

class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("test", spdlog::sinks_init_list{sink_, written_}));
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

  // Waits until `n` lines hold `text`; on failure the message names it with the last lines.
  ::testing::AssertionResult wait_count(std::string_view text, int n,
                                        std::chrono::milliseconds within = kWait) const {
    if (wait_until([&] { return count(text) >= n; }, within)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << count(text) << " of " << n << " lines with \"" << text << "\" after "
           << within.count() << " ms; the last lines:\n"
           << tail();
  }
  ::testing::AssertionResult wait_logged(std::string_view text,
                                         std::chrono::milliseconds within = kWait) const {
    return wait_count(text, 1, within);
  }
  // Waits until `ok` holds, asking it again after each line written.
  template <class Ok>
  bool wait_until(Ok ok, std::chrono::milliseconds within = kWait) const {
    const auto until = std::chrono::steady_clock::now() + within;
    std::unique_lock lock(written_->mutex);
    for (;;) {
      const std::uint64_t seen = written_->lines;
      lock.unlock();
      if (ok()) return true;
      lock.lock();
      if (!written_->changed.wait_until(lock, until, [&] { return written_->lines != seen; }))
        break;
    }
    lock.unlock();
    return ok();
  }
  // The last lines, for a failure's message.
  std::string tail(std::size_t lines = 30) const {
    std::string out;
    for (const auto& line : sink_->last_formatted(lines)) out += line;
    return out;
  }

  // Bounds a wait for a line, not how long it may take: only a failure waits this long.
  static constexpr std::chrono::milliseconds kWait{20000};

 private:
  // Stands after the ring on the logger: wakes the waits once a line is in the ring.
  struct Written final : spdlog::sinks::base_sink<spdlog::details::null_mutex> {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t lines = 0;
    void sink_it_(const spdlog::details::log_msg&) override {
      {
        std::lock_guard lock(mutex);
        ++lines;
      }
      changed.notify_all();
    }
    void flush_() override {}
  };

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000);
  std::shared_ptr<Written> written_ = std::make_shared<Written>();
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace engine::test
