/*
 * Decides whether a measurement may start, and describes the rig it ran on for the result. The
 * refusal is a chain of checks that ends at the first reason found. The result is built from the
 * mixer state, the runner's record of the run and facts the caller collected; nothing here changes
 * any of them.
 */
#include "src/engine/benchmark/checks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/proto/check/check_device.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace engine::benchmark {

// An empty answer means the run may start. The order decides which reason is shown when several
// hold, and the rules from proto come first.
std::optional<std::string> bench_refusal(const proto::MixerState& state,
                                         const proto::BenchSpec& spec, const StartBlocks& blocks) {
  if (auto r = proto::bench_refusal(state, spec)) return r;
  if (blocks.load_pending || blocks.plugins_loading)
    return "a session or the plugins are still loading";
  if (blocks.one_core) return "the engine is on one core after two stalls: restart it first";
  if (std::any_of(state.strips.begin(), state.strips.end(),
                  [](const proto::Strip& s) { return s.edits.has_value(); }))
    return "a template is open for editing: close it first";
  if (state.thermal == proto::Thermal::Serious || state.thermal == proto::Thermal::Critical)
    return "the computer is too hot to measure";
  return std::nullopt;
}

// Fields not assigned here keep the defaults of a fresh BenchResult.
proto::BenchResult rig_result(const Runner& r, const proto::MixerState& state,
                              const RigFacts& facts, std::uint64_t unix_now) {
  proto::BenchResult res;
  // Without an acting master the device's name takes the place of an id; with no device either, it
  // stays empty.
  std::string id = state.acting_master ? *state.acting_master
                   : state.device      ? state.device->name
                                       : std::string();
  // Stays as the id when neither the main device nor a secondary matches it.
  std::string clock = id;
  if (state.device && state.device->id == id) {
    clock = state.device->name;
  } else {
    for (const auto& f : state.secondaries)
      if (f.device.id == id) {
        clock = f.device.name;
        break;
      }
  }
  const proto::AoipConfig* net = proto::endpoint(state.endpoints, id);
  // The endpoint may be filed under the device's name instead of its id, so both are tried.
  if (!net) net = proto::endpoint(state.endpoints, clock);
  res.clock = clock;
  res.network_clock = net != nullptr;
  if (net) {
    if (net->receive_ms)
      res.receive_ms = *net->receive_ms;
    else if (net->format == proto::AoipFormat::Native)
      res.receive_ms = 0.5f;
    else {
      // 48000 samples per second give 1.0 + 0.5 = 1.5 ms, 96000 also 1.5 ms, and 192000 give 1.0
      // ms. The max guards the division against a rate of 0.
      const float rate = static_cast<float>(std::max<std::uint32_t>(net->rate, 1));
      res.receive_ms = (net->rate <= 48000 ? 48000.0f : 96000.0f) / rate + 0.5f;
    }
  }
  std::size_t workers = state.engine_threads ? *state.engine_threads : facts.auto_workers;
  // Only the automatic count gives up a worker when the clock is a network endpoint: 4 become 3,
  // and 0 stays 0 instead of wrapping. A count set by hand is kept.
  if (!state.engine_threads && net) workers = workers > 0 ? workers - 1 : 0;
  // Limited before narrowing, since 300 would otherwise become 44.
  res.workers = static_cast<std::uint8_t>(std::min<std::size_t>(workers, 255));
  res.build = fmt::format("0.1.0 ({})", facts.exe_mtime);
  res.machine = r.machine;
  res.p_cores = static_cast<std::uint8_t>(std::min<std::uint64_t>(facts.p_cores, 255));
  // Whole seconds, rounded down: 2.9 s give 2. A `now` that is not past the start gives 0, where
  // the unsigned subtraction could wrap.
  res.secs = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      (facts.now > r.run_since ? facts.now - r.run_since : 0) / 1'000'000'000, UINT32_MAX));
  res.at = unix_now;
  // Rate and block are filled in only while the device is open.
  if (const auto* open = std::get_if<proto::device_state::Open>(&state.device_state)) {
    res.rate = open->rate;
    res.block = open->block;
  }
  res.followers = proto::beside_clock(state);
  res.spec = r.spec;
  res.thermal = {r.thermal_at_start, state.thermal};
  res.limit = proto::bench_limit::Engine{};
  return res;
}

}  // namespace engine::benchmark
