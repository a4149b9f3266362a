#pragma once
// Moving and placing runs of strips between console slots while the swap mode is on: the
// slot keys (a locked slot has one key on every layer), the changes a tap makes, and the hit
// target each column carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {

// The slot itself when it is locked, else layer × 16 + slot.
std::size_t slot_key(const std::vector<std::uint8_t>& locked, app::console::Place place);

// The keys of the run of `count` places from (layer, slot), in run order.
std::vector<std::size_t> swapped_slots(const proto::MixerState& state, std::size_t count,
                                       std::uint16_t layer, std::uint8_t slot);

struct SlotChange {
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
  std::optional<proto::StripId> strip;
  bool operator==(const SlotChange&) const = default;
};

struct SwapPlan {
  std::vector<SlotChange> changes;        // in the order they are sent
  std::vector<app::console::Place> done;  // the places that show the done mark
  bool operator==(const SwapPlan&) const = default;
};

// One entry per position (layer × 16 + slot) of every layer: that slot's content.
app::console::Slots arrangement(const proto::MixerState& state);
// The arrangement once the run of `count` from `source` went to `target`, the strips that
// stood there taking the places it left, in order.
app::console::Slots moved(const proto::MixerState& state, app::console::Place source,
                          app::console::Place target, std::size_t count);

// What a tap on `target` changes: in place mode the run's strips are put there as well; in
// move mode the run goes there and what stood there fills the places it left.
SwapPlan plan_swap(const proto::MixerState& state, app::console::Place source,
                   app::console::Place target, std::size_t count, bool place);

// The content of a place: empty where the layer or its slot list ends.
std::optional<proto::StripId> slot_content(const proto::MixerState& state,
                                           app::console::Place place);

struct swap_hitProps {
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(swap_hitProps, (), (layer, slot))
// Nothing without a swap in progress, or while a spill fills the page (the mode waits for a
// layer: the spill's places are not the layer's).
vdom::VNode swap_hit(const swap_hitProps& p);

}  // namespace ui::console
