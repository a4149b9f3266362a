#pragma once
// Layers: named pages of up to 16 fader slots, and the layer step a control can make.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/limits.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct Layer {
  std::string name;  // empty or blank shows the default name
  // Slot i shows a strip or nothing; slots past the end are empty.
  std::vector<std::optional<StripId>> slots;
  bool operator==(const Layer&) const = default;
};
CV_RECORD(Layer, name, slots)
CV_DEFAULTS(Layer)

// The name shown for the layer at `index`: its own, or "Layer <index + 1>" when it is empty
// or only white space. A stored name is shown untrimmed.
std::string layer_name(const Layer& layer, std::size_t index);

namespace layer_to {
struct Layer {
  std::uint16_t index = 0;
  bool operator==(const Layer&) const = default;
};
CV_NEWTYPE(Layer, index)
struct Next {
  bool operator==(const Next&) const = default;
};
CV_UNIT(Next)
struct Prev {
  bool operator==(const Prev&) const = default;
};
CV_UNIT(Prev)
}  // namespace layer_to

struct LayerTo : std::variant<layer_to::Layer, layer_to::Next, layer_to::Prev> {
  using variant::variant;
  bool operator==(const LayerTo&) const = default;
};
CV_VARIANT(LayerTo)

// Where the console view stands: a layer, and in eight-fader mode one of its halves.
struct LayerPos {
  std::uint16_t layer = 0;
  bool second_half = false;  // slots 9 to 16; only in eight-fader mode
  bool operator==(const LayerPos&) const = default;
};

// One layer step. Positions are layers, or halves of layers with `eight_faders`; `layers`
// counts as at least one. Next and Prev move one position, Prev not below the first; Layer
// goes to the first position of that layer; the result stops at the last position, with no
// wrapping. Outside eight-fader mode the half is left as it was.
LayerPos layer_step(const LayerTo& step, LayerPos at, std::size_t layers, bool eight_faders);

using Layers = std::vector<Layer>;

}  // namespace proto

CV_SERDE_EXTERN(proto::Layer)
CV_SERDE_EXTERN(std::vector<proto::Layer>)
CV_SERDE_EXTERN(proto::LayerTo)
