// The tempo field, the oscillator number field and the oscillator row.
#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/settings_screen/general_parts.hpp"
#include "src/ui/settings_screen/settings_screen.hpp"
#include "src/ui/settings_screen/typed_number.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;

namespace {

// Ties a typed box to `n`: opening stores the current value as the one Escape returns to, each
// change goes through `edit`, and the typing ends in `finish` or `cancel`. The closures share
// ownership of `n`, so one left over from an earlier render still works on the same typing state.
VNode typed(const std::shared_ptr<TypedNumber>& n, std::string caption, std::string shown,
            std::string number, float current) {
  // Taken while the component renders, because `ontext` runs later from an event; a report that
  // waits out the typing pause is spawned in this scope.
  rx::Scope* scope = &component_scope();
  return component(
      input_page::typed_box,
      input_page::typed_boxProps{.caption = std::move(caption),
                                 .text = std::move(shown),
                                 .number = std::move(number),
                                 .onopen = [n, current] { n->begin(current); },
                                 .ontext = [n, scope](std::string t) { n->edit(t, *scope); },
                                 .oncancel = [n] { n->cancel(); },
                                 .ondone = [n] { n->finish(); }});
}

// The signals in the order the Signal pick offers them: pink noise first.
constexpr proto::OscSignal SIGNALS[] = {proto::OscSignal::Pink, proto::OscSignal::Sine,
                                        proto::OscSignal::Sweep, proto::OscSignal::Chirp};

}  // namespace

VNode tempo_box(const tempo_boxProps& p) {
  const auto& engine = use_context<connection::Engine>();
  // The hook keeps one TypedNumber across renders. A new one per render would forget the waiting
  // number and the value Escape goes back to.
  auto& n = use_hook<std::shared_ptr<TypedNumber>>([] {
    return std::make_shared<TypedNumber>(TypedRules{30, 300, false});
  });
  // Replaced on every render, so a pause that ends after a re-render reports through the newest
  // closure.
  n->report = [engine](float bpm) { (void)engine.send_with(proto::cmd::SetTempo{bpm}, true); };
  const auto number = shared_ui::shortest(p.tempo_bpm);
  return typed(n, "Tempo", number + " BPM", number, p.tempo_bpm);
}

VNode osc_number_box(const osc_number_boxProps& p) {
  // The limits are read on the first render only; a later change of `p.min` or `p.max` does not
  // reach the kept TypedNumber. Boxes with different limits therefore need different keys, as in
  // `osc_boxes`.
  auto& n = use_hook<std::shared_ptr<TypedNumber>>([&] {
    return std::make_shared<TypedNumber>(TypedRules{p.min, p.max, true});
  });
  n->report = [cb = p.onvalue](float v) { cb(v); };
  const auto number = shared_ui::shortest(p.value);
  // Only the shown text gets the unit and the typographic minus; `number` goes on without them.
  // `edit` reads either form of minus.
  return typed(n, p.caption, text::with_minus_sign(number + " " + p.unit), number, p.value);
}

// GCC 12's false -Wmaybe-uninitialized: the picked value std::function hands these lambdas
// is a whole string; it takes the moved copy's own buffer for unset.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
VNode osc_boxes(const osc_boxesProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto id = p.osc.id;
  // Edits address the oscillator by id, while its name and Remove go by position, so an edit still
  // reaches the same oscillator after the positions shift.
  const auto set = [engine, id](proto::OscEdit e) {
    (void)engine.send_with(proto::cmd::SetOsc{id, std::move(e)}, true);
  };
  const std::string name = "Osc " + std::to_string(p.number + 1u);
  // The index into SIGNALS doubles as the pick's option value, so the array and the option list
  // must keep the same order: Sine is 1 in both. A signal not in the array leaves 4, which matches
  // no option.
  std::size_t signal_index = 0;
  while (signal_index < 4 && SIGNALS[signal_index] != p.osc.signal) ++signal_index;

  auto grid = el("div").cls("cv-device-grid");
  grid.child(
      component(app::texts::device_pick,
                app::texts::device_pickProps{
                    .caption = name,
                    .hint = OSC_HELP,
                    .value = p.osc.on ? "on" : "off",
                    .options = {{"off", "Off"}, {"on", "On"}},
                    .on_pick = [set](std::string v) { set(proto::osc_edit::On{v == "on"}); }})
          .with_key("on"));
  grid.child(
      component(app::texts::device_pick,
                app::texts::device_pickProps{
                    .caption = "Signal",
                    .value = std::to_string(signal_index),
                    .options = {{"0", "Pink noise"}, {"1", "Sine"}, {"2", "Sweep"}, {"3", "Chirp"}},
                    .on_pick =
                        [set](std::string v) {
                          // Text that is no number, or an index above 3, sends nothing and never
                          // reaches the array.
                          const auto i = text::parse_uint<std::size_t>(v);
                          if (i && *i <= 3) set(proto::osc_edit::Signal{SIGNALS[*i]});
                        }})
          .with_key("signal"));
  // The third cell depends on the signal. "hz" and "secs" are separate keys so that switching
  // between Sine and Sweep builds a new box with its own limits, 20 to 20000 or 0.5 to 30. Other
  // signals get an empty div, which keeps Level in the same cell.
  if (p.osc.signal == proto::OscSignal::Sine)
    grid.child(
        component(osc_number_box,
                  osc_number_boxProps{.caption = "Frequency",
                                      .unit = "Hz",
                                      .value = p.osc.hz,
                                      .min = 20,
                                      .max = 20000,
                                      .onvalue = [set](float v) { set(proto::osc_edit::Hz{v}); }})
            .with_key("hz"));
  else if (p.osc.signal == proto::OscSignal::Sweep)
    grid.child(
        component(osc_number_box,
                  osc_number_boxProps{.caption = "Length",
                                      .unit = "s",
                                      .value = p.osc.secs,
                                      .min = 0.5f,
                                      .max = 30,
                                      .onvalue = [set](float v) { set(proto::osc_edit::Secs{v}); }})
            .with_key("secs"));
  else
    grid.child(el("div").with_key("none"));
  // With these limits a typed "-1" waits, as -10 is still in range, while "-18" goes out at once,
  // as -180 is not.
  grid.child(
      component(osc_number_box,
                osc_number_boxProps{.caption = "Level",
                                    .unit = "dBFS",
                                    .value = p.osc.level_db,
                                    .min = -90,
                                    .max = 0,
                                    .onvalue = [set](float v) { set(proto::osc_edit::Level{v}); }})
          .with_key("level"));
  // The first oscillator, at position 0, gets no Remove button.
  if (p.number >= 1)
    grid.child(remove_button(engine, alerts, p.connected, "Remove " + name + "?",
                             "The strips it feeds lose that input; the oscillators after it move "
                             "up one and play on.",
                             proto::cmd::RemoveOsc{p.number})
                   .with_key("remove"));
  return grid;
}
#pragma GCC diagnostic pop

}  // namespace ui::settings_screen
