#pragma once
// The steps the latency model's files share (latency.cpp: the figures of one strip and one
// route; latency_run.cpp: a model run over the whole state; latency_kept.cpp: the latency kept
// current across edits). For those files only.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "src/proto/rules/latency.hpp"

namespace proto::latency_steps {

inline constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

inline std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  return a > kMax - b ? kMax : a + b;
}

// The first load result of each (strip, slot), so a model run looks each up once.
class PluginIndex {
 public:
  explicit PluginIndex(const MixerState& state) {
    for (const auto& p : state.plugins) {
      const auto* ok = std::get_if<load_result::Ok>(&p.result);
      map_.emplace(key(p.strip, p.slot), ok ? ok->info.latency : 0);
    }
  }
  std::uint32_t get(StripId strip, std::size_t slot) const {
    if (slot > 255) return 0;
    const auto it = map_.find(key(strip, static_cast<std::uint8_t>(slot)));
    return it == map_.end() ? 0 : it->second;
  }

 private:
  static std::uint64_t key(StripId strip, std::uint8_t slot) {
    return (std::uint64_t{strip.value} << 8) | slot;
  }
  std::unordered_map<std::uint64_t, std::uint32_t> map_;
};

// A follower's output latency; none for the clock device or a device without a report.
std::uint32_t out_latency(const MixerState& state, std::string_view device);
std::uint32_t look_ahead(const MixerState& state, std::size_t group, std::uint32_t rate);
std::optional<Tap> send_tap(const Send& send);

// A strip's planned chain and the latency at a tap of it, the whole chain being `chain`.
std::uint32_t planned_chain_ix(const MixerState& state, const Strip& strip, const PluginIndex* ix);
std::uint32_t planned_tap_from(const MixerState& state, const Strip& strip, const Tap& tap,
                               std::uint32_t chain, const PluginIndex* ix);
// The same from the chains the running hosts report.
std::uint32_t chain_in_ix(const MixerState& state, const ChainList& chains, const Strip& strip,
                          const PluginIndex* ix);
std::uint32_t tap_in_from(const MixerState& state, const ChainList& chains, const Strip& strip,
                          const Tap& tap, std::uint32_t chain);

}  // namespace proto::latency_steps
