/*
 * Gives layers their shown names and works out where a layer step lands. A step turns the position
 * into one flat index over layers or halves, moves it, caps it at the last one and splits it back,
 * so both modes share the arithmetic.
 */
#include "src/proto/records/routing/layer.hpp"

#include <algorithm>

#include "src/proto/records/naming_text.hpp"

namespace proto {

std::string layer_name(const Layer& layer, std::size_t index) {
  if (!text::blank(layer.name)) return layer.name;
  return "Layer " + std::to_string(index + 1);
}

LayerPos layer_step(const LayerTo& step, LayerPos at, std::size_t layers, bool eight_faders) {
  const std::size_t per = eight_faders ? 2 : 1;
  // A layer number is 16 bits; more layers than that can't be stood on.
  const std::size_t count = std::clamp<std::size_t>(layers, 1, 65536) * per;
  // With halves, the second half of layer 1 is 1 * 2 + 1 = 3.
  const std::size_t here = at.layer * per + (eight_faders && at.second_half ? 1 : 0);
  std::size_t to = here;
  if (const auto* l = std::get_if<layer_to::Layer>(&step)) {
    to = static_cast<std::size_t>(l->index) * per;
  } else if (std::holds_alternative<layer_to::Next>(step)) {
    to = here + 1;
  } else if (here > 0) {
    to = here - 1;
  }
  // Also pulls in a stale position: Prev from layer 7 of 3 gives 6, then 2.
  to = std::min(to, count - 1);
  LayerPos out = at;
  out.layer = static_cast<std::uint16_t>(to / per);
  if (eight_faders) out.second_half = to % per == 1;
  return out;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Layer)
CV_SERDE_INSTANTIATE(std::vector<proto::Layer>)
CV_SERDE_INSTANTIATE(proto::LayerTo)
