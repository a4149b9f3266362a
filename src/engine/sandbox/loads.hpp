#pragma once
// The pool's load watch: each running chain's late chunks, wake and busy figures and measured
// cost over its windows, the notices that suggest a plugin block, and the meter tick's load
// peaks. Owner task only.

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/engine/sandbox/pool_core.hpp"

namespace engine::sandbox {

class Loads {
 public:
  explicit Loads(PoolCore& core) : core_(core) {}

  // The tick's step: every placed chain's figures taken and folded into its watch.
  void watch_all(const proto::MixerState& state);
  void forget(proto::StripId strip) { watch_.erase(strip); }
  // The layout pass: watches of strips without inserts go.
  template <class Wants>
  void prune(Wants&& wants) {
    std::erase_if(watch_, [&](const auto& e) { return !wants(e.first); });
  }
  const LoadWatch* load_watch(proto::StripId strip) const;

  void raise_load_peak(proto::StripId strip, std::uint32_t busy_us) {
    auto& peak = load_peaks_[strip];
    peak = std::max(peak, busy_us);
  }
  std::uint32_t take_load_peak(proto::StripId strip) {
    const auto it = load_peaks_.find(strip);
    return it == load_peaks_.end() ? 0 : std::exchange(it->second, 0);
  }
  const std::unordered_map<proto::StripId, std::uint32_t>& load_peaks() const {
    return load_peaks_;
  }

 private:
  void watch(const proto::MixerState& state, Sandbox& sb, proto::StripId strip,
             const std::map<std::uint64_t, std::vector<proto::StripId>>& by_process);

  PoolCore& core_;
  std::unordered_map<proto::StripId, LoadWatch> watch_;
  std::unordered_map<proto::StripId, std::uint32_t> load_peaks_;
};

}  // namespace engine::sandbox
