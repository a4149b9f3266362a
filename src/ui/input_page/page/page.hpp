#pragma once
// A strip's Input page: its two input slots, gain row and gain modes, trim, width, polarity,
// stereo width, input delay, late run, solo buses and other inputs; the head of picks above
// it; and the popups it mounts.

#include <optional>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/input_page/page/model.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::input_page {

struct input_pageProps {
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(input_pageProps, (), (strip))
vdom::VNode input_page(const input_pageProps& p);

struct input_headProps {
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(input_headProps, (), (strip))
vdom::VNode input_head(const input_headProps& p);

struct run_late_pickProps {
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(run_late_pickProps, (), (strip))
vdom::VNode run_late_pick(const run_late_pickProps& p);

struct slot_boxProps {
  std::optional<Input> input;
  bool secondary = false;
  bool active = false;
};
BOOST_DESCRIBE_STRUCT(slot_boxProps, (), (input, secondary, active))
vdom::VNode slot_box(const slot_boxProps& p);

struct trim_fieldProps {
  proto::StripId strip;
  float trim_db = 0;
  proto::InputSlot slot = proto::InputSlot::Primary;
};
BOOST_DESCRIBE_STRUCT(trim_fieldProps, (), (strip, trim_db, slot))
vdom::VNode trim_field(const trim_fieldProps& p);

struct delay_fieldProps {
  std::string text;
  std::string number;
  std::string aside;
  proto::InputDelay delay;
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(delay_fieldProps, (), (text, number, aside, delay, strip))
vdom::VNode delay_field(const delay_fieldProps& p);

// The Other Inputs tile's texts: (kinds, count) of the inputs tied to no slot.
std::pair<std::string, std::string> other_texts(const std::vector<Input>& inputs);

// What the page's sections read: its view of the strip and of the gain modes.
struct InputSection {
  const InputView& view;
  rx::Memo<std::optional<GainModeView>> modes;
  connection::Engine engine;
  app::strip::Popups popups;
  proto::StripId id;
};
// The page's sections under the slot boxes, in order (sections.cpp).
vdom::VNode gain_section(const InputSection& s);
vdom::VNode width_section(const InputSection& s);
vdom::VNode delay_section(const InputSection& s);
vdom::VNode solo_section(const InputSection& s);
// None where the strip edits a template.
vdom::VNode other_inputs_section(const InputSection& s);

// The typed delay in the kind of `unit`; none for a text that is no finite number at or
// above zero.
std::optional<proto::InputDelay> typed_delay(std::string_view text, const proto::InputDelay& unit);

}  // namespace ui::input_page
