#pragma once
// The steps of `describe`, in the order it takes them: the scene (late strips, the latency
// model and the budget warning), automix groups, strip and solo bus nodes, version pruning,
// then connection, solo bus and recorder edges. Only the description files include this.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/records.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace engine::plan::describing {

using proto::MixerState;
using proto::StripId;

inline constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

inline std::uint32_t sat_add(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, kU32Max));
}

std::size_t pos_in(const Order& order, Stage s);

inline std::uint8_t usable_buses(const MixerState& state) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(state.solo_buses.size(), 7));
}

// What every step reads. Making it takes steps 1 to 3: late strips (the rest works on a copy
// without their chain reports), the latency model and the budget warning.
struct Scene {
  Scene(Records& records, const MixerState& live);
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  bool is_late(StripId id) const { return std::find(late.begin(), late.end(), id) != late.end(); }
  std::uint32_t arrival(StripId id) const {
    const auto it = lat.arrival.find(id);
    return it == lat.arrival.end() ? 0 : it->second;
  }

  Records& records;
  const std::uint32_t rate;
  const std::vector<StripId> late;
  const std::optional<MixerState> copy;
  const MixerState& state;  // the copy, or the live state when no strip plays late
  const proto::Latency lat;
  const std::vector<HwDevice> devices;
  const proto::StripSet fed;         // strips fed by a solo bus
  const std::uint8_t buses;          // solo buses past the first
  std::vector<std::uint8_t> in_use;  // solo buses in use, ascending; set with their nodes
};

// 4. Automix groups.
void automix_groups(const Scene& scene);
// 5. Strip nodes.
void strip_nodes(const Scene& scene, Desc& desc);
// 6. Solo bus nodes.
void solo_nodes(Scene& scene, Desc& desc);
// 7. Version pruning.
void prune_versions(const Scene& scene);
// 8, 9. Connection edges.
void connection_edges(const Scene& scene, Desc& desc);
// 10. Per solo bus in use: solo sends, listen edges, the follow edge.
void solo_edges(const Scene& scene, Desc& desc);
// 11. Recorder edges.
void recorder_edges(const Scene& scene, Desc& desc);

}  // namespace engine::plan::describing
