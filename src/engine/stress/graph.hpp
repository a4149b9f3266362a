#pragma once
// The developer role `--bench-graph`: how long the real-time plan takes per block on
// synthetic consoles of growing size, with no audio device and no plug-ins, alone or with a
// pool of workers. Logs per-level timings and one summary line per run, then the table.

#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "src/proto/records/sessions/state.hpp"

namespace engine::stress {

// The timed length of each run: `--seconds` (3 when absent or not a number), at most an
// hour, since every run keeps one time per block of it.
inline constexpr std::uint64_t kMaxSeconds = 3600;
std::uint64_t graph_seconds(std::span<const std::string> args);

// The console the role times for `inputs` input strips at `block` frames, with the counts
// and sections the arguments give (the defaults otherwise), ready for `plan::Rt::sync`.
tl::expected<proto::MixerState, std::string> graph_console(std::uint64_t inputs,
                                                           std::uint32_t block,
                                                           std::span<const std::string> args);

// Every run the arguments ask for; the summary lines in run order, or the build failure.
tl::expected<std::vector<std::string>, std::string> graph_runs(std::span<const std::string> args);

// The role: 0 after the summary, 1 after a build failure.
int bench_graph(std::span<const std::string> args);

// "16,x,,+32" → 16, 32; absent → `fallback`; given with nothing usable → empty.
std::vector<std::uint64_t> list_of(std::span<const std::string> args, std::string_view flag,
                                   std::vector<std::uint64_t> fallback);

}  // namespace engine::stress
