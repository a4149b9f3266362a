#pragma once
// The flat hardware channel space of a plan: the clock device's inputs first, then those of
// each open follower in follower order, and the same for outputs. The lay-out step turns the
// console state into the lookups, totals, per-output limiter assignments and follower links
// that description and assembly read. Owner task only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/engine/plan/hw_key.hpp"
#include "src/engine/plan/placeholders.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::plan {

inline constexpr std::uint64_t kNone = ~std::uint64_t{0};  // an index that points nowhere

// One device of the layout; `counts` only when the layout holds more than one device.
struct HwDevice {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> counts;  // inputs, outputs
  std::string name;
  std::uint64_t first_input = 0;
  std::uint64_t first_output = 0;
  bool operator==(const HwDevice&) const = default;
};

// Where hardware ports sit in the flat space.
struct HwAt {
  // A single device without counts: the key of its channel 0; its ports sit at their own
  // channel numbers.
  std::optional<std::uint64_t> single;
  std::unordered_map<std::uint64_t, std::uint64_t> inputs;
  std::unordered_map<std::uint64_t, std::uint64_t> outputs;

  // The flat index of a port key, or none when the port is on no laid-out device. The
  // channel is not compared with the device's counts.
  std::optional<std::uint64_t> input(std::uint64_t key) const;
  std::optional<std::uint64_t> output(std::uint64_t key) const;
};

// One entry per flat output.
struct OutputLimit {
  std::uint64_t key = 0;      // 0: no device covers the output
  std::uint64_t group = 0;    // 1 + delay group index; 0 the console limiter
  std::int64_t partner = -1;  // the pair's other channel in the same group, else -1
  std::uint32_t look = 0;     // frames, at most 1023
  bool operator==(const OutputLimit&) const = default;
};

// A follower laid into the plan with its device link.
struct PlanLink {
  std::shared_ptr<secondary::Link> link;
  std::uint64_t first_input = 0;
  std::uint64_t first_output = 0;
  std::uint8_t flag = 0;
};

using SecondaryLinks = std::map<std::string, std::shared_ptr<secondary::Link>>;

// What one lay-out leaves for description and assembly.
struct Layout {
  HwAt hw_at;
  std::uint64_t total_inputs = 0;
  std::uint64_t total_outputs = 0;
  std::vector<OutputLimit> output_limits;
  std::vector<PlanLink> links;
};

// The devices of the layout, clock device first; empty with no clock device selected.
std::vector<HwDevice> hw_layout(const proto::MixerState& state);

// The whole lay-out step.
Layout lay_out(const proto::MixerState& state, const SecondaryLinks& secondary_links);

// The plan rate: the clock device's rate while it is open, else 48000 Hz.
std::uint32_t plan_rate(const proto::MixerState& state);

// The window of watched inputs of a device: first × 2^32 + end (end exclusive), at most 512
// channels; none when the device is not in the layout.
std::optional<std::uint64_t> input_window(const std::vector<HwDevice>& devices,
                                          const proto::MixerState& state, std::string_view device);

}  // namespace engine::plan
