#pragma once
// One index of the mirrored state for every row of the strip lists: console positions and,
// per strip, what its row shows (name, look, mute, recall safety, layers, the labelled routes
// into and out of it, a control strip's members). Built in passes over the strips, the
// layers' first 16 slots and the connections, so a delta costs O(strips + connections)
// however many rows read it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/proto/records/sessions/state.hpp"

namespace ui::layout_screen {

// One strip as its list row shows it.
struct StripInfo {
  std::string name;
  std::optional<std::uint8_t> color;
  std::optional<std::uint8_t> icon;
  bool muted = false;
  std::string layers;        // layers_text
  std::string feeds;         // console strip: its sources; control strip: its members
  std::string destinations;  // console strip only
  bool recall_safe = false;
  bool control = false;
  std::optional<std::uint32_t> template_;
  bool operator==(const StripInfo&) const = default;
};

struct StripIndex {
  std::vector<proto::StripId> order;                         // the console order
  std::unordered_map<proto::StripId, std::size_t> position;  // 1-based, in `order`
  std::unordered_map<proto::StripId, StripInfo> strips;      // every strip of the state
};

using Index = std::shared_ptr<const StripIndex>;

// The index of `state`; none without a state.
Index index_of(const std::optional<proto::MixerState>& state);

// The strip's 1-based console position; none for a strip outside the console order.
std::optional<std::size_t> console_number(const StripIndex& index, proto::StripId id);
const StripInfo* info_of(const StripIndex& index, proto::StripId id);

// A layer's title: its name as stored when it has a non-blank character, else "Layer N".
std::string layer_title(const proto::Layer& layer, std::size_t index);

}  // namespace ui::layout_screen
