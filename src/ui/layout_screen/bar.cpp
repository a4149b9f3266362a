// The strips page's side bar: the picked strip's name, the range, the patch and edit
// actions on the picks, Delete, the mutes and deletes of the strips on no layer, the Show
// pick and Add.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/count_text.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// Shown as the hint of all four patch buttons while `control` is set, when they are disabled too.
constexpr const char* kNoAudio = "A control strip has no audio to patch";
// A sentence ending with its own full stop; `kLoose` stops before its object instead, and the
// caller adds "it." or "them.".
constexpr const char* kGone = "gone, with settings, plugins, patches and send strips.";
constexpr const char* kLoose = "members stay as they are, no longer offset or muted by";

// Gives an empty name when there is no state yet or the strip is gone, so callers need no check of
// their own.
std::string strip_name(const std::optional<proto::MixerState>& s, proto::StripId id) {
  if (!s) return {};
  const auto* strip = proto::find_strip(s->strips, id);
  return strip ? strip->name : std::string();
}

// The delete question's text for n picks, c of them control strips.
std::string delete_content(const std::vector<std::string>& names, std::size_t c) {
  // A lone control strip reads "Its members stay as they are, no longer offset or muted by it."
  // For several picks the all-control case is tested before `c > 0`; the other way round, a choice
  // of control strips only would also be told that its strips take their plugins and patches with
  // them. `c` may not exceed the number of names.
  const auto n = names.size();
  if (n == 1)
    return c == 1 ? fmt::format("Its {} it.", kLoose)
                  : fmt::format("The strip itself is {}", kGone);
  const auto list = name_list(names);
  if (c == n) return fmt::format("{}: their {} them.", list, kLoose);
  if (c > 0)
    return fmt::format("{}: the strips themselves are {} The control strips' {} them.", list, kGone,
                       kLoose);
  return fmt::format("{}: the strips themselves are {}", list, kGone);
}

// Every button of the bar goes through here, so that each one fills its cell; props left out keep
// their defaults.
VNode button(default_buttonProps p) {
  p.fill = true;
  return component(default_button, std::move(p));
}

}  // namespace

// Draws the whole bar from the picks and the shared stores. The handlers hold copies of the
// signals and of the picks, not `p`, which is only a reference to this render's props. Nothing is
// deleted or muted for unused strips without a question first, and what the answer does is checked
// against the state at that later moment.
VNode strips_bar(const strips_barProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& copy = use_context<app::stores::CopyMode>();
  const auto& modes = use_context<app::stores::LayoutModes>();
  const auto& reordering = use_context<app::stores::Reordering>();
  const auto& popups = use_context<app::strip::Popups>();
  const auto& picks = p.picks;
  const bool none = picks.empty();
  const bool single = picks.size() == 1;
  const bool control = p.control;
  const auto routes_inputs = p.routes_inputs;
  const auto unused = p.unused;
  // Read through a memo: a delta that leaves it alone does not render the bar.
  const bool mute_all = p.muted_outputs.get();
  // Each entry is a strip's id, name and muted flag; only those not muted yet count for the Mute
  // button.
  const auto& idle = unused.get();
  const auto unmuted = static_cast<std::size_t>(
      std::count_if(idle.begin(), idle.end(), [](const auto& e) { return !std::get<2>(e); }));

  auto bar = el("div").cls("cv-device-grid cv-strips-bar");
  // The key is the strip's id, so picking another strip builds a new name box instead of handing
  // the old one, with whatever it holds, a different strip.
  if (single)
    bar.child(component(strip_name_box, strip_name_boxProps{picks.front()})
                  .with_key(std::to_string(picks.front().value)));
  else
    bar.child(placeholder());
  auto range_signal = use_signal<Range>(Range{});
  // The range box takes a signal, so the ends of the picks are copied into one: picks 3, 4 and 7
  // give the pair 3 and 7. It is compared through peek() and written only on a change, so that
  // drawing the bar neither subscribes it to this signal nor sets it anew each time.
  const Range range_now = none ? Range{} : Range{std::pair{picks.front(), picks.back()}};
  if (range_signal.peek() != range_now) range_signal.set(range_now);
  // The name box and the range box trade places with a placeholder, so the bar has the same number
  // of cells for no pick, one or several. With no pick the range box is still drawn, on an empty
  // range.
  bar.child(single ? placeholder()
                   : component(range_box, range_boxProps{range_signal, picks.size()}));
  // Each press, on or off, also drops the copy source and ends reordering, so ranging never runs
  // alongside either of them.
  bar.child(
      button({.toggled = modes.ranging.get(),
              .text = "Range",
              .hint = "Tap the first strip, press this, tap the last (or Shift+click the last)",
              .disabled = none,
              .onclick = [copy, modes, reordering](const Event&) {
                modes.ranging.set(!modes.ranging.peek());
                copy.source.set(std::nullopt);
                reordering.on.set(false);
              }}));
  // One button per input slot. The press hands the popup only the slot; the strips to patch are
  // not part of the target.
  for (const auto slot : {proto::InputSlot::Primary, proto::InputSlot::Secondary}) {
    const bool primary = slot == proto::InputSlot::Primary;
    bar.child(button(
        {.text = primary ? "Primary" : "Secondary",
         .hint = control ? kNoAudio
                         : fmt::format("Patch the selected strips' {} inputs, one channel each",
                                       primary ? "Primary" : "Secondary"),
         .disabled = none || control,
         .onclick = [popups, slot](const Event&) {
           popups.target.set(app::strip::Target{app::strip::target::Slot{slot}});
         }}));
  }
  for (const bool inputs : {true, false})
    bar.child(button({.text = inputs ? "Input Patch" : "Output Patch",
                      .hint = control  ? kNoAudio
                              : inputs ? "Which strips feed this one"
                                       : "Which strips this one feeds",
                      .disabled = !single || control,
                      .onclick = [popups, routes_inputs, inputs](const Event&) {
                        // The direction is set before the popup is raised, so it never opens
                        // showing the other side.
                        routes_inputs.set(inputs);
                        popups.routes.set(true);
                      }}));
  // `one` is filled only for a single pick, because front() of an empty list is undefined and the
  // capture is evaluated on every render, even while the button is disabled.
  bar.child(button({.text = "Edit",
                    .hint = single ? "" : "Pick one strip to edit",
                    .disabled = !single,
                    .onclick = [settings, one = single ? std::optional{picks.front()}
                                                       : std::nullopt](const Event&) {
                      if (one) settings.edit(*one, settings::section::Strip{});
                    }}));
  // The names are read when Delete is pressed, not when the bar is drawn, and are kept beside the
  // ids for the check after the question is answered.
  bar.child(button({.text = "Delete",
                    .disabled = none,
                    .onclick = [engine, alerts, modes, picks, c = p.control_picks](const Event&) {
                      std::vector<std::pair<proto::StripId, std::string>> kept;
                      std::vector<std::string> names;
                      for (const auto id : picks) {
                        kept.emplace_back(id, strip_name(engine.state.peek(), id));
                        names.push_back(kept.back().second);
                      }
                      const auto title = picks.size() == 1
                                             ? fmt::format("Delete {}?", names.front())
                                             : fmt::format("Delete {} strips?", picks.size());
                      alert::ask(alerts, title, delete_content(names, c), "Delete",
                                 [engine, modes, kept] {
                                   // The range goes first, since its ends may be among the strips
                                   // about to be removed. The strips then pass through still_named
                                   // with the names noted at the press.
                                   modes.range.set(std::nullopt);
                                   for (const auto id : still_named(engine.state, kept))
                                     (void)engine.send_with(proto::cmd::RemoveStrip{id}, true);
                                 });
                    }}));
  bar.child(el("div").cls("cv-strips-bar-room"));
  // The command states the wanted value rather than "toggle": drawn as off, the button sends true,
  // and pressing it twice before the bar is redrawn sends true twice instead of undoing itself.
  bar.child(el("div").cls("cv-mute").child(button(
      {.toggled = mute_all,
       .text = "Mute All Outputs",
       .hint =
           "Every output fades to silence; the recorder still records. Again to bring them back",
       .onclick = [engine, mute_all](const Event&) {
         (void)engine.send_with(proto::cmd::SetMuteAll{!mute_all}, true);
       }})));
  // With five strips on no layer, two of them muted, this reads "Mute 3 Unused"; with none left to
  // mute the number is dropped and the button is disabled.
  bar.child(button(
      {.text = unmuted ? fmt::format("Mute {} Unused", unmuted) : std::string("Mute Unused"),
       .hint = "Mutes every strip on no layer (asks first)",
       .disabled = unmuted == 0,
       .onclick = [engine, alerts, unused](const Event&) {
         // The list is read afresh at the press, so the question names the strips as they are now
         // and leaves out those already muted.
         std::vector<std::pair<proto::StripId, std::string>> kept;
         std::vector<std::string> names;
         for (const auto& [id, name, muted] : unused.peek())
           if (!muted) {
             kept.emplace_back(id, name);
             names.push_back(name);
           }
         alert::ask(
             alerts, "Mute " + shared_ui::count_text(kept.size(), "strip") + " on no layer?",
             fmt::format("{}. Anything they feed goes quiet too.", name_list(names)), "Mute",
             [engine, unused, kept] {
               // The question may have stood open for a while, so the list is read again: a strip
               // since put on a layer, deleted or renamed no longer matches by both id and name
               // and is left alone.
               const auto now = unused.peek();
               // Each command fills only the mute and leaves the other two values empty. A strip
               // muted in the meantime still matches and is simply sent the same mute again.
               for (const auto& [id, name] : kept)
                 if (std::any_of(now.begin(), now.end(), [&, id = id, name = name](const auto& e) {
                       return std::get<0>(e) == id && std::get<1>(e) == name;
                     }))
                   (void)engine.send_with(
                       proto::cmd::SetLevels{id, std::nullopt, true, std::nullopt}, true);
             });
       }}));
  // Counts every strip on no layer, muted or not, so its number can be higher than the one on the
  // Mute button.
  bar.child(button(
      {.text = idle.empty() ? std::string("Delete Unused")
                            : fmt::format("Delete {} Unused", idle.size()),
       .hint = "Deletes every strip on no layer (asks first)",
       .disabled = idle.empty(),
       .onclick = [engine, alerts, modes, unused](const Event&) {
         // A copy of the whole list, taken at the press, so that later changes to the signal do
         // not alter what was asked about.
         const auto kept = unused.peek();
         std::vector<std::string> names;
         for (const auto& e : kept) names.push_back(std::get<1>(e));
         alert::ask(
             alerts, "Delete " + shared_ui::count_text(kept.size(), "strip") + " on no layer?",
             fmt::format(
                 "{}: the strips themselves are gone, with settings, plugins, patches and send "
                 "strips. Anything they feed goes quiet.",
                 name_list(names)),
             "Delete", [engine, modes, unused, kept] {
               // The range is dropped before any strip goes, as with Delete, and even if none of
               // them still matches.
               modes.range.set(std::nullopt);
               const auto now = unused.peek();
               // Only id and name have to match; the muted flag is not compared, so a strip muted
               // while the question stood open is still deleted.
               for (const auto& [id, name, muted] : kept)
                 if (std::any_of(now.begin(), now.end(), [&, id = id, name = name](const auto& e) {
                       return std::get<0>(e) == id && std::get<1>(e) == name;
                     }))
                   (void)engine.send_with(proto::cmd::RemoveStrip{id}, true);
             });
       }}));
  // The button's text is the current choice from the props; pressing it only raises `showing` and
  // changes no choice here.
  bar.child(el("div")
                .cls("cv-session-name cv-pick cv-span-2")
                .attr("style", "--cv-caption: 'Show'")
                .child(el("div")
                           .cls("popup-button-container")
                           .child(component(default_button,
                                            default_buttonProps{.text = p.show,
                                                                .onclick = [modes](const Event&) {
                                                                  modes.showing.set(true);
                                                                }}))));
  bar.child(button({.text = "+ Add",
                    .hint = "New strips, mono, stereo or from a template, on no layer",
                    .onclick = [modes](const Event&) { modes.adding.set(true); }}));
  return bar;
}

}  // namespace ui::layout_screen
