#pragma once
// The page of one insert slot: the picker for an empty slot, the test delay's form, or a
// plug-in's fault row above its parameter list or its editor area.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/inserts/status.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

struct SlotView {
  proto::Strip strip;
  std::uint32_t rate = 48000;
  std::optional<InsertStatus> status;
  std::optional<proto::LoadResult> load;
  std::string note;
  bool ready = false;
  bool operator==(const SlotView&) const = default;
};
// None without a mirror or without the strip.
std::optional<SlotView> slot_view(const proto::MixerState& state, proto::StripId strip,
                                  std::uint8_t slot);

// A stepper value as a whole number of samples: NaN and negatives 0, fractions cut, capped.
std::uint32_t delay_samples(double v);

struct insert_editorProps {
  proto::StripId strip;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(insert_editorProps, (), (strip, slot))
vdom::VNode insert_editor(const insert_editorProps& p);

}  // namespace ui::edit
