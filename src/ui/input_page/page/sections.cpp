// The Input page's sections under the slot boxes: gain and trim, stereo width, delay, solo
// and the other inputs, drawn in the page's render from its view of the strip.
#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/preamp.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/input_page/page/page.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::input_page {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;
using app::texts::device_pick;
using app::texts::device_pickProps;

namespace {

VNode section_button(btn::default_buttonProps p) {
  p.fill = true;
  return component(btn::default_button, std::move(p));
}

constexpr const char* kTrackHint =
    "A gain move turns this slot's trim the other way: the level after trim holds";
constexpr const char* kFollowHint =
    "Thresholds move with the gain and sends against it: the sound holds, only the volume changes";
constexpr const char* kActsHint = "Acts when a console's preamp is behind this input";

std::pair<std::string, std::string> mode_hints(const std::optional<GainModeView>& g) {
  if (!g) return {kTrackHint, kFollowHint};
  if (!g->preamp_behind) return {kActsHint, kActsHint};
  if (g->shared_stages.empty()) return {kTrackHint, kFollowHint};
  return {kTrackHint,
          fmt::format(
              "Thresholds move with the gain and sends against it; shared stages keep theirs: {}",
              fmt::join(g->shared_stages, ", "))};
}

// Each section's edits of the strip, through the strip-edit helper.
auto setter(const InputSection& in) {
  return [engine = in.engine, id = in.id](app::console::Edit e) {
    app::console::edit_strip(engine, id, std::move(e));
  };
}

}  // namespace

// Gain, gain modes, trim, width, polarity.
VNode gain_section(const InputSection& in) {
  const auto* v = &in.view;
  const auto id = in.id;
  const auto& engine = in.engine;
  const auto set = setter(in);
  const auto& g = in.modes.get();
  const auto [track_hint, follow_hint] = mode_hints(g);
  const auto mode = g ? g->gain_mode : proto::GainMode::Off;
  const auto toggle_mode = [engine, id, modes = in.modes](proto::GainMode m) {
    const auto& now = modes.peek();
    const bool on = now && now->gain_mode == m;
    engine.send_with(proto::cmd::SetGainMode{id, on ? proto::GainMode::Off : m}, true);
  };
  const auto slot = v->slot;
  const std::vector<fader::Mark> trim_marks{
      {0, 0, "\u221224"}, {0.25, 0, "\u221212"}, {0.5, 6, "0"}, {0.75, 0, "+12"}, {1, 0, "+24"}};
  return el("div")
      .cls("cv-device-grid")
      .child(component(app::strip::gain_row, app::strip::gain_rowProps{id, slot}))
      // The two modes take two columns, so Trim starts the next row beside its slider.
      .child(el("div")
                 .cls("cv-seg cv-span-2")
                 .child(section_button(
                     {.toggled = mode == proto::GainMode::Tracking,
                      .text = "Gain Tracking",
                      .hint = track_hint,
                      .disabled = !g,
                      .onclick =
                          [toggle_mode](const Event&) { toggle_mode(proto::GainMode::Tracking); }}))
                 .child(section_button(
                     {.toggled = mode == proto::GainMode::Follow,
                      .text = "Chain Follow",
                      .hint = follow_hint,
                      .disabled = !g,
                      .onclick =
                          [toggle_mode](const Event&) { toggle_mode(proto::GainMode::Follow); }})))
      .child(component(trim_field, trim_fieldProps{id, v->slot_trim_db, slot}))
      .child(component(fader::slide_fader,
                       fader::slide_faderProps{
                           .value = (static_cast<double>(v->slot_trim_db) + 24.0) / 48.0,
                           .home = 0.5,
                           .origin = 0.5,
                           .marks = trim_marks,
                           .extra_class = "cv-span-2",
                           .onchange =
                               [engine, id, slot](double x) {
                                 engine.send_with(proto::cmd::SetTrim{id, slot, trim_at(x)}, true);
                               }}))
      .child(el("div")
                 .cls("cv-seg")
                 .child(section_button({.toggled = !v->stereo,
                                        .text = "Mono",
                                        .onclick =
                                            [set](const Event&) {
                                              set([](proto::Strip& s) {
                                                s.width = proto::Width::Mono;
                                              });
                                            }}))
                 .child(section_button({.toggled = v->stereo,
                                        .text = "Stereo",
                                        .onclick =
                                            [set](const Event&) {
                                              set([](proto::Strip& s) {
                                                s.width = proto::Width::Stereo;
                                              });
                                            }})))
      .child(section_button({.toggled = v->invert,
                             .text = "\u00d8 Polarity",
                             .onclick = [set, inv = !v->invert](const Event&) {
                               set([inv](proto::Strip& s) { s.invert = inv; });
                             }}));
}

// Stereo width.
VNode width_section(const InputSection& in) {
  const auto* v = &in.view;
  const auto set = setter(in);
  return el("div")
      .cls("cv-pane-sec")
      .child(el("div")
                 .cls("cv-device-grid")
                 .child(component(
                     slider_box,
                     slider_boxProps{.caption = "Width",
                                     .text = fmt::format("{:.0f} %", v->stereo_width * 100.0f),
                                     .position = (static_cast<double>(v->stereo_width) + 1.0) / 3.0,
                                     .reset = 2.0 / 3.0,
                                     .origin = 2.0 / 3.0,
                                     .marks = {{0, 12, "\u2212100"},
                                               {1.0 / 3.0, 12, "0"},
                                               {2.0 / 3.0, 12, "100"},
                                               {1, 0, "200"}},
                                     .off = !v->stereo,
                                     .onchange = [set](double x) {
                                       const float w = width_at(x);
                                       set([w](proto::Strip& s) { s.stereo_width = w; });
                                     }})));
}

// Delay.
VNode delay_section(const InputSection& in) {
  const auto* v = &in.view;
  const auto id = in.id;
  const auto set = setter(in);
  const auto texts = delay_texts(*v);
  std::vector<fader::Mark> delay_marks;
  for (const double ms : {0.0, 1.0, 5.0, 20.0, 100.0, 500.0})
    if (ms <= v->max_delay_ms)
      delay_marks.push_back({std::cbrt(ms / v->max_delay_ms), 0, shared_ui::shortest(ms)});
  const auto delay = v->delay;
  const auto rate = v->rate_hz;
  const float c = v->sound_m_s;
  const auto step = [set](bool up) {
    // Each step builds on what the helper sent last, not on the shown value.
    set([up](proto::Strip& s) { s.delay = delay_step(s.delay, up); });
  };
  const auto dv = v->delay_view;
  const double dpos = std::cbrt(std::max(static_cast<double>(dv.ms) / v->max_delay_ms, 0.0));
  return el("div")
      .cls("cv-pane-sec")
      .child(
          el("div")
              .cls("cv-device-grid")
              .child(component(delay_field,
                               delay_fieldProps{texts.text, texts.number, texts.aside, delay, id}))
              .child(component(
                  fader::slide_fader,
                  fader::slide_faderProps{.value = dpos,
                                          .home = 0,
                                          .origin = 0,
                                          .marks = std::move(delay_marks),
                                          .extra_class = "cv-span-2",
                                          .onchange =
                                              [set, delay, rate, c](double x) {
                                                const auto d = delay_at(x, delay, rate, c);
                                                set([d](proto::Strip& s) { s.delay = d; });
                                              }}))
              .child(el("div")
                         .cls("cv-seg")
                         .child(section_button({.icon = shared_ui::icons::MINUS,
                                                .onclick = [step](const Event&) { step(false); }}))
                         .child(section_button({.icon = shared_ui::icons::ADD,
                                                .onclick = [step](const Event&) { step(true); }})))
              .child(component(
                  device_pick,
                  device_pickProps{
                      .caption = "Unit",
                      .hint = "Metres become time by the speed of sound at Settings \u203a "
                              "General \u203a Mix \u203a Air Temperature",
                      .value = unit_key(delay),
                      .options = {{"ms", "ms"},
                                  {"m", "m (air " + text::whole(v->air_temp_c) + " \u00b0C)"},
                                  {"samples", "samples"}},
                      .on_pick =
                          [set, dv](std::string u) {
                            const auto d = delay_in_unit(u, dv);
                            set([d](proto::Strip& s) { s.delay = d; });
                          }}))
              .child(component(run_late_pick, run_late_pickProps{id})));
}

// Solo.
VNode solo_section(const InputSection& in) {
  const auto* v = &in.view;
  const auto set = setter(in);
  auto solos = el("div").cls("cv-device-grid");
  for (std::size_t k = 0; k < v->solo_names.size(); ++k) {
    const auto bus = static_cast<std::uint8_t>(k);
    const bool on = std::find(v->solo_to.begin(), v->solo_to.end(), bus) != v->solo_to.end();
    solos.child(section_button({.toggled = on,
                                .text = v->solo_names[k],
                                .onclick =
                                    [set, bus](const Event&) {
                                      set([bus](proto::Strip& s) {
                                        s.solo_to = solo_toggled(s.solo_to, bus);
                                      });
                                    }})
                    .with_key(std::to_string(k)));
  }
  return el("div")
      .cls("cv-pane-sec")
      .child(el("span").cls("cv-device-caption").child(vdom::text("Solo")))
      .child(std::move(solos));
}

// Other inputs: a tile opening their page, Add input and Patch Strips; none on a template.
VNode other_inputs_section(const InputSection& in) {
  const auto* v = &in.view;
  if (v->edits_template) return placeholder();
  {
    const auto popups = in.popups;
    const auto [kinds, count] = other_texts(v->inputs);
    return el("div")
        .cls("cv-pane-sec")
        .child(el("span").cls("cv-device-caption").child(vdom::text("Other Inputs")))
        .child(
            el("div")
                .cls("cv-device-grid")
                .child(el("div")
                           .cls("cv-pick-field cv-opens cv-span-2")
                           .attr("data-press", "true")
                           .attr("title", "Their levels and settings, on a page of their own")
                           .on("click", [popups](const Event&) { popups.other_inputs.set(true); })
                           .child(el("span").cls("cv-tile-caption").child(vdom::text("Inputs")))
                           .child(el("span").cls("cv-pick-aside").child(vdom::text(kinds)))
                           .child(el("span").cls("cv-pick-value").child(vdom::text(count))))
                .child(section_button({.text = "+ Add input",
                                       .onclick =
                                           [popups](const Event&) {
                                             popups.target.set(app::strip::Target{
                                                 app::strip::target::Input{std::nullopt}});
                                           }}))
                .child(section_button(
                    {.text = "Patch Strips",
                     .hint = "Every strip: a tap connects it to this one or disconnects it",
                     .onclick = [popups](const Event&) { popups.routes.set(true); }})));
  }
}

}  // namespace ui::input_page
