#pragma once
// Load windows: the stretch after the audio device comes back while plug-in chains start,
// when audio may glitch without anything being wrong. `Loads` opens and closes a window;
// `LoadWatch` keeps the last seconds of glitch totals so a window can be compared with the
// moment just before it. Owner thread only; instants are monotonic nanoseconds.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "src/proto/records/devices/counters.hpp"

namespace engine::perf {

using Ns = std::uint64_t;
inline constexpr Ns kSecond = 1'000'000'000;

// The eight glitch totals, in this order.
struct Kinds {
  std::uint64_t over_period = 0;
  std::uint64_t overloads = 0;
  std::uint64_t underruns = 0;
  std::uint64_t slips = 0;
  std::uint64_t late_chunks = 0;
  std::uint64_t concealed = 0;
  std::uint64_t net_late = 0;
  std::uint64_t filed_quietly = 0;
  bool operator==(const Kinds&) const = default;
};

// The totals of a counters record: device sums over every row, network ones over endpoints;
// the quietly filed count is the events counted inside load windows.
Kinds kinds_of(const proto::Counters& c);
// Each figure of `a` minus `b`, at least 0.
Kinds minus(const Kinds& a, const Kinds& b);
// "over_period={} overloads={} … filed_quietly={}".
std::string describe(const Kinds& k);

struct Closed {
  Ns open = 0;
  Ns muted = 0;
  Ns held = 0;
  std::string_view label;
  bool capped = false;
};

struct Step {
  std::uint8_t state = 0;  // 0 idle, 1 a window open, 2 muted
  std::optional<Closed> closed;
};

class Loads {
 public:
  static constexpr Ns kQuiet = 30 * kSecond;
  static constexpr Ns kCap = 30 * kSecond;
  static constexpr Ns kCalm = 2 * kSecond;

  // `muted`: the audio device is not running; `held`: the plug-in chains are not all running.
  Step step(bool muted, bool held, Ns now);
  // A request that loads the processor opens a window under its own label (a static text):
  // a new one from now, or the open one's settle and change moments restarted. Held time
  // counts again; a muted state stays muted.
  void open(std::string_view label, Ns now);
  std::uint8_t state() const { return state_; }
  bool open() const { return start_.has_value(); }

 private:
  std::optional<Ns> start_;
  Ns settle_ = 0;
  Ns change_ = 0;
  Ns muted_ = 0;
  Ns held_ = 0;
  std::string_view label_ = "unmuted";
  std::optional<Ns> quiet_until_;
  std::optional<Ns> last_;
  bool was_muted_ = false;
  bool held_ignored_ = false;
  bool settled_ = false;
  std::uint8_t state_ = 0;
};

class LoadWatch {
 public:
  static constexpr Ns kBefore = 2 * kSecond;
  static constexpr Ns kKeep = 3 * kSecond;

  // The totals of the oldest snapshot at most 2 s old (one stamped later than now counts as
  // 0 s old), else `current`.
  Kinds before(Ns now, const Kinds& current) const;
  // Appends a snapshot and drops those older than 3 s.
  void record(Ns now, const Kinds& totals);

  Loads loads;
  std::optional<Kinds> baseline;  // the open window's totals just before it opened
  const std::deque<std::pair<Ns, Kinds>>& ring() const { return ring_; }

 private:
  std::deque<std::pair<Ns, Kinds>> ring_;
};

}  // namespace engine::perf
