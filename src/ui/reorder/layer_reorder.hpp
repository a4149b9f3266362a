#pragma once
// The layers as a drag list, the last layer on top: a row dragged to a new place sends one
// MoveLayer, and the settings' current layer and slots follow the moved layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/proto/records/routing/layer.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::reorder {

// One drag; positions count display rows from the top.
struct Drag {
  std::size_t from = 0;
  double start_y = 0;
  std::size_t to = 0;
  std::int32_t pointer_id = 0;
  bool moving = false;
  bool operator==(const Drag&) const = default;
};

// The mirror's layers, read without subscribing; none without a state.
std::optional<std::vector<proto::Layer>> layers_now(const connection::Engine& engine);

// A layer's index once the layer at `s` was moved to `d`, and back.
std::uint16_t after_move(std::uint16_t x, std::uint16_t s, std::uint16_t d);
std::uint16_t before_move(std::uint16_t x, std::uint16_t s, std::uint16_t d);

// Where a drag from row `from` lands after `dy` pixels, with rows `pitch` apart and `n` rows:
// the nearest row, halves away from zero, clamped to the rows.
std::size_t landing(std::size_t from, double dy, double pitch, std::size_t n);

vdom::VNode layer_reorder();

}  // namespace ui::reorder
