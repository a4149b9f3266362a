/*
 * Creates the state a stream shares with its owner and turns the callbacks' atomic counters into
 * figures for the owner. The readings clear histograms and maxima with atomic exchanges, so each
 * covers the time since the previous one, and callbacks may keep counting meanwhile.
 */
#include "src/engine/audio/shared.hpp"

#include <cmath>

#include "src/engine/plan/plan.hpp"

namespace engine::audio {

const Time& Time::process() {
  // The static is initialised once, even with concurrent first calls, so every caller sees the
  // same epoch.
  static const Time t = [] {
    Time x;
    x.clock = &rt::MonotonicClock::instance();
    x.epoch = x.clock->now_ns();
    return x;
  }();
  return t;
}

std::shared_ptr<Shared> new_shared(std::size_t slots, const Time& time) {
  // The queue frees plans with delete, so a plan handed to it must come from new.
  return std::make_shared<Shared>(slots, time, [](plan::Plan* p) { delete p; });
}

BusyQuantiles take_busy_quantiles(std::array<std::atomic<std::uint32_t>, kBusyBuckets>& busy,
                                  std::atomic<std::uint32_t>& over_half,
                                  std::atomic<std::uint32_t>& over_period) {
  std::array<std::uint64_t, kBusyBuckets> counts{};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kBusyBuckets; ++i) {
    // Exchange reads and clears in one step: a concurrent count falls into this reading or the
    // next and is not lost.
    counts[i] = busy[i].exchange(0, std::memory_order_relaxed);
    total += counts[i];
  }
  const auto quantile = [&](double q) -> std::uint64_t {
    // The rank is at least 1, so an empty histogram never reaches it and yields 0. With 60
    // callbacks in bucket 3 and 40 in bucket 9, the median rank 50 gives 100 µs and the p99 rank
    // 99 gives 250 µs.
    const auto target = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * q)), 1);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBusyBuckets; ++i) {
      sum += counts[i];
      if (sum >= target) return (i + 1) * (kBusyStepNs / 1000);
    }
    return 0;
  };
  BusyQuantiles out;
  out.median_us = quantile(0.5);
  out.p99_us = quantile(0.99);
  out.over_half = over_half.exchange(0, std::memory_order_relaxed);
  out.over_period = over_period.exchange(0, std::memory_order_relaxed);
  return out;
}

std::optional<std::string> pool_report(std::array<std::atomic<std::uint64_t>, kLevelMaxima>& max,
                                       const StallRecord& stall,
                                       const std::function<std::string()>& probe_report) {
  std::string levels;
  for (std::size_t i = 0; i < kLevelMaxima; ++i) {
    if (i) levels += ',';
    // Runs before the probe check so that the maxima are reset even when no report is made;
    // nanoseconds are cut down to whole microseconds.
    levels += std::to_string(max[i].exchange(0, std::memory_order_relaxed) / 1000);
  }
  if (!probe_report) return std::nullopt;
  const auto us = [](const std::atomic<std::uint64_t>& v) {
    return std::to_string(v.load(std::memory_order_relaxed) / 1000);
  };
  // The stall values are loaded but not cleared, so later reports repeat them.
  return "level_max_us=" + levels + " | stalled callback: wall_us=" + us(stall.wall) +
         " cpu_us=" + us(stall.cpu) + " adopt_us=" + us(stall.adoption) +
         " adopted=" + std::to_string(stall.adopted.load(std::memory_order_relaxed)) +
         " before_plan_us=" + us(stall.before_plan) + " prepass_us=" + us(stall.prepass) +
         " level=" + std::to_string(stall.level.load(std::memory_order_relaxed)) + " | " +
         probe_report();
}

}  // namespace engine::audio
