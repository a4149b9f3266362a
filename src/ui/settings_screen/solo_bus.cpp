/*
 * Shows the boxes of one solo bus and turns each edit into a command. Bus 0 is the state's `solo`,
 * and bus n from 1 up is `solo_buses[n - 1]`. Edits of name, mode, tap and followed strip pass
 * through edit_bus, which sends the list of buses as a whole; removal has its own command. The
 * follow picker is open for the bus whose number the shared FollowPick holds, so one bus at a time
 * can have it.
 */
#include "src/ui/settings_screen/solo_bus.hpp"

#include <functional>

#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/settings_screen/general_parts.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;

// Returns true when a picker was open. The test is whether a number is there, not its value, so
// bus 0 counts as open too.
bool close_follow_picker(const FollowPick& pick) {
  if (!pick.bus.peek()) return false;
  pick.bus.set(std::nullopt);
  return true;
}

// The first member with the id gives the name. "Silence" is returned both when nothing is followed
// and when the id is in none of the groups.
std::string follow_text(const std::optional<proto::StripId>& follow,
                        const std::vector<edit::ChoiceGroup>& groups) {
  if (follow)
    for (const auto& [caption, members] : groups)
      for (const auto& m : members)
        if (std::get<0>(m) == *follow) return std::get<1>(m);
  return "Silence";
}

namespace {

// Copies the mirror's buses, changes bus `number` when it exists, sends the whole list;
// false when nothing was sent.
bool edit_bus(const connection::Engine& engine, std::uint8_t number,
              const std::function<void(proto::SoloBus&)>& change) {
  const auto& state = engine.state.peek();
  if (!state) return false;
  // `solo` goes in first, so `number` is the index as it stands: 2 is solo_buses[1]. The change is
  // made to this copy; the mirror is not touched here.
  std::vector<proto::SoloBus> buses{state->solo};
  buses.insert(buses.end(), state->solo_buses.begin(), state->solo_buses.end());
  if (number < buses.size()) change(buses[number]);
  return engine.send_with(proto::cmd::SetSoloBuses{std::move(buses)}, true);
}

}  // namespace

// GCC 12's false -Wmaybe-uninitialized: the picked value std::function hands these lambdas
// is a whole string; it takes the moved copy's own buffer for unset.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
VNode solo_bus_boxes(const solo_bus_boxesProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& follow_pick = use_context<FollowPick>();
  // Copied out of the props, since the handlers below outlive this call.
  const std::uint8_t number = p.number;
  // The name comes from the mirror and not from p.bus; it is empty without a state or when the bus
  // is gone. Bus 0 must be taken first: 0 - 1u would wrap to a huge index, fail the size test and
  // give an empty name.
  auto name = use_memo([keyed = engine.keyed, number]() -> std::string {
    const auto* s = keyed->rest();
    if (!s) return {};
    if (number == 0) return s->solo.name;
    return number - 1u < s->solo_buses.size() ? s->solo_buses[number - 1u].name : std::string();
  });
  const auto live = console::use_live_text(name);
  // Counted from one: bus 0 is "Solo 1". It serves as the field's placeholder and, for a bus
  // without a name, in the picker's title.
  const std::string default_name = "Solo " + std::to_string(number + 1u);

  // Holds the picker's place while it is closed, so the grid is the fragment's second child either
  // way.
  VNode picker = placeholder();
  if (follow_pick.bus.get() == number) {
    picker = component(edit::channel_picker,
                       edit::channel_pickerProps{
                           .title = (p.bus.name.empty() ? default_name : p.bus.name) + " follows",
                           .empty = {"Silence", "Nothing to follow"},
                           .groups = p.follow_groups,
                           .current = p.bus.follow,
                           .onpick =
                               [engine, follow_pick, number,
                                current = p.bus.follow](std::optional<proto::StripId> id) {
                                 // Closing comes before the comparison, so picking the strip
                                 // already followed still closes the picker but sends nothing. An
                                 // empty `id` clears the follow.
                                 close_follow_picker(follow_pick);
                                 if (id == current) return;
                                 (void)edit_bus(engine, number,
                                                [&](proto::SoloBus& b) { b.follow = id; });
                               },
                           .onclose = [follow_pick] { close_follow_picker(follow_pick); }});
  }

  auto grid = el("div").cls("cv-device-grid");
  grid.child(el("div")
                 .cls("cv-pick-field")
                 .child(el("span").cls("cv-tile-caption").child(text("Name")))
                 .child(component(shared_ui::components::text_input::text_input,
                                  shared_ui::components::text_input::text_inputProps{
                                      .value = live.text.get(),
                                      .onchange =
                                          [engine, number, live](std::string typed) {
                                            // The text is copied into the bus here and moved away
                                            // only in the next statement; the other way round, an
                                            // empty name could go out.
                                            const bool sent = edit_bus(
                                                engine, number,
                                                [&](proto::SoloBus& b) { b.name = typed; });
                                            live.typed(std::move(typed), sent);
                                          },
                                      .placeholder = default_name})));
  grid.child(
      component(app::texts::device_pick,
                app::texts::device_pickProps{
                    .caption = "Listen",
                    .hint = "PFL listens before the fader and mute, AFL after them; a change "
                            "crossfades this bus's solos",
                    .value = p.bus.mode == proto::SoloMode::Afl ? "afl" : "pfl",
                    .options = {{"pfl", "PFL"}, {"afl", "AFL"}},
                    .on_pick = [engine, number](std::string v) {
                      // Of the two options, "pfl" is the one tested for; the other means AFL.
                      const auto mode = v == "pfl" ? proto::SoloMode::Pfl : proto::SoloMode::Afl;
                      (void)edit_bus(engine, number, [&](proto::SoloBus& b) { b.mode = mode; });
                    }}));
  // A tap other than Input is shown as "After inserts"; picking that option writes PreFader.
  const bool input_tap = std::holds_alternative<proto::tap::Input>(p.bus.pfl_tap);
  grid.child(
      component(app::texts::device_pick,
                app::texts::device_pickProps{
                    .caption = "PFL Tap",
                    .hint = "Where PFL listens (AFL listens after the fader)",
                    .value = input_tap ? "input" : "pre",
                    .options = {{"pre", "After inserts"}, {"input", "Before inserts"}},
                    .on_pick = [engine, number](std::string v) {
                      const proto::Tap tap = v == "input" ? proto::Tap{proto::tap::Input{}}
                                                          : proto::Tap{proto::tap::PreFader{}};
                      (void)edit_bus(engine, number, [&](proto::SoloBus& b) { b.pfl_tap = tap; });
                    }}));
  // The click just stores this bus's number; the picker appears with the render that follows, and
  // replaces one open for another bus.
  grid.child(el("div")
                 .cls("cv-pick-field cv-opens")
                 .attr("title", "The strip this bus follows")
                 .attr("data-press", "true")
                 .on("click", [follow_pick, number](const Event&) { follow_pick.bus.set(number); })
                 .child(el("span").cls("cv-tile-caption").child(text("Follows")))
                 .child(el("span")
                            .cls("cv-pick-value")
                            .child(text(follow_text(p.bus.follow, p.follow_groups)))));
  // Bus 0 gets no remove button, as it is the state's own `solo` and not an entry of the list.
  if (number >= 1)
    grid.child(remove_button(engine, alerts, p.connected, "Remove this solo bus?",
                             "The strips it feeds lose that input.",
                             proto::cmd::RemoveSoloBus{number}));
  return fragment({std::move(picker), std::move(grid)});
}
#pragma GCC diagnostic pop

}  // namespace ui::settings_screen
