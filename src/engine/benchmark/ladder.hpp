#pragma once
// The benchmark's judgement of a measured step and its ladder: k climbs by doubling (then to
// 512, or a lower top that a test asks), falls by halving while nothing passed, and bisects in
// steps of 8 between the highest pass and the lowest failure until the highest count that holds
// has also passed a longer confirming run. Pure: the driver feeds it statistics and acts on the
// rung it returns.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/reports/bench_result.hpp"
#include "src/proto/records/reports/bench_spec.hpp"
#include "src/proto/records/reports/bench_stats.hpp"

namespace engine::benchmark {

namespace rung {
struct Measure {
  std::uint16_t k = 0;
  bool operator==(const Measure&) const = default;
};
struct Confirm {
  std::uint16_t k = 0;
  bool operator==(const Confirm&) const = default;
};
struct Held {
  std::uint16_t k = 0;
  bool capped = false;
  proto::BenchLimit limit;
  bool operator==(const Held&) const = default;
};
struct NoneHeld {
  proto::BenchLimit limit;
  bool operator==(const NoneHeld&) const = default;
};
}  // namespace rung
using Rung = std::variant<rung::Measure, rung::Confirm, rung::Held, rung::NoneHeld>;

// The k the progress shows: that of a Measure or Confirm rung, else 0.
std::uint16_t rung_k(const Rung& r);
bool finished(const Rung& r);

struct Pass {
  bool operator==(const Pass&) const = default;
};
struct Unsure {
  bool operator==(const Unsure&) const = default;
};
using Verdict = std::variant<Pass, Unsure, proto::BenchLimit>;

// The verdict of the step so far; none while it waits for more block reports, when
// `stalled` says whether none came for over 25 s (the run stops).
struct Judged {
  std::optional<Verdict> verdict;
  bool stalled = false;
};
Judged judge(const proto::BenchStats& stats, bool device_open, std::uint32_t reports, bool confirm,
             proto::BenchMode mode, bool stalled_25s);

std::string verdict_name(const Verdict& v);

// The highest count a ladder measures.
inline constexpr std::uint16_t kLadderTop = 512;

struct Ladder {
  Ladder() = default;
  // Climbs no higher than `top` (on the grid of 8, 8 to 512), from 128 or the top below it: a
  // hold there is capped.
  explicit Ladder(std::uint16_t top);

  Rung rung = rung::Measure{128};
  std::uint16_t top = kLadderTop;
  std::optional<std::uint16_t> best;
  std::optional<std::pair<std::uint16_t, proto::BenchLimit>> lowest_fail;
  std::vector<std::pair<std::uint16_t, std::int16_t>> passed;
  std::int16_t spare_raise = 0;
  std::uint8_t confirm_fails = 0;
  std::optional<std::uint16_t> unsure_k;
  std::vector<proto::BenchStep> ladder;

  // After a verdict on the current Measure or Confirm rung: records the step and moves the
  // rung. A first Unsure keeps the rung (measure again).
  void after(const Verdict& v, const proto::BenchStats& stats);

  // The measured part of the result of a finished ladder, on `base` (the fixed part).
  proto::BenchResult result(proto::BenchResult base) const;
};

// The closing notice of a ladder's result.
std::string done_notice(const proto::BenchResult& r);

}  // namespace engine::benchmark
