#pragma once
// The levels of one meter frame read from the plan runtime's records: each word taken so
// that it covers only the time since the frame before, for every record the state names.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/records.hpp"
#include "src/engine/sandbox/rt.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/meters.hpp"

namespace engine {

// Strips and connections in state order (those without a record left out), the limiters
// that are on, with their gain reduction in dB (every reading taken, on or not), the clips
// counted, the automix reduction of each strip in a group that is on, and one level per
// oscillator of the state (0 when the plan has none for it).
void read_levels(plan::Records& records, const proto::MixerState& state, proto::Meters& frame);

// A limiter reading as a gain reduction: -20 log10(max(1 - v, 1e-6)), 0 to 120 dB.
float limiter_db(float v);

// The output meters: while the outputs are watched, one entry per device of the layout that
// has outputs, its peaks taken from the flat record; otherwise nothing is read.
std::vector<proto::DeviceLevels> read_outputs(plan::InputMeters& meters,
                                              const std::vector<plan::HwDevice>& devices,
                                              const proto::MixerState& state);

// The input meters of the watched device: its name and the watched range's peaks, each taken;
// none while nothing is watched or the record is shorter than the range.
std::optional<proto::DeviceLevels> read_inputs(plan::InputMeters& meters,
                                               const std::optional<std::string>& device);

// The largest peak of a frame's output meters; none when it carries no output meters.
std::optional<float> loudest_output(const proto::Meters& frame);

// A member's busy time as a fraction of one chunk: busy × rate / (block × gather × 1e6);
// 0 when the block or the gather is 0.
float chunk_load(std::uint32_t busy_us, std::uint32_t rate, std::uint32_t block,
                 std::uint32_t gather);

// One plug-in host member as the meter tick reads it.
struct LoadMember {
  proto::StripId strip;
  std::uint64_t member = 0;  // the placement's number: a new member starts afresh
  sandbox::SandboxRt* rt = nullptr;
};

// The plug-in loads of a meter frame. A member's first reading after it starts covers its
// start-up, not its work: it is taken and dropped.
class PluginLoads {
 public:
  // `peak` raises the strip's peak busy time (µs). The pairs come sorted by strip.
  proto::StripLevels read(std::span<const LoadMember> members, std::uint32_t rate,
                          const std::function<void(proto::StripId, std::uint32_t)>& peak);

 private:
  std::set<std::uint64_t> started_;  // running members whose first reading was dropped
};

}  // namespace engine
