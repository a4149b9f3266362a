#pragma once
// The pool's chain reports and upstream latency switches: a member's `Running` adopted at
// once, or held while the strips downstream whose arrival moves get a duplicate on their other
// feed; the duplicates asked, failed or timed out; everything adopted together. Owner task only.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/engine/sandbox/pool_core.hpp"

namespace engine::sandbox {

class Switches {
 public:
  explicit Switches(PoolCore& core) : core_(core) {}

  void running(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
               const shm::from_host::Running& report);
  void refeed_failed(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                     const std::string& why);
  // The tick's first step: duplicates that take too long, and a switch held too long.
  void time_out(const proto::MixerState& state);
  // Holds and duplicates of strips or members gone go; what is left may switch now.
  void prune(const proto::MixerState& state);
  // Nothing held, nothing duplicated (every host dropped).
  void clear();
  // The member's chain is held for a switch.
  bool holds(proto::StripId strip, std::uint64_t member) const;
  // A newer chain of the held member is on its way: the held one is not adopted.
  void supersede(proto::StripId strip, std::uint64_t member);

  bool all_chains_running(const proto::MixerState& state) const;
  proto::ChainList chains() const;
  const std::unordered_map<proto::StripId, Held>& holding() const { return holding_; }
  const std::unordered_map<proto::StripId, Refeed>& refeeds() const { return refeeds_; }
  std::optional<Instant> hold_since() const { return hold_since_; }

 private:
  void adopt(proto::StripId strip, const Held& report);
  std::vector<proto::StripId> moved_arrivals(
      const proto::MixerState& state,
      const std::optional<std::pair<proto::StripId, Held>>& one) const;
  bool ask_refeeds(const std::vector<proto::Strip>& strips, const std::vector<proto::StripId>& ids);
  bool refeed_lost(proto::StripId strip, const std::string& reason);
  void tell_lost(const std::vector<proto::Strip>& strips, const std::vector<proto::StripId>& lost,
                 const std::string& reason);
  void try_switch(const proto::MixerState& state);
  void switch_now();

  PoolCore& core_;
  std::unordered_map<proto::StripId, Held> holding_;
  std::unordered_map<proto::StripId, Refeed> refeeds_;
  std::optional<Instant> hold_since_;
};

}  // namespace engine::sandbox
