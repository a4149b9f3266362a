/*
 * Draws one custom rotary of the console and sends what turning or double clicking it asks for.
 * `knob_of` resolves the binding at the rotary's place into a label, a title and, where the target
 * has a value, a dial. `custom_rotary` recomputes that when the state's shape, the selection or
 * the index changes, and gives the resolved target to the knob's change handler. That handler
 * calls `turn`, which checks the strip against the current state before it sends an edit. The
 * double click's binding is looked up and resolved at the time of the click.
 */
#include "src/ui/soft/rotary.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/proto/records/chars.hpp"
#include "src/serde/serde.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/soft/button.hpp"
#include "src/ui/soft/resolve.hpp"
#include "src/ui/soft/util.hpp"
#include "src/ui/soft/words.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::soft {

namespace {

using namespace ui::vdom;
namespace t = proto::target;

using detail::control_at;

// The position is clamped before the conversion and the level after it, so a turn past either end
// gives that end's level: 1.3 is converted as 1.0.
float level_of(double x) {
  return std::clamp(fader::pos_to_db(static_cast<float>(std::clamp(x, 0.0, 1.0))), fader::OFF_DB,
                    fader::TOP_DB);
}

}  // namespace

// An unmapped rotary and a refused target both return early without a dial or a target. They still
// get a label and a title, so the rotary can say why it is idle.
Knob knob_of(const proto::MixerState& s, std::optional<proto::StripId> selected, std::uint8_t n) {
  std::string push;
  // Built first because its text is appended to the title in each outcome below, including that of
  // a rotary with no mapping of its own. A blank name falls back to a description of the target.
  if (const auto* c = control_at(s, proto::place::Push{n})) {
    const auto name = proto::trim_white(c->name);
    push = fmt::format(" \u00b7 double tap: {}",
                       name.empty() ? describe(s, c->target) : std::string(name));
  }
  Knob k;
  const auto* c = control_at(s, proto::place::Rotary{n});
  if (!c) {
    k.label = "Custom";
    k.title = "Not mapped: Layout \u203a Soft Controls" + push;
    return k;
  }
  // The label is made from the target as bound, before resolving, so a control on the selection
  // reads "Sel · Vocal" rather than just "Vocal". A name given to the binding replaces the top
  // line only.
  auto l = label(s, selected, c->target, "");
  if (const auto name = proto::trim_white(c->name); !name.empty()) l.top = std::string(name);
  k.label = l.top;
  const auto r = resolve(s, selected, c->target);
  if (!r) {
    k.title = r.error() + push;
    return k;
  }
  k.title = fmt::format("{} \u00b7 {}{}", l.top, l.bottom, push);
  k.dial = dial(s, *r);
  // The target is set only together with a dial; `custom_rotary` relies on this when it
  // dereferences the target after testing just the dial.
  if (k.dial) k.target = *r;
  // Set for a resolved plug-in parameter whether or not it got a dial.
  if (const auto* p = std::get_if<t::Plugin>(&*r))
    if (const auto id = r->strip()) k.watch = std::pair{*id, p->slot};
  return k;
}

// What `x` means depends on the target: a position from 0 to 1 for a fader, a send or a plug-in
// parameter, -1 to 1 for pan, and the parameter's own value for a stock one. Other kinds of target
// send nothing.
void turn(const connection::Engine& engine, const proto::Target& target, double x) {
  const auto& state = engine.state.peek();
  if (!state) return;
  const auto id = target.strip();
  // The target was resolved when the knob was drawn, and its strip may have been removed since.
  if (!id || !proto::find_strip(state->strips, *id)) return;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, t::Fader>) {
          app::console::edit_strip(engine, *id,
                                   [db = level_of(x)](proto::Strip& s) { s.fader_db = db; });
        } else if constexpr (std::is_same_v<V, t::Pan>) {
          app::console::edit_strip(
              engine, *id,
              [p = static_cast<float>(std::clamp(x, -1.0, 1.0))](proto::Strip& s) { s.pan = p; });
        } else if constexpr (std::is_same_v<V, t::Stock>) {
          // `x` goes to the parameter's own `set` as it is, whereas the other kinds are clamped
          // here.
          app::console::edit_strip(
              engine, *id, [param = v.param, x](proto::Strip& s) { param.set(s.section, x); });
        } else if constexpr (std::is_same_v<V, t::Send>) {
          // The command names a connection, not two strips, so the route is looked up at each
          // turn. A group send has no level to set and is left alone. The missing route must be
          // tested first, since the second test reads through it.
          const auto route = send_conn(*state, *id, v.to);
          if (!route || std::holds_alternative<proto::send::Group>(
                            std::get<proto::source::Strip>(route->from).send))
            return;
          (void)engine.send_with(proto::cmd::SetSendLevel{route->id, level_of(x)}, true);
        } else if constexpr (std::is_same_v<V, t::Plugin>) {
          (void)engine.send_with(
              proto::cmd::SetParam{*id, v.slot, v.id,
                                   proto::param_set::Normalized{std::clamp(x, 0.0, 1.0)}},
              true);
        }
      },
      static_cast<const proto::Target::variant&>(target));
}

VNode custom_rotary(const custom_rotaryProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& st = use_context<settings::SettingsStore>();
  const auto& modes = use_context<app::console::Modes>();
  const auto& controls = use_context<Controls>();
  const auto& rec = use_context<recorder::ScreenState>();
  const auto& scenes = use_context<app::scenes::Scenes>();
  auto index = use_signal<std::uint8_t>(p.index);
  // The signal keeps the value of the first render, so a changed index is copied in here. The memo
  // below reads the signal and would otherwise keep showing the old rotary.
  if (index.peek() != p.index) index.set(p.index);
  const auto knob = use_memo([engine, st, index]() -> std::optional<Knob> {
    const auto* s = engine.keyed->shape();
    if (!s) return std::nullopt;
    auto k = knob_of(*s, st.field<&settings::Settings::selected_strip>().get(), index.get());
    // The dial shows its strip's level or pan, which the shape leaves out.
    if (k.target)
      if (const auto id = k.target->strip()) (void)engine.keyed->strip(*id);
    return k;
  });
  const auto& k = knob.get();
  if (!k) return placeholder();
  const auto n = p.index;
  // Captures the index by value and reads the state again when clicked, so a binding changed since
  // the last render is the one that acts. A refusal is shown as a notice; an empty place does
  // nothing.
  const auto push = [engine, st, modes, controls, rec, scenes, n](const Event&) {
    const auto& s = engine.state.peek();
    if (!s) return;
    const auto* c = control_at(*s, proto::place::Push{n});
    if (!c) return;
    const auto r = resolve(*s, st.field<&settings::Settings::selected_strip>().peek(), c->target);
    if (!r) return engine.notices.offer(1, r.error());
    act(engine, st, modes, controls, engine.alerts, rec, scenes, *r);
  };
  // The handler sits on the outer element, so the double click works on an idle rotary too.
  auto node = el("div")
                  .cls(k->dial ? "cv-custom" : "cv-rotary idle")
                  .attr("title", k->title)
                  .on("dblclick", push);
  if (k->dial) {
    const auto& d = *k->dial;
    const auto target = *k->target;
    // Keyed by the target: a rotary mapped to something else gets a fresh knob instead of one that
    // carries over the previous target's state.
    node.child(component(rotary::rotary_knob,
                         rotary::rotary_knobProps{
                             .label = k->label,
                             .value = d.value,
                             .min = d.scale.min,
                             .max = d.scale.max,
                             .step = d.scale.step,
                             .centered = d.centred,
                             .log = d.scale.log,
                             .detailed = true,
                             .text = [readout = d.readout](double v) { return readout(v); },
                             .onchange = [engine, target](double x) { turn(engine, target, x); }})
                   .with_key(serde::to_debug(target)));
  } else {
    node.child(el("span").cls("cv-rotary-caption").child(text(k->label)))
        .child(el("span").cls("cv-rotary-value").child(text("\u2014")));
  }
  if (k->watch)
    node.child(component(watch_slot, watch_slotProps{k->watch->first, k->watch->second})
                   .with_key(watch_key(k->watch->first, k->watch->second)));
  return node;
}

}  // namespace ui::soft
