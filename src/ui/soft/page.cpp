/*
 * Draws the page on which a place (a rotary, push, soft button or REC button) is bound to a
 * target. The place and the strip or console picked in the left list come from the shared Controls
 * context, and together they decide which targets page_catalogue offers; clicking one binds it.
 * Rendering uses the state read at its start, while the handlers that edit a control read the
 * engine's state again when they run, so they build on the control as it is then. Each edit goes
 * out as a SetControl command carrying a whole control, or none to clear the place.
 */
#include "src/ui/soft/page.hpp"

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/strip/pickers.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/soft/button.hpp"
#include "src/ui/soft/util.hpp"
#include "src/ui/widgets/channel_picker.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::soft {

namespace {

using namespace ui::vdom;
namespace t = proto::target;
namespace p = proto::param;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using strip_dsp::params::Stage;

using detail::control_at;

// There are no partial updates, so callers copy the present control and change one field, or the
// rest would be lost. The result of sending is dropped on purpose; the name field needs it and
// calls send_with itself.
void send(const connection::Engine& engine, const proto::Place& place,
          std::optional<proto::Control> c) {
  (void)engine.send_with(proto::cmd::SetControl{place, std::move(c)}, true);
}

// Places count from zero and titles from one. Whatever is not a rotary, push or soft button falls
// through to REC.
std::string place_title(const proto::Place& place) {
  const unsigned n = place.number() + 1u;
  if (std::holds_alternative<proto::place::Rotary>(place)) return fmt::format("Rotary {}", n);
  if (std::holds_alternative<proto::place::Push>(place)) return fmt::format("Push {}", n);
  if (std::holds_alternative<proto::place::Soft>(place)) return fmt::format("Soft button {}", n);
  return fmt::format("REC {}", n);
}

// The stock sections a rotary can turn, in their order.
std::vector<std::pair<Stage, std::vector<proto::Param>>> stock_sections() {
  std::vector<proto::Param> eq = {p::LowCutHz{}, p::HighCutHz{}};
  // Nine bands with three parameters each, added to the two cuts, make 29 equaliser entries before
  // mix and gain are appended.
  for (std::uint8_t b = 0; b < 9; ++b) {
    eq.push_back(p::BandHz{b});
    eq.push_back(p::BandGain{b});
    eq.push_back(p::BandQ{b});
  }
  std::vector<std::pair<Stage, std::vector<proto::Param>>> out = {
      {Stage::Gate,
       {p::GateThreshold{}, p::GateRange{}, p::GateRatio{}, p::GateHysteresis{}, p::GateAttack{},
        p::GateHold{}, p::GateRelease{}}},
      {Stage::Eq, std::move(eq)},
      {Stage::Comp,
       {p::CompThreshold{}, p::CompRatio{}, p::CompKnee{}, p::CompAttack{}, p::CompRelease{},
        p::CompLink{}}},
      {Stage::DeEsser, {p::DeessAmount{}, p::DeessHz{}}},
      {Stage::Sat, {p::SatAmount{}}},
  };
  // Mix and gain close every section. The loop must bind by reference, or the entries would be
  // added to copies.
  for (auto& [stage, params] : out) {
    params.push_back(p::Mix{stage});
    params.push_back(p::Gain{stage});
  }
  return out;
}

// Lists what a rotary can turn for the thing picked on the left. The console has no such target
// and gives an empty catalogue. For the selected strip the targets keep who::Selected, so the
// binding follows the selection instead of one strip.
Catalogue rotary_catalogue(const proto::MixerState& s, const What& what) {
  if (std::holds_alternative<what::Console>(what)) return {};
  proto::Who who = proto::who::Selected{};
  const proto::Strip* strip = nullptr;
  if (const auto* w = std::get_if<what::Strip>(&what)) {
    who = proto::who::Strip{w->id};
    strip = proto::find_strip(s.strips, w->id);
  }
  // A group strip gets no pan and only the stages its group covers. With "Selected strip" picked
  // there is no strip to ask, so the full list is offered.
  const bool restricted = strip && strip->group;
  Catalogue out;
  Group level{"Level", {{t::Fader{who}, "Fader"}}};
  if (!restricted) level.entries.push_back({t::Pan{who}, "Pan"});
  out.push_back(std::move(level));
  Group outputs{"Outputs", {}};
  std::vector<proto::StripId> from;
  // One strip offers its own sends. For the selected strip the sends of all channels in console
  // order are gathered, since any of them may become the selected one.
  if (const auto* w = std::get_if<what::Strip>(&what))
    from = {w->id};
  else
    from = proto::channel_order(s);
  for (const auto id : from)
    for (const auto& [text, conn] : app::console::send_knobs(s, id)) {
      // Only sends that lead to another strip can be a send target; other destinations are
      // skipped.
      const auto* d = std::get_if<proto::dest::Strip>(&conn.to);
      if (!d) continue;
      Entry e{t::Send{who, d->id}, text};
      // With who::Selected, two channels that send to the same strip produce equal targets. The
      // first one and its label are kept, which also keeps the page's keys unique, as they are
      // made from the target.
      if (std::none_of(outputs.entries.begin(), outputs.entries.end(),
                       [&](const Entry& x) { return x.target == e.target; }))
        outputs.entries.push_back(std::move(e));
    }
  out.push_back(std::move(outputs));
  for (const auto& [stage, params] : stock_sections()) {
    // The group's stages are indexed by the numeric value of Stage, so the order of that enum and
    // of the array must stay in step.
    if (restricted && !strip->group->stages[static_cast<std::size_t>(stage)]) continue;
    Group g{stage_long(stage), {}};
    for (const auto& param : params) g.entries.push_back({t::Stock{who, param}, param_name(param)});
    out.push_back(std::move(g));
  }
  return out;
}

// The slots of an ordinary strip the state holds that carry a plug-in.
std::vector<std::uint8_t> plugin_slots(const proto::MixerState& s, const What& what) {
  const auto* w = std::get_if<what::Strip>(&what);
  const auto* strip = w ? proto::find_strip(s.strips, w->id) : nullptr;
  if (!strip || strip->group) return {};
  std::vector<std::uint8_t> out;
  // Looks at no more than the first five inserts, and at fewer if the list is shorter. The slots
  // come out in ascending order.
  for (std::uint8_t i = 0; i < 5 && i < strip->inserts.size(); ++i)
    if (strip->inserts[i] && strip->inserts[i]->vst3()) out.push_back(i);
  return out;
}

// Tells whether a catalogue entry is what the place is bound to now. For a layer target the
// surfaces flag is an option set in the page's head, so it is forced to true on a copy before
// comparing; a layer entry itself must have it set to match.
bool same_entry(const proto::Target& entry, const proto::Control* picked) {
  if (!picked) return false;
  auto mine = picked->target;
  if (auto* l = std::get_if<t::Layer>(&mine)) l->surfaces = true;
  return mine == entry;
}

}  // namespace

// Joins the general targets for the place with the parameters of the plug-ins on the picked strip.
// Groups may come out empty, and the page skips those.
Catalogue page_catalogue(const proto::MixerState& s, const proto::Place& place, const What& what) {
  const bool rotary = std::holds_alternative<proto::place::Rotary>(place);
  Catalogue out = rotary ? rotary_catalogue(s, what) : offers(s, what);
  const auto slots = plugin_slots(s, what);
  if (slots.empty()) return out;
  // Neither std::get nor the dereference below is checked: plugin_slots returns slots only when a
  // strip is picked and the state holds it.
  const auto id = std::get<what::Strip>(what).id;
  const auto& strip = *proto::find_strip(s.strips, id);
  for (const auto slot : slots) {
    const auto& kind = strip.inserts[slot];
    Group g{fmt::format("Slot {} \u00b7 {}", slot + 1, kind->label()), {}};
    // All entries of a slot carry the key of the plug-in now in it, or 0 if it has none.
    const auto key = proto::plugin_key(kind).value_or(0);
    for (const auto& list : s.params) {
      // Only the first list for this strip and slot is used, as the break after the inner loop
      // shows. Without a list the group stays empty.
      if (list.strip != id || list.slot != slot) continue;
      for (const auto& info : list.params) {
        if (info.read_only) continue;
        // A button needs distinct states to switch between. A parameter with 0 steps is continuous
        // and left out, 1 step is a plain on and off and is kept, and 3 steps are kept only if the
        // choices are listed.
        if (!rotary && (info.steps == 0 || (info.steps != 1 && info.choices.empty()))) continue;
        g.entries.push_back({t::Plugin{proto::who::Strip{id}, slot, info.id, key}, info.title});
      }
      break;
    }
    out.push_back(std::move(g));
  }
  return out;
}

// The name field of one place. It follows the stored name through a memo and hands typed text to
// the live text helper together with the outcome of sending it.
VNode control_name(const control_nameProps& props) {
  const auto& engine = use_context<connection::Engine>();
  const auto place = props.place;
  // Holds a copy of the control rather than a pointer into the state, so the memo's value stays
  // usable after the state is replaced.
  const auto mapped = use_memo([engine, place]() -> std::optional<proto::Control> {
    const auto* s = engine.keyed->rest();
    const auto* c = s ? control_at(*s, place) : nullptr;
    return c ? std::optional(*c) : std::nullopt;
  });
  // Narrows the control to its name, so the live text below works from the name alone. An unmapped
  // place gives an empty one.
  const auto name =
      use_memo([mapped] { return mapped.get() ? mapped.get()->name : std::string(); });
  const auto live = console::use_live_text(name);
  namespace ti = shared_ui::components::text_input;
  return el("div")
      .cls("cv-pick-field")
      .child(el("span").cls("cv-tile-caption").child(text("Name")))
      .child(component(
          ti::text_input,
          ti::text_inputProps{
              .value = live.text.get(),
              .onchange =
                  [engine, mapped, live, place](std::string typed) {
                    auto c = mapped.peek();
                    // Without a control there is nothing to name, so the typed text is dropped.
                    if (!c) return;
                    // Cut before both uses, so the command and the text shown in the field are the
                    // same.
                    proto::cut_chars(typed, proto::kControlNameChars);
                    // Copied, not moved, because the text is handed on to live.typed below.
                    c->name = typed;
                    const bool sent = engine.send_with(proto::cmd::SetControl{place, *c}, true);
                    live.typed(std::move(typed), sent);
                  },
              .placeholder = "Automatic"}));
}

VNode soft_controls_page(const soft_controls_pageProps& props) {
  const auto& engine = use_context<connection::Engine>();
  const auto& controls = use_context<Controls>();
  const auto* state = engine.keyed->shape();
  // Before there is a state, the page is only a placeholder. Everything below may rely on s.
  if (!state) return placeholder();
  const auto& s = *state;
  const auto place = controls.picked_place.get();
  const auto what = controls.picked_what.get();
  // Points into the state and is null for an unmapped place. It serves this rendering only: the
  // click handlers capture the place and look the control up again.
  const auto* picked = control_at(s, place);
  const bool connected = props.connected;
  const bool mapped = picked != nullptr;
  // The order matters: holdable may only be asked once picked is known not to be null.
  const bool can_hold = mapped && holdable(picked->target);
  const auto* layer = mapped ? std::get_if<t::Layer>(&picked->target) : nullptr;

  // The left list: the console, the selected strip, then the control and channel strips.
  auto list = el("div").cls("cv-device-scroll");
  // Builds one row of the left list. The handler captures its own copy of w, as it runs long after
  // the loop variables are gone, and the key comes from the same value, so each row keeps its
  // identity when strips come or go.
  const auto entry = [&](std::string title, std::string second, What w,
                         std::optional<std::uint8_t> color) {
    return component(edit::channel_box,
                     edit::channel_boxProps{
                         .name = std::move(title),
                         .caption = std::move(second),
                         .onclick = [picked_what = controls.picked_what, w] { picked_what.set(w); },
                         .color = color,
                         .selected = what == w})
        .with_key(debug_text(w));
  };
  list.child(entry("Console", "Clear Solo, scenes, input", what::Console{}, std::nullopt));
  list.child(entry("Selected strip", "Whichever is selected", what::Selected{}, std::nullopt));
  std::vector<edit::ChoiceGroup> groups;
  if (auto g = app::strip::control_group(s)) groups.push_back(std::move(*g));
  for (auto& g : edit::channel_groups(s, std::nullopt)) groups.push_back(std::move(g));
  for (const auto& [caption, items] : groups) {
    // A group without a caption adds its rows with no heading.
    if (!caption.empty())
      list.child(el("span").cls("cv-device-caption cv-patch-caption").child(text(caption)));
    for (const auto& [id, title, color, second] : items)
      list.child(entry(title, second, what::Strip{id}, color));
  }

  // The catalogue.
  auto grid = el("div").cls("cv-device-grid");
  bool any = false;
  for (const auto& g : page_catalogue(s, place, what)) {
    // Skipped groups do not count towards any, so a catalogue made only of empty groups still
    // shows the hint further down.
    if (g.entries.empty()) continue;
    any = true;
    grid.child(el("span").cls("cv-device-caption cv-patch-caption").child(text(g.title)));
    for (const auto& e : g.entries) {
      // Binds the place to this target. An existing control keeps its name and both switches, so
      // choosing a new target for a push named "Vox" leaves the name alone. An unmapped place
      // starts with both switches off and no name.
      const auto bind = [engine, place, target = e.target] {
        const auto& now = engine.state.peek();
        const auto* c = now ? control_at(*now, place) : nullptr;
        proto::Control next{place, target, false, false, ""};
        if (c) {
          next.name = c->name;
          next.momentary = c->momentary;
          next.invert = c->invert;
          const auto* was = std::get_if<t::Layer>(&c->target);
          // A change from one layer to another keeps the choice between surface and screen; from
          // any other kind the entry's own flag stands.
          if (auto* l = std::get_if<t::Layer>(&next.target); l && was) l->surfaces = was->surfaces;
        }
        send(engine, place, next);
      };
      grid.child(component(edit::channel_box,
                           edit::channel_boxProps{.name = e.label,
                                                  .caption = "",
                                                  .onclick = bind,
                                                  .selected = same_entry(e.target, picked)})
                     .with_key(serde::to_debug(e.target)));
    }
  }
  auto pane = el("div").cls("cv-pane-scroll cv-bar-in-margin cv-pane-rows");
  // One watcher for each plug-in slot of the picked strip, whether or not its parameters are known
  // yet. The key holds strip and slot, so picking another strip mounts new watchers instead of
  // reusing the old ones.
  for (const auto slot : plugin_slots(s, what)) {
    const auto id = std::get<what::Strip>(what).id;
    pane.child(component(watch_slot, watch_slotProps{id, slot}).with_key(watch_key(id, slot)));
  }
  // Reached, for example, when a rotary is picked together with the console, which offers a rotary
  // nothing.
  if (!any)
    pane.child(el("span")
                   .cls("cv-strip-empty")
                   .child(text("A rotary turns a strip's levels: pick a strip on the left")));
  pane.child(std::move(grid));

  // The head: title, name field and switches.
  const auto flip = [engine, place](bool invert) {
    const auto& now = engine.state.peek();
    const auto* c = now ? control_at(*now, place) : nullptr;
    if (!c) return;
    auto next = *c;
    (invert ? next.invert : next.momentary) = !(invert ? c->invert : c->momentary);
    send(engine, place, next);
  };
  const auto hint = [&](const char* yes, const char* no) -> std::string {
    // Being unmapped is checked first, because can_hold is false in that case too and would give
    // the wrong explanation.
    if (!mapped) return "Map it first";
    return can_hold ? yes : no;
  };
  auto head = el("div").cls("cv-device-grid cv-cols-6 cv-device-head");
  head.child(el("div")
                 .cls("cv-device-title cv-span-2")
                 .child(el("span").cls("cv-device-name").child(text(place_title(place))))
                 .child(el("span")
                            .cls("cv-device-sub")
                            .child(text(mapped ? describe(s, picked->target) : "Not mapped"))));
  // The key is the place, so picking another one creates a new field and does not carry over
  // half-typed text. An unmapped place gets an empty cell, which keeps the switches after it in
  // their grid columns.
  head.child(
      mapped ? component(control_name, control_nameProps{place}).with_key(serde::to_debug(place))
             : el("div"));
  head.child(component(
      default_button,
      default_buttonProps{
          .toggled = mapped && picked->momentary,
          .text = "Momentary",
          .hint = hint("On while held (off when inverted); the release puts back what was there",
                       "This target has no on and off to hold"),
          .disabled = !connected || !can_hold,
          .onclick = [flip](const Event&) { flip(false); }}));
  // A layer target shows the surface or screen picker in the cell that otherwise holds Invert.
  if (layer) {
    head.child(component(app::texts::device_pick,
                         app::texts::device_pickProps{
                             .caption = "Unlinked",
                             .hint = "What it moves while Link Surface is off; linked, the screen "
                                     "and the surfaces move together either way",
                             .value = layer->surfaces ? "surfaces" : "screen",
                             .options = {{"surfaces", "Surface"}, {"screen", "Screen"}},
                             .on_pick = [engine, place](std::string v) {
                               const auto& now = engine.state.peek();
                               const auto* c = now ? control_at(*now, place) : nullptr;
                               if (!c) return;
                               auto next = *c;
                               // The target may have changed since the picker was drawn. If it is
                               // no longer a layer, the flag has nowhere to go and the control is
                               // sent as it stands.
                               if (auto* l = std::get_if<t::Layer>(&next.target))
                                 l->surfaces = v == "surfaces";
                               send(engine, place, next);
                             }}));
  } else {
    head.child(component(
        default_button,
        default_buttonProps{.toggled = mapped && picked->invert,
                            .text = "Invert",
                            .hint = hint("Lit while the switch is off: an inverted Mute lights "
                                         "while it plays, held it unmutes (press to talk)",
                                         "This target has no on and off to invert"),
                            .disabled = !connected || !can_hold,
                            .onclick = [flip](const Event&) { flip(true); }}));
  }
  head.child(
      component(default_button, default_buttonProps{.text = "Clear",
                                                    .disabled = !mapped || !connected,
                                                    .onclick = [engine, place](const Event&) {
                                                      // An empty control clears the place, so its name and
                                                      // switches go along with the target.
                                                      send(engine, place, std::nullopt);
                                                    }}));

  // Counted when the page is drawn and used only in the question. What gets cleared is read after
  // the answer, so the two can differ if controls change in between.
  const auto count = s.controls.size();
  const auto clear_all = [engine, count](const Event&) {
    engine.alerts.show(
        alert::Alert{.title = fmt::format("Clear all {} soft controls?", count),
                     .content = "Every soft button and push of this session goes back to empty.",
                     .yes = "Clear All",
                     .cancel = true},
        [engine](alert::AlertResult r) {
          if (r != alert::AlertResult::Yes) return;
          const auto& now = engine.state.peek();
          if (!now) return;
          // A copy, so the loop does not depend on the state's own list while the commands go out.
          // Each control is cleared by its own command.
          const auto to_clear = now->controls;
          for (const auto& c : to_clear) send(engine, c.place, std::nullopt);
        });
  };

  // The bottom row: each custom rotary's push and turn, and the REC buttons.
  auto row = el("div").cls("cv-strips cv-name-row");
  // Sixteen columns, each with the push, rotary and REC button of the same number. Places of the
  // Soft kind have no button in this row.
  for (std::uint8_t i = 0; i < 16; ++i) {
    // Makes a caption and its button as a pair. The caption counts from one, while the place keeps
    // the index from zero.
    const auto cell = [&](const char* caption, proto::Place at) {
      return std::vector<VNode>{
          el("span").cls("cv-tile-caption").child(text(fmt::format("{} {}", caption, i + 1))),
          component(control_button, control_buttonProps{true, false, at})};
    };
    auto col = el("div").cls("cv-strip cv-soft-column").with_key(std::to_string(i));
    col.add_children(cell("Push", proto::place::Push{i}));
    col.add_children(cell("Rotary", proto::place::Rotary{i}));
    col.add_children(cell("REC", proto::place::Rec{i}));
    row.child(std::move(col));
  }

  // The parts built above are moved into the tree here, so they must be complete by now and cannot
  // be used afterwards.
  return el("div")
      .cls("cv-soft-page")
      .child(
          el("div")
              .cls("cv-devices")
              .child(
                  el("div")
                      .cls("cv-device-list")
                      .child(component(
                          default_button,
                          default_buttonProps{
                              .text = "Clear All",
                              .hint = "Empties every soft button, push and REC button (asks first)",
                              .disabled = s.controls.empty() || !connected,
                              .onclick = clear_all}))
                      .child(std::move(list)))
              .child(el("div").cls("cv-device-pane").child(std::move(head)).child(std::move(pane))))
      .child(std::move(row));
}

}  // namespace ui::soft
