#pragma once
// One performance event: what the devices, the processing plan, the sandbox pool and the
// network threads report to the owner, which counts them in the tally and folds them into the
// sampler. Kinds keep their order: the index of the variant is the event's kind number.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/ids.hpp"

namespace engine::perf {

// The plug-in host processes a report shows: (pid, the strips placed on it) each.
using ProcessList = std::vector<std::pair<std::uint32_t, std::vector<proto::StripId>>>;

// One timing report of a device thread: its callback durations and per-core loads.
struct BlockReport {
  std::vector<std::uint8_t> cores;  // percent per core
  std::uint32_t over_period = 0;
  std::uint32_t over_machine = 0;  // of those, the blocks a stall of the machine held up
  std::uint32_t late_wakes = 0;
  std::uint32_t p50_us = 0;
  std::uint32_t p99_us = 0;
  std::uint32_t max_us = 0;
  std::uint32_t block = 0;
  std::uint32_t rate = 0;
  std::uint8_t workers = 0;
  bool forking = false;
  bool operator==(const BlockReport&) const = default;
};

// The ten cumulative totals of a network endpoint, in this order.
enum NetTotal : std::size_t {
  kConcealed,
  kLate,
  kDup,
  kRestarts,
  kRejoins,
  kPtpSteps,
  kPtpOutliers,
  kRestamps,
  kTxLate,
  kTxErrors,
  kNetTotals
};

namespace ev {

struct Block : BlockReport {};
struct DeviceTiming {
  std::uint32_t over_period = 0;
  std::uint32_t late_wakes = 0;
  std::uint32_t max_us = 0;
};
struct Reopened {
  std::string device;
};
struct UnitPanics {
  std::uint32_t count = 0;
};
struct PoolStall {};
struct Overloads {
  std::string device;
  std::uint64_t count = 0;
};
struct Underruns {
  std::string device;
  std::uint64_t count = 0;
};
struct DeviceTotals {
  std::string device;
  std::uint32_t slips = 0;
  std::uint32_t underruns = 0;
};
struct Lost {
  std::string device;
};
struct Back {
  std::string device;
};
struct NetTotals {
  std::string endpoint;
  std::array<std::uint64_t, kNetTotals> totals{};
  std::uint64_t leader = 0;  // the clock leader's identity; 0 none
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  float ppm = 0;
  std::uint8_t clock_state = 0;  // 0 none, 1 locked, 2 holdover
};
struct NetStalls {
  std::string endpoint;
  std::uint32_t count = 0;
};
struct Missed {
  std::string endpoint;
  std::uint64_t total = 0;
};
struct NetTimes {
  std::string endpoint;
  std::optional<std::int64_t> margin_min_us;
  std::uint64_t gap_max_us = 0;
  std::uint64_t pace_late_us = 0;
  std::uint64_t pace_busy_us = 0;
};
// Trouble kinds: 0 late chunks, 1 crashed, 2 hung, 3 and above restarted.
struct StripTrouble {
  std::uint32_t kind = 0;
  std::uint32_t count = 0;
  proto::StripId strip;
};
struct BlockOther : BlockReport {};

}  // namespace ev

using Event =
    std::variant<ev::Block, ev::DeviceTiming, ev::Reopened, ev::UnitPanics, ev::PoolStall,
                 ev::Overloads, ev::Underruns, ev::DeviceTotals, ev::Lost, ev::Back, ev::NetTotals,
                 ev::NetStalls, ev::Missed, ev::NetTimes, ev::StripTrouble, ev::BlockOther>;

static_assert(std::variant_size_v<Event> == 16);

}  // namespace engine::perf
