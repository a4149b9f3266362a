/*
 * Draws mappable mixer controls as buttons and turns pointer events into actions. look_of reduces
 * mixer and window state to a plain Look, which control_button memoizes, renders and copies into
 * its handlers: a press may start a hold, a release ends it, and a click acts, maps or shows a
 * refusal. soft_buttons decides how many buttons to mount from its measured height and publishes
 * that count in the window's Controls. A button whose target resolves to a plug-in slot also
 * mounts watch_slot, which repeats the watch command for as long as it stays mounted.
 */
#include "src/ui/soft/button.hpp"

#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/chars.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/soft/util.hpp"
#include "src/ui/soft/words.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::soft {

namespace {

using namespace ui::vdom;
using namespace std::chrono_literals;
namespace t = proto::target;
using S = settings::Settings;

using detail::control_at;

// " held group-color-N" when the strip is held muted by a control strip that mutes.
std::string held_class(const proto::MixerState& s, const proto::Target& target) {
  // The caller passes the resolved target when there is one, so a mute of the selected strip is
  // looked up by that strip's id. A target without a strip gives no class.
  const auto* m = std::get_if<t::Mute>(&target);
  if (!m) return "";
  const auto id = target.strip();
  const auto* strip = id ? proto::find_strip(s.strips, *id) : nullptr;
  // A strip that is muted itself is not marked: the class means that the mute comes from a group
  // alone.
  if (!strip || strip->mute) return "";
  for (const auto g : strip->groups) {
    const auto* c = proto::find_strip(s.strips, g);
    // The group must both pass its mute on and be muted now. The first such group in the strip's
    // order decides the colour, so with groups 6 and 7 and only 7 muted, the colour is that of 7.
    if (!c || !c->group || !c->group->mute || !c->mute) continue;
    std::string out = " held";
    if (c->color) out += fmt::format(" group-color-{}", *c->color);
    return out;
  }
  return "";
}

const char* cue_mark(proto::CueAction a) {
  switch (a) {
    case proto::CueAction::Play:
      return "\u25b6";
    case proto::CueAction::Stop:
      return "\u25a0";
    case proto::CueAction::StopAll:
      return "\u25a0";
    case proto::CueAction::Next:
      return "\u276f\u276f";
    case proto::CueAction::Prev:
      return "\u276e\u276e";
  }
  return "";
}

// The arguments are taken by value because the coroutine outlives the call that starts it. The
// loop has no exit of its own and ends when the owning component's task does.
task::Task<void> keep_watching(connection::Engine engine, proto::StripId strip, std::uint8_t slot) {
  // Sending comes before sleeping, so a fresh watcher asks at once instead of a second later.
  for (;;) {
    (void)engine.send_with(proto::cmd::WatchParams{strip, slot}, true);
    co_await task::sleep(1s);
  }
}

}  // namespace

std::string watch_key(proto::StripId strip, std::uint8_t slot) {
  return fmt::format("{}-{}", strip.value, static_cast<unsigned>(slot));
}

std::optional<Look> look_of(
    const proto::MixerState& s, const Ui& ui, proto::Place place,
    const std::optional<std::pair<std::string, std::optional<std::string>>>& next) {
  const auto* c = control_at(s, place);
  // An unmapped place still gets a Look, but with no control in it. That is how the tap handler
  // tells "not mapped" from "mapped but refused", since both carry an error as state.
  if (!c)
    return Look{tl::unexpected(std::string("Not mapped: a tap maps it")),
                "+",
                "",
                std::nullopt,
                {},
                {},
                false};
  Look look;
  look.control = *c;
  const auto l = label(s, ui.selected, c->target, next ? next->first : "\u2014");
  // Trimming makes a name of blanks count as no name, so the automatic label is used.
  const auto name = proto::trim_white(c->name);
  if (!name.empty())
    look.caption = std::string(name);
  else if (!l.bottom.empty())
    look.caption = l.top + "\n" + l.bottom;
  else
    look.caption = l.top;
  // The bound target may refer to the selected strip; the resolved one names the strip to act on,
  // or the error says why there is none.
  look.state = resolve(s, ui.selected, c->target);
  // A scene recall is refused here even if it resolved: without next-scene values the reason after
  // the colon is empty, otherwise it is the scene's own refusal.
  if (std::holds_alternative<t::SceneGo>(c->target) && (!next || next->second))
    look.state =
        tl::unexpected("Can't recall it: " + (next ? next->second.value_or("") : std::string()));
  // The comparison binds tighter than the "or": inversion flips only is_on, while here() lights
  // the button whatever the inversion. An inverted control that is on stays dark unless here()
  // holds.
  if (look.state) look.lit = is_on(s, ui, *look.state) != c->invert || here(ui, *look.state);
  const auto& target = look.state ? *look.state : c->target;
  // The classes follow the bound kind, so a refused control keeps them. Inversion drops the mute
  // and solo classes, and the held mark with them.
  if (std::holds_alternative<t::Mute>(c->target))
    look.classes = c->invert ? "" : " cv-mute" + held_class(s, target);
  else if (std::holds_alternative<t::Solo>(c->target))
    look.classes = c->invert ? "" : " cv-solo";
  else if (std::holds_alternative<t::ClearSolo>(c->target))
    look.classes = " cv-solo-lamp";
  else if (std::holds_alternative<t::Tap>(c->target))
    look.classes = " cv-tap";
  else if (std::holds_alternative<t::MuteAll>(c->target) ||
           std::holds_alternative<t::Record>(c->target))
    look.classes = " cv-mute";
  if (std::holds_alternative<t::Tap>(c->target)) {
    // NaN needs its own test, as std::max would return it unchanged. The floor of 1 bpm keeps the
    // division finite: 90 bpm gives 0.667 s and anything under 1 gives 60 s.
    const float bpm = std::isnan(s.tempo_bpm) ? 1.0f : std::max(s.tempo_bpm, 1.0f);
    look.beat = 60.0f / bpm;
  }
  if (look.state)
    if (const auto* p = std::get_if<t::Plugin>(&*look.state))
      if (const auto id = look.state->strip()) look.slot = std::pair{*id, p->slot};
  return look;
}

VNode control_button(const control_buttonProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& st = use_context<settings::SettingsStore>();
  const auto& modes = use_context<app::console::Modes>();
  const auto& controls = use_context<Controls>();
  const auto& rec = use_context<recorder::ScreenState>();
  const auto& scenes = use_context<app::scenes::Scenes>();
  const auto alerts = engine.alerts;
  const auto* next = try_use_context<app::scenes::NextScene>();
  const auto place = p.place;
  const auto look = use_memo([engine, st, modes, controls, next, place]() -> std::optional<Look> {
    const auto* s = engine.keyed->shape();
    // Without a mixer state there is no look, and the button is drawn as refused with no handlers
    // at all.
    if (!s) return std::nullopt;
    std::optional<std::pair<std::string, std::optional<std::string>>> go;
    if (next) {
      // The button's refusal: none when GO can recall the next scene, else why not.
      const auto& [name, ready] = next->label.get();
      const auto* why = std::get_if<std::string>(&ready);
      go = std::pair{name, why ? std::optional<std::string>(*why) : std::nullopt};
    }
    return look_of(*s, ui_get(st, modes, controls), place, go);
  });
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  const auto& shown = look.get();
  if (!shown)
    return el("div")
        .cls("cv-soft refused")
        .child(component(default_button, default_buttonProps{.fill = true}));
  // The handlers capture this copy, so they act on what was drawn when they were made.
  const Look l = *shown;
  const bool mapping = p.mapping;
  const bool momentary = l.control && l.control->momentary;
  std::string cls = "cv-soft";
  if (!mapping) cls += l.classes;
  if (!l.state && l.control) cls += " refused";
  if (p.past) cls += " past";
  std::string hint;
  if (!l.state)
    hint = l.state.error();
  else if (std::holds_alternative<t::AllFaders>(*l.state))
    hint = "Every shown fader follows the one you move; a typed value moves its own";
  else if (!mapping && momentary)
    hint = "Held: the release puts it back";
  // While mapping, the highlight marks the picked place and says nothing about the control being
  // on.
  const bool toggled = mapping ? controls.picked_place.get() == place : l.lit;
  const auto down = [engine, st, modes, controls, l, mapping, momentary, place](const Event& e) {
    const bool touch = e.data.pointer_type != "mouse";
    // The pointer kind is recorded before the guards, so it is kept even for presses that hold
    // nothing. A pen counts as touch.
    if (controls.pressed_by_touch.peek() != touch) controls.pressed_by_touch.set(touch);
    if (!l.state || mapping || !momentary || !holdable(*l.state)) return;
    hold(engine, st, modes, controls, place, *l.state, l.control->invert,
         e.data.pointer_id.value_or(0));
  };
  // Wired to up, cancel and leave alike, so a hold also ends when the pointer slides off or the
  // system takes it away.
  const auto up = [engine, st, modes, controls, place](const Event&) {
    release_place(engine, st, modes, controls, place);
  };
  const auto tap = [engine, st, modes, controls, alerts, rec, scenes, l, mapping, momentary,
                    place](const Event&) {
    if (mapping) return controls.picked_place.set(place);
    if (!l.control) {
      controls.picked_place.set(place);
      st.set_layout_tab(settings::LayoutTab::SoftControls);
      st.field<&S::view>().set(settings::View::Layout);
      st.save_soon();
      return;
    }
    // The press and the release have already done the work; acting on the click that follows them
    // would do it again.
    if (momentary) return;
    if (!l.state) return engine.notices.offer(1, l.state.error());
    act(engine, st, modes, controls, alerts, rec, scenes, *l.state);
  };
  auto node = el("div").cls(std::move(cls));
  if (l.beat) node.attr("style", fmt::format("--cv-beat: {:.3f}s", *l.beat));
  if (l.control)
    if (const auto* c = std::get_if<t::Cue>(&l.control->target))
      node.attr("data-mark", cue_mark(c->action));
  node.on("pointerdown", down).on("pointerup", up).on("pointercancel", up).on("pointerleave", up);
  node.child(component(
      default_button,
      default_buttonProps{
          .toggled = toggled, .text = l.caption, .hint = hint, .fill = true, .onclick = tap}));
  // The key holds strip and slot, so rebinding the button replaces the watcher instead of leaving
  // it on the old slot.
  if (l.slot)
    node.child(component(watch_slot, watch_slotProps{l.slot->first, l.slot->second})
                   .with_key(watch_key(l.slot->first, l.slot->second)));
  return node;
}

std::uint8_t buttons_fitting(double height) {
  // n buttons need 52n + 2(n - 1) = 54n - 2 pixels, hence the added 2: 106 gives 2 and 51 gives 0.
  const double n = std::floor((height + 2) / 54);
  // Written as a negation so that NaN ends up here along with zero and negative heights. The cap
  // is applied before the cast, which could not represent a large double.
  if (!(n > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(n, 16.0));
}

namespace {

void take_height(const rx::Signal<std::uint8_t>& fit, const rx::Signal<std::uint8_t>& shown,
                 double height) {
  // A height that is not finite leaves the last count standing.
  if (!std::isfinite(height)) return;
  const auto n = buttons_fitting(height);
  // Comparing through peek first avoids writing an unchanged count, which resizes within one 54 px
  // step would otherwise do.
  if (fit.peek() != n) fit.set(n);
  if (shown.peek() != n) shown.set(n);
}

// The page sends resizes with its next animation frame, and a window not shown yet draws
// none: a column waiting for its first resize stayed empty until the window had been shown
// and drawn. Its size asked for at mount comes back at once.
task::Task<void> first_measure(Element e, rx::Signal<std::uint8_t> fit,
                               rx::Signal<std::uint8_t> shown) {
  // If no rectangle comes back, the count stays as it was until a resize arrives.
  if (const auto r = co_await e.rect()) take_height(fit, shown, r->height);
}

}  // namespace

VNode soft_buttons(const soft_buttonsProps& p) {
  auto fit = use_signal<std::uint8_t>(0);
  const auto shown = use_context<Controls>().buttons_shown;
  // The measuring task is spawned in the component's own scope, which ties it to the column that
  // asked.
  rx::Scope* scope = &component_scope();
  const std::uint8_t count = p.mapping ? 16 : fit.get();
  auto node = el("div").cls(p.mapping ? "cv-soft-buttons picking" : "cv-soft-buttons");
  node.resized([fit, shown](const Event& e) { take_height(fit, shown, e.data.height); });
  node.mounted(
      [fit, shown, scope](Element e) { task::spawn(*scope, first_measure(e, fit, shown)); });
  for (std::uint8_t i = 0; i < count; ++i) {
    // The shared count is read only while mapping; the short circuit keeps the console's column
    // from reading it here.
    const bool past = p.mapping && i >= shown.get();
    node.child(
        component(control_button, control_buttonProps{p.mapping, past, proto::place::Soft{i}})
            .with_key(std::to_string(i)));
  }
  return node;
}

// Draws nothing: it exists so that mounting and unmounting start and stop the watch.
VNode watch_slot(const watch_slotProps& p) {
  const auto& engine = use_context<connection::Engine>();
  (void)use_task([engine, p] { return keep_watching(engine, p.strip, p.slot); });
  return placeholder();
}

}  // namespace ui::soft
