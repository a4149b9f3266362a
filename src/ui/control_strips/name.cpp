// The control strip's name, sent on every keystroke, and its VCA and Mute Group switches.
#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::control_strips {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// The props carry just the id; the name itself is read here from the keyed mirror, so the text
// follows a rename without going through the props.
VNode name_field(const name_fieldProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.id;
  // The strip's own name: another strip's move leaves it asleep.
  auto source = use_memo([keyed = engine.keyed, id] {
    // An id the mirror doesn't hold gives an empty name instead of reading through a null strip.
    const proto::Strip* strip = keyed->strip(id);
    return strip ? strip->name : std::string();
  });
  const auto live = console::use_live_text(source);
  return el("div")
      .cls("cv-pick-field")
      .child(el("span").cls("cv-tile-caption").child(text("Name")))
      .child(component(shared_ui::components::text_input::text_input,
                       shared_ui::components::text_input::text_inputProps{
                           .value = live.text.get(),
                           .onchange =
                               [engine, live, id](std::string typed) {
                                 // The assignment copies the typed text, so it is still whole for
                                 // the move below; the edit has to come first.
                                 const bool sent = app::console::edit_strip(
                                     engine, id, [&](proto::Strip& s) { s.name = typed; });
                                 // The live text learns whether the edit went out, and so which
                                 // echoes to expect while typing runs ahead of the mirror.
                                 live.typed(std::move(typed), sent);
                               },
                           .placeholder = "Name",
                           .follow = true}));
}

// The buttons show the group from the props, while a click edits the strip through edit_strip. The
// two flags are independent: both, one or neither can be on.
VNode control_switches(const control_switchesProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.id;
  // Takes a pointer to the flag, so one handler serves both buttons.
  const auto flip = [engine, id](bool proto::Group::*flag) {
    return [engine, id, flag](const Event&) {
      (void)app::console::edit_strip(engine, id, [flag](proto::Strip& s) {
        // Negates the flag of the strip being edited, not the one drawn, so two quick clicks on a
        // lit Mute Group give off, then on. A strip without a group is left as it is.
        if (s.group) (*s.group).*flag = !((*s.group).*flag);
      });
    };
  };
  return fragment(
      {component(default_button,
                 default_buttonProps{.toggled = p.group.fader,
                                     .text = "VCA",
                                     .hint = "Its fader offsets its members' faders",
                                     .fill = true,
                                     .onclick = flip(&proto::Group::fader)}),
       component(default_button, default_buttonProps{.toggled = p.group.mute,
                                                     .text = "Mute Group",
                                                     .hint = "Its Mute mutes its members",
                                                     .fill = true,
                                                     .onclick = flip(&proto::Group::mute)})});
}

}  // namespace ui::control_strips
