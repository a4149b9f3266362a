#pragma once
// A scripted plan for the callback tests: records the blocks it is asked to run, copies its
// inputs to its outputs (scaled), and can miss its deadline or throw in a unit on request.

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/audio/core.hpp"

namespace engine::audio::test {

struct ScriptedPlan {
  int id = 0;
  std::vector<std::vector<float>> ins, outs;
  std::vector<std::uint64_t> blocks;     // frames of every block run
  std::vector<int> adopted_from;         // ids of the plans this one took over
  std::vector<std::uint64_t> levels{0};  // level times reported
  float value = 1.0f;                    // output when there are no inputs
  bool stall_next = false;               // the next block misses its deadline
  std::uint64_t work_ns = 0;             // thread CPU time every block spends
  // The next block is held this long more, its thread asleep (off its CPU) or burning (on it);
  // `held_at` gets the monotonic instant the hold began. With `hold_outside` the hold falls
  // after the plan's block, in the callback's own steps.
  std::uint64_t hold_ns = 0;
  bool hold_burns = false;
  bool hold_outside = false;
  std::uint64_t held_at = 0;
  std::uint32_t panic_next = 0;       // panics counted on the pool in the next block
  std::vector<int>* freed = nullptr;  // gets the id when freed
  // Follower links, when a test gives them: called as the clock side's three steps.
  void* links = nullptr;
  void (*cycle_start)(void*, std::uint64_t frames, std::uint64_t tc) = nullptr;
  void (*pop_links)(void*, std::vector<std::vector<float>>& ins, std::uint64_t frames) = nullptr;
  void (*block_output)(void*, const std::vector<std::vector<float>>& outs, std::uint64_t frames,
                       std::uint64_t tc, float g0, float step, float fade_len) = nullptr;

  ScriptedPlan(int id_, std::size_t n_in, std::size_t n_out)
      : id(id_), ins(n_in, std::vector<float>(1024)), outs(n_out, std::vector<float>(1024)) {}
  ~ScriptedPlan() {
    if (freed) freed->push_back(id);
  }
};

inline void free_scripted(ScriptedPlan* p) {
  delete p;
}

}  // namespace engine::audio::test

namespace engine::audio {
template <>
struct PlanTraits<test::ScriptedPlan> {
  using P = test::ScriptedPlan;
  static auto& ins(P& p) noexcept { return p.ins; }
  static auto& outs(P& p) noexcept { return p.outs; }
  static void adopt(P& next, P& old) noexcept { next.adopted_from.push_back(old.id); }
  static void take_inputs(P&, std::vector<std::vector<float>>&, std::uint64_t) noexcept {}
  static bool process(P& p, pool::Pool* pool, std::uint64_t, std::vector<std::vector<float>>& ins,
                      std::vector<std::vector<float>>& outs, std::uint64_t frames, float) noexcept {
    p.blocks.push_back(frames);
    burn(p.work_ns);
    if (!p.hold_outside) hold(p);
    if (p.stall_next) {
      p.stall_next = false;
      return false;
    }
    if (p.panic_next && pool) {
      pool->shared().panics.fetch_add(p.panic_next);
      p.panic_next = 0;
    }
    for (std::size_t k = 0; k < outs.size(); ++k)
      for (std::uint64_t j = 0; j < frames; ++j) outs[k][j] = k < ins.size() ? ins[k][j] : p.value;
    return true;
  }
  static void cycle_start(P& p, std::uint64_t f, std::uint64_t tc) noexcept {
    if (p.cycle_start) p.cycle_start(p.links, f, tc);
  }
  static void pop_links(P& p, std::vector<std::vector<float>>& ins, std::uint64_t S) noexcept {
    if (p.pop_links) p.pop_links(p.links, ins, S);
  }
  static void block_output(P& p, const std::vector<std::vector<float>>& outs, std::uint64_t S,
                           std::uint64_t tc, float g0, float step, float len) noexcept {
    if (p.hold_outside) hold(p);
    if (p.block_output) p.block_output(p.links, outs, S, tc, g0, step, len);
  }
  static void burn(std::uint64_t ns) noexcept {
    if (ns == 0) return;
    const std::uint64_t c0 = rt::thread_cpu_ns();
    while (rt::thread_cpu_ns() - c0 < ns) {
    }
  }
  static void hold(P& p) noexcept {
    if (p.hold_ns == 0) return;
    p.held_at = rt::MonotonicClock::instance().now_ns();
    if (p.hold_burns)
      burn(p.hold_ns);
    else
      std::this_thread::sleep_for(std::chrono::nanoseconds(p.hold_ns));
    p.hold_ns = 0;
  }
  static const std::vector<std::uint64_t>& level_ns(const P& p) noexcept { return p.levels; }
  static std::uint64_t prepass_ns(const P&) noexcept { return 7000; }
  static std::uint64_t level_reached(const P&) noexcept { return 3; }
};
}  // namespace engine::audio

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace engine::audio::test {

// Collects the default logger's lines while it lives.
class Lines {
 public:
  Lines() : previous_(spdlog::default_logger()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink_));
  }
  ~Lines() { spdlog::set_default_logger(previous_); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  int count(std::string_view text) const { return sink_->count(text); }
  std::string all() const { return sink_->all(); }
  // Blocks until a line holds `text` (true) or `limit` has passed on the wall clock (false):
  // for lines of threads that wait on no clock a test moves.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit) const {
    return sink_->wait_for(text, limit);
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    int count(std::string_view text) {
      std::lock_guard lock(mutex_);
      int n = 0;
      for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
      return n;
    }
    std::string all() {
      std::lock_guard lock(mutex_);
      std::string s;
      for (const auto& l : lines) s += l + "\n";
      return s;
    }
    bool wait_for(std::string_view text, std::chrono::milliseconds limit) {
      std::unique_lock lock(mutex_);
      return logged_.wait_for(lock, limit, [&] {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
      });
    }
    void sink_it_(const spdlog::details::log_msg& m) override {
      lines.emplace_back(std::string(spdlog::level::to_string_view(m.level).data(),
                                     spdlog::level::to_string_view(m.level).size()) +
                         " " + std::string(m.payload.data(), m.payload.size()));
      logged_.notify_all();
    }
    std::condition_variable logged_;
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace engine::audio::test

#include <algorithm>
#include <condition_variable>

#include "platform/audio/clock.hpp"

namespace engine::audio::test {

// A clock that sleepers wait on and the test moves. (A run of the manual scheduler can hang
// when the thread it released sleeps on it again at once: it waits for a sleeper by address.)
class StepClock final : public audio_io::WaitClock {
 public:
  std::uint64_t now_ns() const override {
    std::lock_guard lock(m_);
    return now_;
  }
  void sleep_until(std::uint64_t ns) const override {
    std::unique_lock lock(m_);
    deadlines_.push_back(ns);
    cv_.wait(lock, [&] { return now_ >= ns; });
    deadlines_.erase(std::find(deadlines_.begin(), deadlines_.end(), ns));
  }
  // Sleepers still waiting for a later time (one just released does not count).
  std::size_t sleepers() const {
    std::lock_guard lock(m_);
    std::size_t n = 0;
    for (auto d : deadlines_) n += d > now_ ? 1 : 0;
    return n;
  }
  void advance(std::uint64_t ns) {
    std::lock_guard lock(m_);
    now_ += ns;
    cv_.notify_all();
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::uint64_t now_ = 0;
  mutable std::vector<std::uint64_t> deadlines_;
};

}  // namespace engine::audio::test
