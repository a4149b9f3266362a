#pragma once
// The delay group whose budget bounds a strip's plug-in chain: the tightest budget among
// the outputs its signal reaches, and the host pipeline latency of its chain.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto {

// The budget in samples a route reaches and the delay group it belongs to: k for the k-th
// of the state's `groups`, 0 for the console-wide budget.
struct Reach {
  std::uint32_t samples = 0;
  std::uint32_t group = 0;
  bool operator==(const Reach&) const = default;
};

// Answers for many strips of one state: the routes leaving each strip are indexed once, and
// every strip's downstream search is remembered. Refers to the state, which must outlive it
// and stay unchanged; one thread at a time.
class StripGroups {
 public:
  explicit StripGroups(const MixerState& state);

  // The delay group bounding the strip's chain; 0 when none binds it.
  std::uint32_t group(StripId strip) const;

  // The tightest budget the route reaches, the strips of `path` cut off as loops; none
  // when it reaches no output, or only through a strip that runs late on its own.
  std::optional<Reach> reach(const Connection& route, std::unordered_set<StripId>& path) const;

 private:
  struct Frame;
  std::optional<Reach> hw_reach(const HwPort& port) const;
  std::span<const Connection* const> leaving(StripId strip) const;

  using Outputs = std::unordered_map<std::string, std::unordered_map<std::uint16_t, std::uint32_t>>;

  const MixerState* state_;
  std::uint32_t rate_;
  std::unordered_map<StripId, const Strip*> strips_;
  // The routes leaving each strip, laid out flat: the routes of the strip with place i in
  // `leaving_at_` are routes_[starts_[i]] up to routes_[starts_[i + 1]].
  std::unordered_map<StripId, std::uint32_t> leaving_at_;
  std::vector<std::uint32_t> starts_;
  std::vector<const Connection*> routes_;
  mutable std::unordered_map<StripId, std::optional<Reach>> memo_;
  mutable std::optional<Outputs> outputs_;  // first delay group of each output, when asked
};

StripGroups strip_groups(const MixerState& state);

// One strip's answer, with a StripGroups of its own.
std::uint32_t strip_group(const MixerState& state, StripId strip);

// The host pipeline latency of the strip's plug-in chain in samples: the engine's report
// once there is one, else the planned value; 0 when there is none.
std::uint32_t running_host(const MixerState& state, const Strip& strip);

}  // namespace proto
