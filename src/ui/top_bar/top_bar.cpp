/*
 * Draws the bar as three groups, fed by memos over the engine's mirror and by the stores that the
 * multi-step modes share. A mode shows its panel while its store holds a flag or a pick, and the
 * panel's closing button clears that same value, which takes the panel down. Picks of strips pass
 * through memos that look the strip up in the mirror, so a panel needs both the pick and a strip
 * that still exists. The number of panels up decides the bar's class, and so how much of the row
 * they take. Clicks act by sending engine commands, by setting the stores' signals, or by changing
 * a setting and asking for a save.
 */
#include "src/ui/top_bar/top_bar.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/popup_button/popup_button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/records/routing/layer.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/save_as.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/app/strip/strip_parts.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/notices/notifications.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/top_bar/top_clock.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::top_bar {

using namespace ui::vdom;
using shared_ui::components::button::ButtonType;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// "Tour/Band/Friday" gives "Friday", with the bullet before it while dirty; a name without a slash
// is shown whole. An unnamed session can be dirty too, so "Untitled" takes the bullet as well. The
// folders are not lost to the user: the session button carries the full name as its hint.
std::string shown_name(const proto::SessionInfo& session) {
  const std::string full = session.name.value_or("Untitled");
  const auto slash = full.rfind('/');
  std::string own = slash == std::string::npos ? full : full.substr(slash + 1);
  return session.dirty ? "\u2022 " + own : own;
}

// The tab counts in the Layout view alone. The setting keeps its value while another view is up,
// so it must not be tested by itself.
bool strip_menu_shown(settings::View view, settings::LayoutTab tab) {
  return view == settings::View::Console || view == settings::View::Edit ||
         (view == settings::View::Layout && tab == settings::LayoutTab::Strips);
}

// Layers count from 0, so with four layers an index of 4 is already past the end. The check
// matters because the index can come from a pick that was made earlier and is looked up again
// whenever the mirror changes.
std::string layer_label(const proto::MixerState& state, std::uint16_t layer) {
  if (layer >= state.layers.size()) return {};
  return proto::layer_name(state.layers[layer], layer);
}

// The places are worked out once, from one peek at the state, before any command goes out, so the
// slots emptied first cannot shift the ones that follow. Without a state the list stays empty: no
// notice and no command.
void remove_slots(const connection::Engine& engine, std::uint16_t layer, std::uint8_t slot,
                  std::uint64_t count) {
  const auto& state = engine.state.peek();
  std::vector<app::console::Place> places;
  if (state) places = app::console::slots_from(*state, layer, slot, count);
  // One place outside the starting layer is enough for the notice. Places (0, 10), (0, 11) and (1,
  // 0) from layer 0 give "3 slots emptied, on into the next layer". The number is that of the
  // places found, not the count asked for.
  if (std::any_of(places.begin(), places.end(),
                  [&](const app::console::Place& p) { return p.first != layer; }))
    engine.notices.offer(notices::kInfo,
                         std::to_string(places.size()) + " slots emptied, on into the next layer");
  // A SetSlot without a strip empties the slot. The result of each send is dropped, so a refusal
  // of one does not keep the later ones from going out.
  for (const auto& [l, s] : places)
    (void)engine.send_with(proto::cmd::SetSlot{l, s, std::nullopt}, true);
}

namespace {

// The session memo: the session record and whether a state is mirrored.
using SessionView = std::pair<proto::SessionInfo, bool>;
// The picked strip's name, its layer and slot, the layer's label.
using SlotPick = std::optional<std::tuple<std::string, std::uint16_t, std::uint8_t, std::string>>;
// The pasted strip's name and the parts summary.
using CopyPick = std::optional<std::pair<std::string, std::string>>;

// Takes an action without arguments and drops the click event, so callers can pass plain lambdas.
// Clone is the one button here that passes a changing `toggled`; the others act once and pass
// false.
VNode side_button(std::string label, std::string hint, bool toggled, std::function<void()> act) {
  return component(default_button,
                   default_buttonProps{.toggled = toggled,
                                       .text = std::move(label),
                                       .hint = std::move(hint),
                                       .class_ = "cv-copy-side",
                                       .onclick = [act = std::move(act)](const Event&) { act(); }});
}

// `room`: the other lines the panel may show as its mode is adjusted (titles, then second
// lines), held unseen under its own so that its words take the widest and the picker and the
// buttons after them stay where they are.
VNode panel(std::string title, std::string what, VNode picker, std::vector<VNode> buttons,
            const std::vector<std::pair<std::string, std::string>>& room = {}) {
  auto words = el("div")
                   .cls("cv-copy-words")
                   .child(el("span").cls("cv-copy-title").child(text(std::move(title))))
                   .child(el("span").cls("cv-copy-what").child(text(std::move(what))))
                   .child(std::move(picker));
  if (!room.empty()) {
    // These lines repeat the panel's words for other counts and modes and serve only to take up
    // width, so they are kept from screen readers, which would otherwise read all of them out.
    auto held = el("span").cls("cv-copy-room").attr("aria-hidden", "true");
    for (const auto& [t, w] : room)
      held.child(el("span").cls("title").child(text(t))).child(el("span").child(text(w)));
    words.child(std::move(held));
  }
  // It opens where its opener was (Copy, Move in the strip menu's place): held to the rule of
  // what opens over its opener, so a double click's second half does not pick in it.
  return component(widgets::shown_bar,
                   widgets::shown_barProps{
                       .cls = "cv-copy-panel stacked",
                       .children = children_of(
                           {std::move(words),
                            el("div").cls("cv-copy-actions").add_children(std::move(buttons))})});
}

// The picker gets the signal itself rather than its value, so the panel and its picker share the
// count kept in the mode's store.
VNode count_of(const rx::Signal<std::uint64_t>& count) {
  return component(strip_files::count_picker,
                   strip_files::count_pickerProps{.count = count, .caption = "Channels per tap"});
}

// A panel with one button that ends its mode.
VNode done_panel(std::string title, std::string what, std::string button,
                 std::function<void()> act) {
  std::vector<VNode> buttons;
  buttons.push_back(side_button(std::move(button), "", false, std::move(act)));
  // These modes have no count to choose, so a placeholder stands where the picker would be, and no
  // `room` is passed.
  return panel(std::move(title), std::move(what), placeholder(), std::move(buttons));
}

// A plain function, not a component: its reads of the Clone flag and the count belong to the bar's
// own render, so a change of either draws the words again. The button callbacks peek instead, and
// so act on the count as it is at the click.
VNode swap_panel(const std::tuple<std::string, std::uint16_t, std::uint8_t, std::string>& pick,
                 const app::stores::SwapMode& swap, const connection::Engine& engine,
                 const settings::SettingsStore& settings, const app::stores::EmptySlotOpen& open) {
  const auto& [name, layer, slot, label] = pick;
  const bool cloning = swap.flag.get();
  const auto slot_count = swap.count.get();
  // A lambda may not capture a structured binding (older compilers, the browser build's).
  const std::string& who = std::get<0>(pick);
  // For a strip named "Vox", a count of 1 gives "Tap a slot to move Vox" and a count of 3 gives
  // "Tap a slot to move 3 slots from Vox"; with Clone on, the latter reads "Tap a slot to place 3
  // slots from Vox there too". The reference to `who` is fine because the lambda is used only
  // within this call.
  const auto words = [&who](bool clone, std::uint64_t count) {
    const std::string slots = std::to_string(count) + " slots from " + who;
    if (!clone)
      return std::pair{
          count < 2 ? "Tap a slot to move " + who : "Tap a slot to move " + slots,
          std::string(count < 2 ? "A strip already there trades places with it"
                                : "They trade places with the same number from the slot "
                                  "you tap")};
    return std::pair{"Tap a slot to place " + (count < 2 ? who : slots) + " there too",
                     std::string("Any layer \u00b7 what was there stays in the session")};
  };
  auto [title, what] = words(cloning, slot_count);
  // The lines of every count up to three digits (the digits all as wide), Clone off and on.
  const auto most = std::max<std::uint64_t>(slot_count, 999);
  const std::vector<std::pair<std::string, std::string>> room = {
      words(false, 1), words(false, most), words(true, 1), words(true, most)};
  std::vector<VNode> buttons;
  // Flips the flag and leaves the source alone, so the panel stays up and only its words and this
  // button's toggled look change.
  buttons.push_back(side_button("Clone", "Put the same channel into more slots", cloning,
                                [swap] { swap.flag.set(!swap.flag.peek()); }));
  buttons.push_back(
      side_button("Change", "Put another strip in this slot on " + label, false,
                  [swap, settings, open, layer = layer, slot = slot] {
                    // Hands the slot over to the Edit page. The count is carried across and the
                    // swap ended first, then the slot is recorded, and the view turns last, so
                    // everything noted for that page is in place by the time it shows.
                    open.tap_count.set(swap.count.peek());
                    swap.source.set(std::nullopt);
                    open.from_home.set(true);
                    settings.field<&settings::Settings::empty_slot>().set(std::pair{layer, slot});
                    settings.save_soon();
                    settings.field<&settings::Settings::view>().set(settings::View::Edit);
                    settings.save_soon();
                  }));
  buttons.push_back(
      side_button("Remove", "Take it out of its slot on " + label + " (it stays in the session)",
                  false, [swap, engine, layer = layer, slot = slot] {
                    // The layer and slot are copies held by the callback, so clearing the source,
                    // which takes this panel down, does not touch them. The count is read at the
                    // click and can reach past the end of the layer, which remove_slots handles.
                    remove_slots(engine, layer, slot, swap.count.peek());
                    swap.source.set(std::nullopt);
                  }));
  // Only the source is cleared. The count and the Clone flag are left as they are.
  buttons.push_back(side_button("Cancel", "Esc", false, [swap] { swap.source.set(std::nullopt); }));
  return panel(std::move(title), std::move(what), count_of(swap.count), std::move(buttons), room);
}

// `pick` is the strip's name and the summary of the copied parts. Neither line changes with the
// count, so unlike the swap panel it holds no `room`.
VNode copy_panel(const std::pair<std::string, std::string>& pick, const app::stores::CopyMode& copy,
                 const strip_files::MenuState& menu) {
  std::vector<VNode> buttons;
  // Opens the scope menu through the strip files menu's own state. The copy source is untouched,
  // so the mode goes on behind it.
  buttons.push_back(side_button("Scope", "What's copied", false,
                                [open = menu.copy_scope_open] { open.set(true); }));
  buttons.push_back(side_button("Cancel", "Esc", false, [copy] { copy.source.set(std::nullopt); }));
  return panel("Tap a channel to paste " + pick.first, pick.second, count_of(copy.count),
               std::move(buttons));
}

}  // namespace

// Hooks have to run in the same order on every render, so they are called up front and outside any
// condition. That goes for use_capabilities further down too: it stands left of the && so that a
// running engine does not skip it.
VNode top_bar() {
  auto& engine = use_context<connection::Engine>();
  auto& settings = use_context<settings::SettingsStore>();
  auto& menus = use_context<app::stores::TopMenus>();
  auto& save_as = use_context<app::stores::SaveAs>();
  auto& copy = use_context<app::stores::CopyMode>();
  auto& swap = use_context<app::stores::SwapMode>();
  const auto& strip_menu_state = use_context<strip_files::MenuState>();
  const auto& empty_open = use_context<app::stores::EmptySlotOpen>();
  const auto& layout = use_context<app::stores::LayoutModes>();
  const auto& reordering = use_context<app::stores::Reordering>();
  // The flag tells a missing mirror from a session that merely has no name, since both would show
  // as "Untitled". The Save items and the link text depend on it.
  auto session = use_memo([engine]() -> SessionView {
    const auto* s = engine.keyed->rest();
    if (!s) return {proto::SessionInfo{}, false};
    return {s->session, true};
  });
  // The source holds only the strip's id and its place; the name and the layer's label are looked
  // up in the mirror, so they follow a rename while the panel is up. A strip that has gone gives
  // none, and the panel goes with it.
  auto slot_pick = use_memo([engine, swap]() -> SlotPick {
    const auto& pick = swap.source.get();
    const auto* s = engine.keyed->rest();
    if (!pick || !s) return std::nullopt;
    const auto& [id, layer, slot] = *pick;
    const auto* strip = engine.keyed->strip(id);
    if (!strip) return std::nullopt;
    return std::tuple{strip->name, layer, slot, layer_label(*s, layer)};
  });
  // The source pairs the strip's id with its copied parts. As with the swap, the strip must still
  // be in the mirror, or there is no name to show and no panel.
  auto copy_pick = use_memo([engine, copy]() -> CopyPick {
    const auto& pick = copy.source.get();
    if (!pick) return std::nullopt;
    const auto* strip = engine.keyed->strip(pick->first);
    if (!strip) return std::nullopt;
    return std::pair{strip->name, app::strip::parts_text(pick->second)};
  });
  // The range starts at the selected strip, so this gives a name only while ranging is on, a strip
  // is selected and the mirror still has it. With ranging off it returns before reading the
  // selection.
  auto range =
      use_memo([engine, settings, ranging = layout.ranging]() -> std::optional<std::string> {
        if (!ranging.get()) return std::nullopt;
        const auto selected = settings.field<&settings::Settings::selected_strip>().get();
        if (!selected) return std::nullopt;
        const auto* strip = engine.keyed->strip(*selected);
        if (!strip) return std::nullopt;
        return strip->name;
      });

  const auto& [info, has_state] = session.get();
  const auto view = settings.field<&settings::Settings::view>().get();
  const auto tab = settings.field<&settings::Settings::layout_tab>().get();
  const bool dark = settings.field<&settings::Settings::dark_mode>().get();
  const auto& link = engine.link.get();
  const bool stopped = std::holds_alternative<connection::link::Stopped>(link);
  const std::string link_words = connection::link_text(link, has_state, engine.stalled.get());
  // Where the engine is the console's supervisor's (a page), a Start would only wait.
  const bool can_start = use_capabilities().start_stop_engine && stopped;

  // Place 1: the session menu.
  const auto menu_item = [](std::string label, std::string hint, bool disabled,
                            std::function<void()> act) {
    return component(
        default_button,
        default_buttonProps{.kind = ButtonType::Flat,
                            .text = std::move(label),
                            .hint = std::move(hint),
                            .disabled = disabled,
                            .onclick = [act = std::move(act)](const Event&) { act(); }});
  };
  // The two signals are taken out as handles for the menu callbacks to copy, so those need not
  // hold on to the stores.
  const auto open = menus.session;
  const auto flag = save_as.open;
  // The button shows the short name, with the bullet when dirty, and its hint the whole name with
  // its folders. Both items are disabled until a state is mirrored, as there is no session to save
  // before that.
  auto session_menu = component(
      shared_ui::components::popup_button::popup_button,
      shared_ui::components::popup_button::popup_buttonProps{
          .text = shown_name(info),
          .hint = info.name.value_or("Untitled"),
          .open = open,
          .children = children_of(
              {el("div")
                   .cls("cv-session-menu")
                   .child(menu_item("Save", "Ctrl+S", !has_state,
                                    [open, engine, flag] {
                                      // The menu is closed first, so it is not left open over
                                      // whatever the save brings up. The save also gets the flag
                                      // of the Save As dialog, which lets it raise that dialog.
                                      open.set(false);
                                      sessions_screen::save(engine, flag);
                                    }))
                   .child(menu_item("Save As\u2026", "Ctrl+Shift+S", !has_state, [open, flag] {
                     open.set(false);
                     flag.set(true);
                   }))})});

  // Places 5 to 10: the mode panels.
  const auto& moving = layout.moving.get();
  // Built ahead of the tree because its words need the number of strips. One strip reads "Tap
  // where to move this strip", three read "Tap where to move 3 strips". When nothing is moving,
  // the placeholder keeps the spot.
  VNode move = placeholder();
  if (moving) {
    const auto n = moving->size();
    move = done_panel(n == 1 ? "Tap where to move this strip"
                             : "Tap where to move " + std::to_string(n) + " strips",
                      n == 1 ? "It takes that row's number" : "The first takes that row's number",
                      "Cancel", [layout] { layout.moving.set(std::nullopt); });
  }
  const auto& range_name = range.get();
  const auto& picked = slot_pick.get();
  const auto& pasted = copy_pick.get();
  // While a panel shows it takes the bar's row (the sheet sets the other groups aside). A narrow
  // one (two short lines and one button) leaves the page tabs their room beside it; a wide one
  // (the swap's and the copy's, with a count picker and buttons), or two at once, takes it.
  const int narrow = int(reordering.on.get()) + int(layout.locking.get()) +
                     int(moving.has_value()) + int(range_name.has_value());
  // Counts the same two values that decide below whether the swap and copy panels show. A new
  // panel has to be added to this sum or the one before it, or the bar would keep its plain class
  // with a panel in it.
  const int wide = int(picked.has_value()) + int(pasted.has_value());
  // No panel gives the plain bar. One narrow panel, such as locking alone, adds cv-top-mode.
  // Locking and ranging together (narrow 2, wide 0), or a swap alone (narrow 0, wide 1), add
  // cv-top-wide as well.
  const char* bar_cls = narrow + wide == 0         ? "cv-top"
                        : wide == 0 && narrow == 1 ? "cv-top cv-top-mode"
                                                   : "cv-top cv-top-mode cv-top-wide";

  // Place 13: the page tabs, the recorder's tags before Settings.
  std::vector<VNode> tabs;
  // The recorder's page has no entry in the table, so no tab is toggled while it shows; record_nav
  // is told instead whether its page is up. Every tab becomes a fragment of two, with a
  // placeholder in front of all but Settings.
  for (const auto& t : kTabs) {
    const bool is_settings = t.view == settings::View::Settings;
    tabs.push_back(fragment(
        {is_settings
             ? component(recorder::record_nav,
                         recorder::record_navProps{.on_page = view == settings::View::Recorder})
             : placeholder(),
         component(default_button,
                   default_buttonProps{.toggled = view == t.view,
                                       .text = t.text,
                                       .hint = t.hint,
                                       .class_ = t.cls,
                                       .onclick = [settings, v = t.view](const Event&) {
                                         // The page is a stored setting, so a click both sets it,
                                         // which turns the view and moves the toggled look, and
                                         // asks for a save.
                                         settings.field<&settings::Settings::view>().set(v);
                                         settings.save_soon();
                                       }})}));
  }

  return el("div")
      .cls(bar_cls)
      .child(
          el("div")
              .cls("horizontal start")
              .child(component(notices::notifications))
              .child(el("div").cls("cv-session-name").child(std::move(session_menu)))
              .child(when(flag.get(),
                          [flag] {
                            // The dialog exists only while the flag is set. Each opening therefore
                            // mounts it anew, and its folder and name start from the session open
                            // at that time, not from what was typed the time before.
                            return component(session_save_as, session_save_asProps{.open = flag});
                          }))
              // The strip files menu's place.
              .child(when(strip_menu_shown(view, tab),
                          [] { return component(strip_files::strip_menu); }))
              .child(when(
                  info.loading,
                  [] { return el("span").cls("label placeholder").child(text("Loading\u2026")); })))
      .child(
          el("div")
              .cls("horizontal center")
              .child(when(reordering.on.get(),
                          [&] {
                            // The outer lambda runs within this render and may capture by
                            // reference. The button's callback outlives it, so that one copies the
                            // signal handle.
                            return done_panel("Drag a layer to reorder", "Its strips go with it",
                                              "Done", [on = reordering.on] { on.set(false); });
                          }))
              .child(when(layout.locking.get(),
                          [&] {
                            return done_panel("Tap a slot to lock or unlock it",
                                              "A locked slot shows the same strip on every layer",
                                              "Done", [on = layout.locking] { on.set(false); });
                          }))
              .child(std::move(move))
              .child(when(range_name.has_value(),
                          [&] {
                            // The panels are given as builders rather than ready nodes because the
                            // name exists only when the condition holds; building this one up
                            // front would read an empty optional. The swap and copy panels below
                            // rely on the same.
                            return done_panel("Tap the last strip", "From " + *range_name, "Cancel",
                                              [on = layout.ranging] { on.set(false); });
                          }))
              .child(when(picked.has_value(),
                          [&] { return swap_panel(*picked, swap, engine, settings, empty_open); }))
              .child(when(pasted.has_value(),
                          [&] { return copy_panel(*pasted, copy, strip_menu_state); }))
              .child(el("span").cls("label warn").attr("title", link_words).child(text(link_words)))
              .child(when(can_start,
                          [engine] {
                            return component(default_button,
                                             default_buttonProps{.text = "Start engine",
                                                                 .onclick = [engine](const Event&) {
                                                                   // The button depends on the link being Stopped, so
                                                                   // it goes away by itself once the link reports
                                                                   // anything else; nothing has to be cleared here.
                                                                   engine.start();
                                                                 }});
                          })))
      .child(el("div")
                 .cls("horizontal end")
                 .child(el("div").cls("horizontal cv-nav").child(fragment(std::move(tabs))))
                 .child(component(top_clock))
                 .child(el("div")
                            .cls("cv-theme")
                            .child(component(
                                default_button,
                                default_buttonProps{.kind = ButtonType::Flat,
                                                    .icon = dark ? shared_ui::icons::DARK_MODE
                                                                 : shared_ui::icons::LIGHT_MODE,
                                                    .hint = "Dark or light theme",
                                                    .onclick = [settings](const Event&) {
                                                      // The icon stands for the theme in use, not the one
                                                      // a click leads to; it changes because the render
                                                      // reads the dark mode setting with get.
                                                      settings.toggle_dark_mode();
                                                    }}))));
}

}  // namespace ui::top_bar
