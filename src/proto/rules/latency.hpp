#pragma once
// The latency model: how late the signal reaches every strip and solo bus, how much budget
// every delay group and every output route has left, and the alignment delay each route
// needs. Everything is in samples at the console rate; sums saturate at the 32-bit maximum.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/budget.hpp"
#include "src/proto/records/strip/health.hpp"
#include "src/proto/records/strip/keyed.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/records/strip/tap.hpp"

namespace proto {

// Solo bus b (0 the main bus, 1 to 7 the further ones) takes part in strip-keyed maps as
// the complement of b, at or above kReservedStripIdBase.
inline StripId solo_pseudo_id(std::uint8_t bus) {
  return StripId{~std::uint32_t{bus}};
}

// The clock device's rate while it is open, else 48000.
std::uint32_t console_rate(const MixerState& state);
// rate × ms / 1000, rounded half away from zero, held within 0 … 2^32 − 1 (NaN gives 0).
std::uint32_t ms_to_samples(std::uint32_t rate, double ms);
// A strip's late allowance in samples: none for Off, everything for Auto.
std::uint32_t late_allowance(const Late& late, std::uint32_t rate);

// The host pipeline latency P of a strip's plug-in chain: 0 unless it holds an insert and
// the clock device runs with a block of 1 to 1024 frames.
std::uint32_t host_pipeline(const MixerState& state, const Strip& strip);
// What insert slot `slot` is expected to add once loaded.
std::uint32_t planned_slot_latency(const MixerState& state, const Strip& strip, std::size_t slot);

// The chain latency predicted from the state alone, whole or at a tap point.
std::uint32_t planned_chain(const MixerState& state, const Strip& strip);
std::uint32_t planned_tap_latency(const MixerState& state, const Strip& strip, const Tap& tap);

// The chain latency of the running chains, as `chains` reports them.
std::uint32_t chain_in(const MixerState& state, const ChainList& chains, const Strip& strip);
std::uint32_t tap_latency_in(const MixerState& state, const ChainList& chains, const Strip& strip,
                             const Tap& tap);

// The input latency a hardware source device adds (a follower's, or a link's leeway).
std::uint32_t in_latency(const MixerState& state, std::string_view device);

struct Latency {
  // One more entry than the state has delay groups; entry 0 is the main group. Each is the
  // group's budget in samples and the least budget left over its output routes.
  std::vector<std::pair<std::uint32_t, std::int64_t>> budgets;
  using Arrivals = boost::container::flat_map<StripId, std::uint32_t>;
  using Edges = boost::container::flat_map<ConnId, std::pair<std::size_t, std::int64_t>>;
  // Strips, and taking-part solo buses by their pseudo-ids.
  Arrivals arrival;
  // Routes to hardware outputs: the index into `budgets` and the budget left on the route.
  Edges edges;
  std::int64_t worst = 0;
  // A routing loop was cut, two strips share an id, a route names no strip or two routes
  // to outputs share an id: the figures depend on the order of the walk.
  bool tangled = false;
};

// What a change rewrote: existing strips (their chains and taps may differ), routes added,
// rewritten or removed, and the strips such a route feeds or fed.
struct LatencyChange {
  std::vector<StripId> strips;
  std::vector<ConnId> routes;
  std::vector<StripId> fed;
  // Where a route is in the state after the change, from a caller that keeps an index of it
  // and whose state carries no route id twice: the route's position, none when it is gone.
  // Empty: the state is searched.
  std::function<std::optional<std::size_t>(ConnId)> route_at;
};

// A strip's chain latency: whole with no tap, else at that tap.
using ChainFn = std::function<std::uint32_t(const Strip&, const std::optional<Tap>&)>;

Latency latency_with(const MixerState& state, const ChainFn& chain, bool solo_buses);
// The live flavour, from the running chains the state reports.
Latency latency(const MixerState& state);
Latency latency_with_chains(const MixerState& state, const ChainList& chains);
// The planned flavour the budget decisions use; solo buses arrive at 0.
Latency planned_latency(const MixerState& state);

// The planned latency of `after`, worked out from `before`, the planned latency of the state
// the change was made to, for what the change can reach only. None when that cannot give
// the figures a whole run gives (a tangled state, a loop through the change, strips added
// or removed): the caller then runs planned_latency.
std::optional<Latency> planned_latency_after(const Latency& before, const MixerState& after,
                                             const LatencyChange& change);

// The planned latency of one working state, kept across a run of changes made to it (the
// strip loads of a recall) and followed per change for what the change reaches, so a run of
// n changes costs about n times one change rather than n whole runs. After every follow it
// holds what planned_latency of the state gives; a change it cannot follow (a tangled state,
// a loop through the change, strips added or removed) is worked out whole.
class KeptLatency {
 public:
  // A route to an output that the last follow reached: its budget left and port before the
  // follow, none for a route that was not one then. In route id order.
  struct EdgeWas {
    ConnId id;
    std::optional<std::pair<std::size_t, std::int64_t>> was;
    std::optional<HwPort> port;
  };

  explicit KeptLatency(const MixerState& state);
  KeptLatency(KeptLatency&&) noexcept;
  KeptLatency& operator=(KeptLatency&&) noexcept;
  ~KeptLatency();

  const Latency& latency() const;
  // Follows `change`, made to the state the model was last of (strip and route writes only,
  // as Load::change_since reports them), to `after`; none: the change did more, worked out whole.
  void follow(const MixerState& after, const std::optional<LatencyChange>& change);
  // What the last follow reached.
  const std::vector<EdgeWas>& moved() const;
  // The least budget left, before the last follow, on the routes to an output channel.
  std::optional<std::int64_t> least_before(const HwPort& port) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The delay group index (into Latency::budgets) that an output port belongs to.
std::size_t output_group(const MixerState& state, const HwPort& port);

// The latency of the signal where a route takes it (live chains).
std::uint32_t source_latency(const MixerState& state, const Latency& lat, const Connection& c);
// The alignment delay a route needs; `lat` is the live latency of the same state.
std::uint32_t edge_delay(const MixerState& state, const Latency& lat, const Connection& c);

}  // namespace proto
