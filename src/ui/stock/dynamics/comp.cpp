// The compressor page: its transfer curve with the threshold and ratio grips, presets.
#include <algorithm>
#include <cmath>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/dynamics/kit.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using strip_dsp::params::Comp;
using strip_dsp::params::Detector;
using strip_dsp::params::Stage;

// Computes a compressor's gain reduction and transfer curve, holds its presets, and builds the
// page that edits one strip's compressor. comp_page gathers what it draws from the strip into one
// CompView, and its controls send changes back as small edits to the strip, not to that copy. The
// two graph grips have live values, which are laid over a second copy of the settings for the plot
// and the knobs. comp_path samples the curve through comp_out and comp_reduction, and preset_of
// recognises the settings that apply_preset writes.
float comp_reduction(float threshold, float ratio, float knee, float x) {
  // The share of each dB over the threshold that is taken away: ratio 4 gives 0.75. From 100 up
  // the ratio counts as infinite, so the share is exactly 1 and the output stops rising.
  const float s = ratio >= 100.0f ? 1.0f : 1.0f - 1.0f / ratio;
  const float d = x - threshold;
  // Half the knee lies on each side of the threshold. With a knee of 0 this test catches
  // everything up to the threshold and the next one can't be true, so the division by the knee is
  // never reached with zero.
  if (2.0f * d <= -knee) return 0.0f;
  if (2.0f * d < knee) {
    // A parabola that joins both straight parts without a step. With threshold -18, ratio 3 and
    // knee 6, an input of -18 gives k = 3 and 9 * 0.667 / 12 = 0.5 dB; at the upper edge, -15, it
    // gives 2 dB, the same as the straight line below.
    const float k = d + knee / 2.0f;
    return k * k * s / (2.0f * knee);
  }
  return d * s;
}

namespace {

// Output level in dB for an input level in dB. The reduction is a positive number, so it is
// subtracted, and the make-up gain is added after it.
double comp_out(const Comp& c, double x) {
  const float r = comp_reduction(static_cast<float>(c.threshold_db), static_cast<float>(c.ratio),
                                 static_cast<float>(c.knee_db), static_cast<float>(x));
  return x - r + c.gain_db;
}

// The fields a preset sets. Threshold, gain and link are not among them, so they survive a change
// of preset. A field added here must go into both apply_preset and preset_of.
struct Preset {
  const char* name;
  double ratio, knee_db, attack_ms, release_ms;
  bool auto_release;
  Detector detector;
  Cut key_low_cut;
};
// The order here is the order in the page's list. The limiter's ratio of 100 reaches the
// full-reduction case of comp_reduction, and its knee of 0 makes the corner sharp.
const Preset kPresets[] = {
    {"Vocal", 3.5, 9, 4, 120, true, Detector::Peak, 120.0},
    {"Opto", 2, 20, 15, 300, true, Detector::Rms, std::nullopt},
    {"Natural", 3, 6, 10, 150, false, Detector::Peak, std::nullopt},
    {"Punch", 4, 3, 1, 60, false, Detector::Peak, std::nullopt},
    {"Bus glue", 2, 10, 30, 300, true, Detector::Rms, 100.0},
    {"Limiter", 100, 0, 0.02, 50, false, Detector::Peak, std::nullopt},
};

// One snapshot of what the page shows of the strip. Its defaults are what gets drawn when the
// strip doesn't exist.
struct CompView {
  Comp comp;
  bool stereo = false;
  std::optional<proto::Key> key;
  // The name of the strip used as key; empty when there is no key or that strip isn't found.
  std::optional<std::string> source;
  bool operator==(const CompView&) const = default;
};

}  // namespace

// An SVG path over a 1000 by 1000 square, with input from -60 to 0 dB running left to right and
// output from 0 dB at the top to -60 at the bottom.
std::string comp_path(const Comp& c) {
  std::string out;
  // A typical point such as " L 1000.0 1000.0" takes 16 characters, so 18 for each of the 241
  // points normally avoids regrowing the string.
  out.reserve(241 * 18);
  for (int k = 0; k <= 240; ++k) {
    // Steps of 0.25 dB: k = 0 is -60, k = 168 is -18 and k = 240 is 0.
    const double x = -60 + 0.25 * k;
    out += k == 0 ? "M " : " L ";
    out += text::fixed(1000 * (x + 60) / 60, 1);
    out += ' ';
    // Dividing by -60 turns the axis over, as SVG's y grows downwards: -30 dB lands at 500. An
    // output of exactly 0 dB would give negative zero, which adding 0.0 makes positive. Output
    // above 0 dB gives a negative y, over the top edge.
    out += text::fixed(1000 * comp_out(c, x) / -60 + 0.0, 1);  // never "-0.0"
  }
  return out;
}

// Names must match exactly. An unknown name returns false and leaves the settings untouched.
bool apply_preset(Comp& c, const std::string& name) {
  for (const auto& p : kPresets)
    if (name == p.name) {
      c.ratio = p.ratio;
      c.knee_db = p.knee_db;
      c.attack_ms = p.attack_ms;
      c.release_ms = p.release_ms;
      c.auto_release = p.auto_release;
      c.detector = p.detector;
      c.key_low_cut = p.key_low_cut;
      // No preset has a high cut, so an earlier one is cleared; preset_of also insists on its
      // absence.
      c.key_high_cut = std::nullopt;
      return true;
    }
  return false;
}

// The exact comparison of doubles works because apply_preset copies the very same constants.
// Moving one of these fields away from its preset value ends the match, while threshold, gain,
// link and listen play no part.
std::optional<std::string> preset_of(const Comp& c) {
  for (const auto& p : kPresets)
    if (c.ratio == p.ratio && c.knee_db == p.knee_db && c.attack_ms == p.attack_ms &&
        c.release_ms == p.release_ms && c.auto_release == p.auto_release &&
        c.detector == p.detector && !c.key_high_cut && c.key_low_cut == p.key_low_cut)
      return p.name;
  return std::nullopt;
}

VNode comp_page(const comp_pageProps& p) {
  namespace sh = shared_ui;
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.strip;
  // Looks up the strip and, if it has a key, the key strip's name too, so the drawing code below
  // needs no lookups of its own.
  const auto view = use_memo([engine, id]() -> std::optional<CompView> {
    const auto* s = engine.keyed->strip(id);
    if (!s) return std::nullopt;
    CompView v{s->section.comp, s->width == proto::Width::Stereo, s->comp_key, std::nullopt};
    if (s->comp_key)
      if (const auto* k = engine.keyed->strip(s->comp_key->strip)) v.source = k->name;
    return v;
  });
  auto size = use_signal(std::pair<double, double>{1000, 500});
  // The picker's flag lives outside this page, so it is cleared when the page goes away; otherwise
  // it could still be set for the next page that reads it.
  use_drop([] { KEY_PICKER().set(false); });

  const auto& v0 = view.get();
  // A missing strip falls back to default settings, so the rest of the page can be built without
  // checking for it.
  const CompView v = v0 ? *v0 : CompView{};
  const Comp& c = v.comp;
  const auto [w, h] = size.get();

  const auto set = [&](auto f) { return kit::edit_with<double>(engine, id, f); };
  const auto on_threshold = set([](proto::Strip& s, double x) { s.section.comp.threshold_db = x; });
  const auto on_ratio = set([](proto::Strip& s, double x) { s.section.comp.ratio = x; });
  const auto on_knee = set([](proto::Strip& s, double x) { s.section.comp.knee_db = x; });
  const auto on_attack = set([](proto::Strip& s, double x) { s.section.comp.attack_ms = x; });
  const auto on_release = set([](proto::Strip& s, double x) { s.section.comp.release_ms = x; });
  // The knob works in percent and the strip stores a fraction: 50 is stored as 0.5. The Link knob
  // below multiplies by 100 to match.
  const auto on_link = set([](proto::Strip& s, double x) { s.section.comp.link = x / 100; });
  const auto on_low = kit::edit_with<Cut>(
      engine, id, [](proto::Strip& s, Cut x) { s.section.comp.key_low_cut = x; });
  const auto on_high = kit::edit_with<Cut>(
      engine, id, [](proto::Strip& s, Cut x) { s.section.comp.key_high_cut = x; });
  // The key belongs to the strip itself and not to its compressor section, which is why a preset
  // can't change it.
  const auto on_key = kit::edit_with<std::optional<proto::Key>>(
      engine, id, [](proto::Strip& s, std::optional<proto::Key> k) { s.comp_key = k; });
  // Flips the value found in the strip when the edit runs, not the one this drawing was made from.
  const auto on_listen = kit::edit_now(
      engine, id, [](proto::Strip& s) { s.section.comp.listen = !s.section.comp.listen; });
  const auto on_auto = kit::edit_now(engine, id, [](proto::Strip& s) {
    s.section.comp.auto_release = !s.section.comp.auto_release;
  });
  const auto on_detector =
      kit::edit_with<std::string>(engine, id, [](proto::Strip& s, std::string x) {
        // Any text other than "rms" selects Peak.
        s.section.comp.detector = x == "rms" ? Detector::Rms : Detector::Peak;
      });
  const auto on_preset = kit::edit_with<std::string>(
      engine, id, [](proto::Strip& s, std::string x) { (void)apply_preset(s.section.comp, x); });

  // Each of these two scales serves both a grip on the graph and the knob of the same name, so the
  // two can't drift apart.
  const rotary::Scale t_scale{-18.0, -60, 0, 0.1, false};
  const rotary::Scale r_scale{3.0, 1, 100, 0.1, true};
  const auto tk =
      rotary::use_knob(t_scale, rotary::sweep::Horizontal{w}, on_threshold, c.threshold_db);
  // The ratio grip sweeps over half the plot's height, while the threshold grip uses the full
  // width.
  const auto rk = rotary::use_knob(r_scale, rotary::sweep::Vertical{h / 2}, on_ratio, c.ratio);
  // The settings with the grips' current values laid over them. The plot gets both this and the
  // stored ones, and the Threshold and Ratio knobs show the live values.
  Comp live = c;
  live.threshold_db = live_value(tk);
  live.ratio = live_value(rk);
  const double t = live.threshold_db;
  // Strip 7 gives "n7-0". The plot and the input readout must get the same name.
  const std::string meter = "n" + std::to_string(id.value) + "-0";
  auto plot = comp_plot(CompPlot{.comp = c,
                                 .live = live,
                                 .threshold = tk,
                                 .ratio = rk,
                                 .width = w,
                                 .height = h,
                                 .size = size,
                                 .strip = id,
                                 .meter = meter,
                                 .on_low = on_low,
                                 .on_high = on_high});
  auto graph =
      kit::graph("Output over input", c.on, kit::input_readout(meter, "60")).child(std::move(plot));

  // Both lists of marks are linear over 24 dB: 3 dB sits at 3 / 24 = 0.125 and 12 dB at 0.5.
  auto display = kit::display(
      std::move(graph), id,
      {"k",
       24,
       Stage::Comp,
       {{0, "0"}, {0.5, "\u221212"}, {1.0, "\u221224"}},
       {{0, "0"}, {0.125, "\u22123"}, {0.25, "\u22126"}, {0.5, "\u221212"}, {1.0, "\u221224"}}});

  app::texts::Choices presets;
  // The name is both the value and the visible text, so what a pick returns is what apply_preset
  // looks for.
  for (const auto& pr : kPresets) presets.emplace_back(pr.name, pr.name);
  std::vector<VNode> character;
  character.push_back(
      el("div")
          .cls("cv-stock-cell")
          .child(component(
              app::texts::device_pick,
              app::texts::device_pickProps{
                  .caption = "Preset",
                  .hint = "Sets everything but the threshold, link and side chain "
                          "source; Vocal and Bus glue also cut the lows from the detector",
                  .value = preset_of(c).value_or(""),
                  .options = presets,
                  .on_pick = on_preset,
                  .class_ = "cv-cell-pick",
                  .placeholder = "Custom",
                  .open_up = true}))
          .child(component(
              app::texts::device_pick,
              app::texts::device_pickProps{.caption = "Detector",
                                           .value = c.detector == Detector::Rms ? "rms" : "peak",
                                           .options = {{"peak", "Peak"}, {"rms", "RMS"}},
                                           .on_pick = on_detector,
                                           .class_ = "cv-cell-pick",
                                           .open_up = true})));
  std::vector<VNode> curve;
  curve.push_back(kit::knob("Threshold", t, t_scale, false, app::texts::db_text, on_threshold));
  curve.push_back(kit::knob("Ratio", live.ratio, r_scale, false, app::texts::ratio_text, on_ratio));
  curve.push_back(kit::knob(
      "Knee", c.knee_db, rotary::Scale{6.0, 0, 24, 0.5, false}, false,
      [](double x) { return text::fixed(x, 1) + " dB"; }, on_knee));
  std::vector<VNode> timing;
  timing.push_back(kit::knob("Attack", c.attack_ms, rotary::Scale{10.0, 0.02, 200, 0.01, true},
                             false, app::texts::ms_text, on_attack));
  // Passes the auto release state where the knobs above pass a plain false.
  timing.push_back(kit::knob("Release", c.release_ms, rotary::Scale{150.0, 5, 3000, 1, true},
                             c.auto_release, app::texts::ms_text, on_release));
  timing.push_back(
      el("div")
          .cls("cv-stock-cell")
          .child(component(
              default_button,
              default_buttonProps{.toggled = c.auto_release,
                                  .text = "Auto release",
                                  .hint = "A short burst lets go fast, long compression slowly",
                                  .onclick = [on_auto](const Event&) { on_auto(); }})));
  std::vector<VNode> stereo;
  // The flag is true for a strip that isn't stereo and for one keyed from a strip.
  stereo.push_back(kit::knob(
      "Link", c.link * 100, rotary::Scale{100.0, 0, 100, 1, false}, !v.stereo || v.key.has_value(),
      [](double x) { return text::fixed(x, 0) + " %"; }, on_link));
  auto pots =
      el("div")
          .cls("cv-stock-pots")
          .child(component(pot_group,
                           pot_groupProps{"Character", 1, children_of(std::move(character))}))
          .child(component(pot_group, pot_groupProps{"Curve", 3, children_of(std::move(curve))}))
          .child(component(pot_group, pot_groupProps{"Timing", 3, children_of(std::move(timing))}))
          .child(component(pot_group, pot_groupProps{"Stereo", 1, children_of(std::move(stereo))}))
          .child(component(
              key_group,
              key_groupProps{.strip = id,
                             .hint = "What it listens to: its own signal, or another strip's",
                             .source = v.source.value_or("Own signal"),
                             .key = v.key,
                             .low_cut = c.key_low_cut,
                             .high_cut = c.key_high_cut,
                             .listen = c.listen,
                             .on_key = on_key,
                             .on_low_cut = on_low,
                             .on_high_cut = on_high,
                             .on_listen = on_listen}));
  // A compressor that is off still gets its full page, marked only by the extra class.
  return el("div")
      .cls(c.on ? "cv-stock" : "cv-stock bypassed")
      .attr("data-cv-page", "comp_page")
      .attr("data-cv-strip", std::to_string(id.value))
      .child(std::move(display))
      .child(std::move(pots))
      .child(component(key_popup, key_popupProps{.key = v.key, .on_key = on_key, .strip = id}));
}

}  // namespace ui::stock
