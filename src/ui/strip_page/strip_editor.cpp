/*
 * Builds the body of a strip's page: memos read the strip, its neighbours and the copy run from
 * the engine's mirror, elements show them, and callbacks write back through edit_strip. The name
 * goes through use_live_text, so the box, the icon suggestions, the Copy Name button and the
 * numbered names follow the text being typed rather than the mirror's name. The popup is drawn
 * while the name signal of the shared CopyPopups is true, and dropping the component sets it
 * false. The plain functions ahead of the component hold the rules for layers, name length and the
 * button's state.
 */
#include "src/ui/strip_page/strip_editor.hpp"

#include <algorithm>
#include <optional>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/strip/pickers.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/ui/widgets/look_sections.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// Takes the input present at the start as the one being left, then looks once per animation frame
// for a different element. It gives up at the 60th look, so a page that keeps the same input ends
// with the keyboard report instead of a focus.
const char* const FOCUS_NEXT_SCRIPT =
    "const sel = '[data-cv-next] input'; const left = document.querySelector(sel); let n = 0;"
    " const look = () => { const f = document.querySelector(sel);"
    " if (f && f !== left) {"
    " if (typeof window._cvFieldNext === 'function') window._cvFieldNext(f);"
    " else { f.focus(); f.select(); } return; }"
    " if (++n < 60) { requestAnimationFrame(look); return; }"
    " if (typeof window._cvTouchReport === 'function') window._cvTouchReport({kbHide: true}); };"
    " requestAnimationFrame(look);";

std::uint16_t clamped_layer(const proto::MixerState& state, std::uint16_t layer) {
  // Without this return size() - 1 would wrap around on an empty list. With 3 layers, a stored
  // layer 7 gives 2 and a stored 1 stays 1.
  if (state.layers.empty()) return 0;
  return static_cast<std::uint16_t>(std::min<std::size_t>(layer, state.layers.size() - 1));
}

bool on_a_layer(const proto::MixerState& s, proto::StripId id) {
  for (std::size_t i = 0; i < s.layers.size(); ++i) {
    const auto slots = app::console::layer_slots(s.layers, static_cast<std::uint16_t>(i));
    if (std::find(slots.begin(), slots.end(), std::optional<proto::StripId>(id)) != slots.end())
      return true;
  }
  return false;
}

// cut_chars shortens the string in place and counts characters, not bytes: 100 times "é" comes
// back as 64 of them, 128 bytes in UTF-8.
std::string name_as_sent(std::string typed) {
  proto::cut_chars(typed, proto::kStripNameChars);
  return typed;
}

// The order of the tests decides which hint wins. A send strip with a blank name is told to name
// it first, and the send test precedes the layer test because strip_editor passes on_layer as
// false for a send strip, which would otherwise be told to go on a layer.
std::pair<bool, std::string> copy_name_state(const std::string& live_name, bool send_strip,
                                             bool on_layer) {
  if (proto::text::blank(live_name)) return {true, "Name it first"};
  if (send_strip) return {true, "A send strip isn't on a layer"};
  if (!on_layer) return {true, "Put it on a layer first"};
  return {false,
          "Numbers this name over the next channels: you pick how many and see the result first"};
}

namespace {

// A copy of what the page shows of one strip, so no pointer into the mirror's state outlives the
// memo. on_layer is false for a send strip, whatever the slots hold.
struct StripView {
  proto::Strip strip;
  std::string title;
  bool on_layer = false;
  bool operator==(const StripView&) const = default;
};

using Run = std::vector<std::pair<proto::StripId, std::string>>;

}  // namespace

VNode strip_editor(const strip_editorProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& popups = use_context<CopyPopups>();
  const auto id = p.id;
  const auto& selected = settings.field<&settings::Settings::selected_slot>();
  const auto& layer = settings.field<&settings::Settings::layer>();

  auto view = use_memo([engine, id]() -> std::optional<StripView> {
    const auto* s = engine.keyed->with_strip(id);
    if (!s) return std::nullopt;
    const proto::Strip* strip = proto::find_strip(s->strips, id);
    if (!strip) return std::nullopt;
    return StripView{*strip, app::console::strip_title(*s, *strip),
                     !strip->send_of && on_a_layer(*s, id)};
  });
  auto name = use_memo([view] {
    const auto& v = view.get();
    return v ? v->strip.name : std::string();
  });
  const auto live = console::use_live_text(name);
  auto copy_count = use_signal<std::uint64_t>(4);
  // patch_run takes the count as places, not as results: with a count of 4 from Kick, a control
  // strip uses up one place and three channels are left. The list starts with the edited strip and
  // pairs each id with its present title.
  auto run = use_memo([engine, selected, layer, copy_count, id]() -> Run {
    const auto* s = engine.keyed->shape();
    if (!s) return {};
    Run out;
    for (const auto sid :
         app::console::patch_run(*s, selected.get(), clamped_layer(*s, layer.get()), id,
                                 static_cast<std::size_t>(copy_count.get())))
      if (const auto* strip = proto::find_strip(s->strips, sid))
        out.emplace_back(sid, app::console::strip_title(*s, *strip));
    return out;
  });
  // The pair is (next, previous): the last argument of next_on_layers is the backward flag, the
  // same one the Tab handler fills from Shift.
  auto neighbours = use_memo([engine, selected, layer, id]() -> std::pair<bool, bool> {
    const auto* s = engine.keyed->shape();
    if (!s) return {false, false};
    const auto l = clamped_layer(*s, layer.get());
    return {app::console::next_on_layers(*s, selected.get(), l, id, false).has_value(),
            app::console::next_on_layers(*s, selected.get(), l, id, true).has_value()};
  });
  // Opens on the category of the icon the strip has at the first render, or on 0 without a known
  // icon. Clearing the icon later keeps the category that is open.
  auto icon_category = use_hook<rx::Signal<std::size_t>>([&] {
    const auto& v = view.peek();
    const auto found = v && v->strip.icon ? strip_icons::find(*v->strip.icon) : std::nullopt;
    return rx::Signal<std::size_t>(found ? found->first : 0);
  });
  // The signal lives in a shared context and outlasts this component. Left true, it would open the
  // popup on the next strip's page.
  use_drop([popups] { popups.name.set(false); });

  const auto& v = view.get();
  if (!v) return placeholder();
  const auto& strip = v->strip;
  const std::string shown = live.text.get();
  Root* root = &current_root();

  const auto set = [engine, id](auto field) {
    return [engine, id, field](std::optional<std::uint8_t> value) {
      app::console::edit_strip(engine, id, [&](proto::Strip& s) { s.*field = value; });
    };
  };

  // The name box, its Tab moves and the Copy Name button.
  const auto [next, prev] = neighbours.get();
  // FOCUS_NEXT_SCRIPT finds the input by the presence of data-cv-next, so the attribute has to
  // stay even when its value is "0".
  auto name_box =
      el("div")
          .cls("cv-pick-field cv-span-4")
          .attr("data-cv-next", next ? "1" : "0")
          .attr("data-cv-prev", prev ? "1" : "0")
          .on("keydown",
              [engine, settings, selected, layer, id, root](const Event& e) {
                if (e.data.key != "Tab") return;
                // Works from the present state and settings, not from the neighbours memo of the
                // render, so the move fits the layers as they are at the key press.
                const auto& s = engine.state.peek();
                if (!s) return;
                const auto to = app::console::next_on_layers(
                    *s, selected.peek(), clamped_layer(*s, layer.peek()), id, e.data.shift);
                // At either end nothing moves, yet Tab's default stays prevented, so the focus
                // remains in the box.
                if (!to) return;
                const auto [strip_id, to_layer, slot] = *to;
                // Goes out before the selection changes, because the script must still find the
                // old input to know which one to skip.
                root->eval(FOCUS_NEXT_SCRIPT);
                settings.set_layer(to_layer);
                settings.select_at(strip_id, to_layer, slot);
              },
              {.prevent = true, .when = wire::When::TabKey})
          .child(el("span").cls("cv-tile-caption").child(text("Name")))
          .child(component(shared_ui::components::text_input::text_input,
                           shared_ui::components::text_input::text_inputProps{
                               .value = shown,
                               .onchange =
                                   [engine, live, id](std::string typed) {
                                     // The same cut text goes to the engine and to the live text,
                                     // so the box shows no characters beyond the limit. The edit
                                     // lambda refers to cut, which may thus be moved only after
                                     // edit_strip has returned.
                                     std::string cut = name_as_sent(std::move(typed));
                                     const bool sent = app::console::edit_strip(
                                         engine, id, [&](proto::Strip& s) { s.name = cut; });
                                     live.typed(std::move(cut), sent);
                                   },
                               .placeholder = strip.send_of ? v->title : std::string("Name"),
                               .follow = true}));
  const auto [disabled, hint] = copy_name_state(shown, strip.send_of.has_value(), v->on_layer);
  auto grid =
      el("div")
          .cls("cv-device-grid")
          .child(std::move(name_box))
          .child(component(default_button, default_buttonProps{.text = "Copy Name",
                                                               .hint = hint,
                                                               .fill = true,
                                                               .disabled = disabled,
                                                               .onclick = [popups](const Event&) {
                                                                 popups.name.set(true);
                                                               }}));

  // Icons the name suggests.
  const auto suggested = strip_icons::suggest(shown);
  auto suggest =
      el("div")
          .cls("cv-strip-grid cv-suggest")
          .child(el("span").cls("cv-tile-caption cv-suggest-label").child(text("Suggested")));
  if (suggested.empty())
    suggest.child(
        el("span").cls("cv-suggest-empty").child(text("Icons that fit the name show here")));
  for (const auto* icon : suggested)
    suggest.child(icon_tile(icon->id, icon->name, icon->asset.url(), strip.icon == icon->id,
                            [engine, id, icon_category, icon_id = icon->id] {
                              app::console::edit_strip(engine, id,
                                                       [&](proto::Strip& s) { s.icon = icon_id; });
                              if (const auto f = strip_icons::find(icon_id))
                                icon_category.set(f->first);
                            }));

  auto fixed = el("div")
                   .cls("cv-pane-fixed")
                   .child(std::move(grid))
                   .child(std::move(suggest))
                   .child(component(colour_section,
                                    colour_sectionProps{strip.color, set(&proto::Strip::color)}))
                   .child(component(icon_section, icon_sectionProps{icon_category, strip.icon,
                                                                    set(&proto::Strip::icon)}));
  if (strip.is_ordinary())
    fixed.child(
        component(app::strip::groups_section, app::strip::groups_sectionProps{id, strip.groups}));

  // The Copy Name popup: the new names over the run.
  VNode popup = placeholder();
  if (popups.name.get()) {
    const auto& list = run.get();
    // Numbers the typed text over the run: "Kick" over three strips gives Kick 1 to Kick 3, and
    // "Tom 07" goes on from its own number with Tom 08 and Tom 09.
    const auto names = app::console::numbered_names(shown, list.size());
    const std::size_t n = std::min(list.size(), names.size());
    auto results = el("div").cls("cv-name-results");
    for (std::size_t i = 0; i < n; ++i)
      results.child(el("div")
                        .cls("cv-pick-field readonly")
                        .with_key(std::to_string(list[i].first.value))
                        .child(el("span").cls("cv-tile-caption").child(text(list[i].second)))
                        .child(el("span").cls("cv-pick-value").child(text(names[i]))));
    // Copied into the callback, so Copy sends the pairs listed by this render even if the run
    // changes before the click.
    std::vector<std::pair<proto::StripId, std::string>> renames;
    for (std::size_t i = 0; i < n; ++i) renames.emplace_back(list[i].first, names[i]);
    // A run of fewer than two holds at most the edited strip itself, so Copy is off.
    popup = component(copy_popup,
                      copy_popupProps{.title = "Copy Name",
                                      .count = copy_count,
                                      .disabled = list.size() < 2,
                                      .oncopy =
                                          [engine, popups, renames] {
                                            // A strip gone meanwhile finds no mirror and is passed
                                            // over.
                                            for (const auto& [sid, new_name] : renames)
                                              app::console::edit_strip(
                                                  engine, sid,
                                                  [&, new_name = new_name](proto::Strip& s) {
                                                    s.name = new_name;
                                                  });
                                            close_copy_name(popups);
                                          },
                                      .onclose = [popups] { close_copy_name(popups); },
                                      .children = children_of({std::move(results)})});
  }
  return el("div")
      .cls("cv-device-pane cv-flat-pane")
      .child(std::move(popup))
      .child(std::move(fixed));
}

}  // namespace ui::edit
