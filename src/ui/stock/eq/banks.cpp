// The banks under the EQ graph: one band, a cut, the shaping filter and the air model. They
// show what the page passes and edit through the strip-edit helper; only the air bank keeps
// a value of its own (the distance from before typing).
#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/stock/eq/eq.hpp"
#include "src/ui/stock/key_filter.hpp"
#include "src/ui/stock/listen.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
namespace params = strip_dsp::params;
using params::Direction;

namespace {

VNode cell(std::vector<VNode> items) {
  return el("div").cls("cv-stock-cell").add_children(std::move(items));
}

// The button keeps no state: it shows the value passed in, and a click only calls flip, whose edit
// changes the strip.
VNode on_button(bool on, std::string hint, std::function<void()> flip) {
  return component(default_button,
                   default_buttonProps{.toggled = on,
                                       .text = "On",
                                       .hint = std::move(hint),
                                       .onclick = [flip](const Event&) { flip(); }});
}

// Calls pot_group as a plain function, so the group adds no component of its own.
VNode group(std::string caption, std::uint8_t columns, std::vector<VNode> content) {
  return pot_group(pot_groupProps{std::move(caption), columns, children_of(std::move(content))});
}

// Fills in what every bank knob shares. The callers add the rest, such as log scale, centring,
// text format and the change handler; an empty def leaves the knob without a default.
rotary::rotary_knobProps knob(std::string label, double value, double min, double max,
                              std::optional<double> def, double step) {
  rotary::rotary_knobProps k;
  k.label = std::move(label);
  k.value = value;
  k.min = min;
  k.max = max;
  k.default_ = def;
  k.step = step;
  k.detailed = true;
  return k;
}

// The list opens upwards. The value has to be spelled like the first part of an option, which is
// why the banks build both from the same strings.
VNode pick_list(std::string caption, std::string value, app::texts::Choices options,
                std::function<void(std::string)> on_pick, std::string placeholder = {}) {
  return component(app::texts::device_pick,
                   app::texts::device_pickProps{.caption = std::move(caption),
                                                .value = std::move(value),
                                                .options = std::move(options),
                                                .on_pick = std::move(on_pick),
                                                .class_ = "cv-cell-pick",
                                                .placeholder = std::move(placeholder),
                                                .open_up = true});
}

VNode knob_node(rotary::rotary_knobProps k) {
  return component(rotary::rotary_knob, std::move(k));
}

}  // namespace

// Edits one band. Knobs and buttons show p.band, and each change goes through edit as a small
// function applied to the engine's band, so a handler alters its own field and can't write back
// older copies of the others.
VNode eq_band_bank(const eq_band_bankProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  const auto i = p.index;
  const auto& b = p.band;
  // Captures copies of the engine handle, strip and index, because the handlers run after this
  // render has returned.
  const auto edit = [engine, strip, i](std::function<void(params::Band&)> op) {
    (void)edit_band(engine, strip, i, op);
  };
  // Turns a member pointer into a knob handler: set(&params::Band::hz) gives a function that
  // writes the knob's value to hz. f and v are captured by value, as the locals are gone when the
  // edit runs.
  const auto set = [edit](double params::Band::*f) {
    return [edit, f](double v) { edit([f, v](params::Band& band) { band.*f = v; }); };
  };
  // The same for a field inside the band's dynamic part.
  const auto set_dyn = [edit](double params::Dynamic::*f) {
    return [edit, f](double v) { edit([f, v](params::Band& band) { band.dynamic.*f = v; }); };
  };
  // Frequency and Q reset to the values of the same band in a fresh EQ. An index beyond the last
  // band falls back to band 0 instead of reading past the array.
  const params::Band def = params::Eq{}.bands[i < params::kBands ? i : 0];
  const bool bell = b.kind == params::BandKind::Bell;
  // The dynamic controls other than Range need both a bell and Dynamic switched on.
  const bool unavailable = !bell || !b.dynamic.on;
  // The strip stores the range as a size plus a direction, while the knob shows one signed number.
  // A range of 6 reads as 6 when the direction boosts and −6 when it doesn't; with Dynamic off the
  // knob rests at 0.
  const double signed_range = !b.dynamic.on                         ? 0.0
                              : eq_ops::boosts(b.dynamic.direction) ? b.dynamic.range_db
                                                                    : -b.dynamic.range_db;
  // The band's kind is checked first, because on a shelf or notch turning Dynamic on wouldn't make
  // the control available.
  const auto hint = [&](const char* moving) -> std::string {
    if (!bell) return "Bells only";
    return b.dynamic.on ? moving : "Turn Dynamic on first";
  };
  const bool loud = b.dynamic.direction == Direction::CutWhenLoud ||
                    b.dynamic.direction == Direction::BoostWhenLoud;

  auto freq = knob("Frequency", b.hz, 20, 20000, def.hz, 1);
  freq.log = true;
  freq.text = app::texts::hz_text;
  freq.onchange = set(&params::Band::hz);
  auto gain = knob("Gain", b.gain_db, -18, 18, 0.0, 0.1);
  gain.centered = true;
  // A notch has no gain to set, so the knob is off for that kind.
  gain.off = b.kind == params::BandKind::Notch;
  gain.text = app::texts::db_text;
  gain.onchange = set(&params::Band::gain_db);
  auto q = knob("Q", b.q, 0.3, 10, def.q, 0.01);
  q.log = true;
  q.text = q_text;
  q.onchange = set(&params::Band::q);
  auto range = knob("Range", signed_range, -18, 18, 0.0, 0.5);
  range.centered = true;
  // Unlike the other dynamic knobs, Range stays usable on a bell while Dynamic is off.
  range.off = !bell;
  range.text = range_text;
  // The signed value goes to bank_range with the whole band, since what this knob shows is drawn
  // from on, direction and range_db together.
  range.onchange = [edit](double v) { edit([v](params::Band& x) { eq_ops::bank_range(x, v); }); };
  auto threshold = knob("Threshold", b.dynamic.threshold_db, -60, 0, -20.0, 0.1);
  threshold.off = unavailable;
  threshold.text = app::texts::db_text;
  threshold.onchange = set_dyn(&params::Dynamic::threshold_db);
  auto ratio = knob("Ratio", b.dynamic.ratio, 1, 10, 2.0, 0.1);
  ratio.log = true;
  ratio.off = unavailable;
  ratio.text = app::texts::ratio_text;
  ratio.onchange = set_dyn(&params::Dynamic::ratio);
  auto attack = knob("Attack", b.dynamic.attack_ms, 0.1, 200, 5.0, 0.1);
  attack.log = true;
  attack.off = unavailable;
  attack.text = app::texts::ms_text;
  attack.onchange = set_dyn(&params::Dynamic::attack_ms);
  auto release = knob("Release", b.dynamic.release_ms, 5, 2000, 100.0, 1);
  release.log = true;
  release.off = unavailable;
  release.text = app::texts::ms_text;
  release.onchange = set_dyn(&params::Dynamic::release_ms);

  app::texts::Choices kinds;
  // The same word serves as value and label. These spellings have to agree with kind_label, which
  // supplies the current choice, and kind_of, which reads the picked one.
  for (const char* k : {"Bell", "Lo shelf", "Hi shelf", "Notch"}) kinds.emplace_back(k, k);
  // Builds the Above or Below button. The caller passes loud to one and !loud to the other, so
  // exactly one is lit.
  auto side = [&](const char* label, bool toggled, const char* moving, Direction (*to)(Direction)) {
    return component(default_button, default_buttonProps{.toggled = toggled,
                                                         .text = label,
                                                         .hint = hint(moving),
                                                         .disabled = unavailable,
                                                         .onclick = [edit, to](const Event&) {
                                                           // The function is applied to the direction found at
                                                           // the time of the edit, not to the one that was
                                                           // drawn.
                                                           edit([to](params::Band& x) {
                                                             x.dynamic.direction =
                                                                 to(x.dynamic.direction);
                                                           });
                                                         }});
  };
  // Bands are numbered from 1 on screen but from 0 in every edit.
  return fragment(
      {group("Band " + std::to_string(i + 1), 5,
             {cell({on_button(b.on, {}, [edit] { edit([](params::Band& x) { x.on = !x.on; }); }),
                    pick_list("Kind", eq_ops::kind_label(b.kind), kinds,
                              [edit](std::string t) {
                                edit([t](params::Band& x) { x.kind = eq_ops::kind_of(t); });
                              })}),
              component(listen_cell,
                        listen_buttonProps{.strip = strip,
                                           .listening = p.listening,
                                           .on_toggle =
                                               [engine, strip, i] {
                                                 (void)edit_eq(engine, strip, [i](params::Eq& eq) {
                                                   // Goes through edit_eq and not the band's edit,
                                                   // because the listen choice belongs to the whole EQ.
                                                   eq_ops::toggle_listen(
                                                       eq, static_cast<std::uint8_t>(i));
                                                 });
                                               }}),
              knob_node(std::move(freq)), knob_node(std::move(gain)), knob_node(std::move(q))}),
       group("Dynamic", 6,
             {knob_node(std::move(range)),
              cell({side("Above", loud, "Moves while the band is over the threshold", eq_ops::loud),
                    side("Below", !loud, "Moves while the band is under the threshold",
                         eq_ops::quiet)}),
              knob_node(std::move(threshold)), knob_node(std::move(ratio)),
              knob_node(std::move(attack)), knob_node(std::move(release))})});
}

// Serves both cuts: p.low chooses the caption, the default frequency, the listen index and which
// cut the edits reach.
VNode eq_cut_bank(const eq_cut_bankProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  const bool low = p.low;
  const auto edit = [engine, strip, low](std::function<void(params::Cut&)> op) {
    (void)edit_cut(engine, strip, low, op);
  };
  app::texts::Choices slopes;
  // Butterworth filters gain 6 dB per octave with each order. A Linkwitz-Riley filter is two equal
  // Butterworth filters in series, so its slopes come in steps of 12.
  for (int s : {6, 12, 18, 24, 30, 36, 42, 48})
    slopes.emplace_back("BW " + std::to_string(s), "BW " + std::to_string(s));
  for (int s : {12, 24, 36, 48})
    slopes.emplace_back("LR " + std::to_string(s), "LR " + std::to_string(s));
  // Has to be spelled exactly like an option above, for instance "LR 24", for the list to
  // recognise the current choice. Any kind other than Linkwitz-Riley is shown as BW.
  const std::string value =
      std::string(p.cut.kind == params::CutKind::LinkwitzRiley ? "LR" : "BW") + " " +
      std::to_string(p.cut.slope);
  auto freq =
      knob("Frequency", p.cut.hz, p.range.min, p.range.max, low ? 100.0 : 10000.0, p.range.step);
  freq.log = true;
  // The frequency can still be moved while the cut is off, as long as listening is on.
  freq.off = !p.cut.on && !p.listening;
  freq.text = app::texts::hz_text;
  freq.onchange = [edit](double v) { edit([v](params::Cut& c) { c.hz = v; }); };
  // The cuts have listen indexes of their own, passed to the same toggle that takes band indexes.
  const std::uint8_t index = low ? params::kListenLowCut : params::kListenHighCut;
  return group(
      low ? "Low cut" : "High cut", 3,
      {cell({on_button(p.cut.on, {}, [edit] { edit([](params::Cut& c) { c.on = !c.on; }); }),
             pick_list("Slope", value, slopes,
                       [edit](std::string t) {
                         // One choice carries both kind and slope, so the whole cut is handed over
                         // with the text.
                         edit([t](params::Cut& c) { eq_ops::cut_choice(c, t); });
                       })}),
       component(listen_cell, listen_buttonProps{.strip = strip,
                                                 .listening = p.listening,
                                                 .on_toggle =
                                                     [engine, strip, index] {
                                                       (void)edit_eq(
                                                           engine, strip, [index](params::Eq& eq) {
                                                             eq_ops::toggle_listen(eq, index);
                                                           });
                                                     }}),
       knob_node(std::move(freq))});
}

// Builds one gain knob per entry of gain_db and one frequency box with a slope list per entry of
// hz, so the array sizes decide how many appear.
VNode eq_shape_bank(const eq_shape_bankProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  const auto edit = [engine, strip](std::function<void(params::Shaping&)> op) {
    (void)edit_shaping(engine, strip, op);
  };
  std::vector<VNode> gains;
  for (std::size_t i = 0; i < p.shaping.gain_db.size(); ++i) {
    auto k = knob(std::to_string(i + 1), p.shaping.gain_db[i], -12, 12, 0.0, 0.1);
    k.centered = true;
    k.text = app::texts::db_text;
    // i is captured by value; a reference would point at a loop counter that no longer exists when
    // the knob moves.
    k.onchange = [edit, i](double v) { edit([i, v](params::Shaping& s) { s.gain_db[i] = v; }); };
    // The key ties each knob to its position, so a rerender matches it with the same gain.
    gains.push_back(knob_node(std::move(k)).with_key(std::to_string(i)));
  }
  app::texts::Choices slopes;
  // Here value and label differ: the list hands back "12" but shows "12 dB", and the current slope
  // below is passed as the bare number too.
  for (int s : {6, 12, 18, 24}) slopes.emplace_back(std::to_string(s), std::to_string(s) + " dB");
  std::vector<VNode> knees;
  for (std::size_t i = 0; i < p.shaping.hz.size(); ++i) {
    // Taken from the current shaping on every render, so a change to the shaping also renews the
    // limits of each box.
    const auto [lo, hi] = knee_bounds(p.shaping, i);
    knees.push_back(
        cell({component(key_filter_box,
                        key_filter_boxProps{.caption = "Knee " + std::to_string(i + 1),
                                            .value = p.shaping.hz[i],
                                            .min = lo,
                                            .max = hi,
                                            .on_change =
                                                [edit, i](Cut v) {
                                                  // The box can report an empty value, but a knee has
                                                  // no unset state, so clearing it writes nothing and
                                                  // the old frequency stays.
                                                  if (v)
                                                    edit([i, hz = *v](params::Shaping& s) {
                                                      s.hz[i] = hz;
                                                    });
                                                }}),
              pick_list("Slope", std::to_string(p.shaping.slope[i]), slopes,
                        [edit, i](std::string t) {
                          edit([i, t](params::Shaping& s) {
                            s.slope[i] = eq_ops::read_slope(t, 12);
                          });
                        })})
            .with_key(std::to_string(i)));
  }
  return fragment(
      {group("Shape", 1,
             {cell({on_button(p.shaping.on, {},
                              [edit] { edit([](params::Shaping& s) { s.on = !s.on; }); })})}),
       group("Gains", 5, std::move(gains)), group("Knees", 4, std::move(knees))});
}

// Distance is applied while it is being typed, so cancelling needs the earlier value; remembered
// holds it from onopen until oncancel.
VNode eq_air_bank(const eq_air_bankProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  const auto edit = [engine, strip](std::function<void(params::Atmos&)> op) {
    (void)edit_atmos(engine, strip, op);
  };
  // Starts with the current distance, so it holds a real value even before the box is first
  // opened.
  const auto remembered = use_signal<double>(p.atmos.distance_m);
  const double distance = p.atmos.distance_m;
  app::texts::Choices strengths;
  // Offers 100 down to 10 in steps of ten. A stored strength between them, such as 85, isn't in
  // the list, and the placeholder passed below carries its text, "85 %".
  for (int s = 100; s >= 10; s -= 10)
    strengths.emplace_back(std::to_string(s), std::to_string(s) + " %");
  const std::string strength = text::fixed(p.atmos.strength_pct, 0);
  return group(
      "Air", 2,
      {cell({on_button(p.atmos.on, "Gives back what this much air takes off the top",
                       [edit] { edit([](params::Atmos& a) { a.on = !a.on; }); }),
             el("div")
                 .cls("cv-pick-field readonly")
                 .child(el("span").cls("cv-tile-caption").child(vdom::text("Settings \u203a Air")))
                 .child(el("span").cls("cv-pick-value").child(vdom::text(p.conditions)))}),
       cell({component(input_page::typed_box,
                       input_page::typed_boxProps{
                           .caption = "Distance",
                           .text = text::fixed(distance, 0) + " m",
                           .number = text::fixed(distance, 0),
                           .onopen = [remembered, distance] { remembered.set(distance); },
                           .ontext =
                               [edit](std::string t) {
                                 // Each readable entry is written at once, and text without a
                                 // distance in it changes nothing. Opening at 30 and typing 45
                                 // puts 45 in the strip before Enter is pressed.
                                 if (const auto d = eq_ops::read_distance(t))
                                   edit([d](params::Atmos& a) { a.distance_m = *d; });
                               },
                           .oncancel =
                               [edit, remembered] {
                                 // The remembered value is read when the cancel happens, not when
                                 // the handler was built, so it is the one stored by the latest
                                 // onopen. In the example it puts 30 back.
                                 edit([d = remembered.peek()](params::Atmos& a) {
                                   a.distance_m = d;
                                 });
                               }}),
             pick_list(
                 "Strength", strength, strengths,
                 [edit](std::string t) {
                   // Text that isn't a number is ignored and the strength stays.
                   if (const auto v = text::parse_float<double>(t))
                     edit([v](params::Atmos& a) { a.strength_pct = *v; });
                 },
                 strength + " %")})});
}

// Chooses the bank for the current pick. The values shown come from p.live, while the listen state
// and the cut limits come from p.eq, so both have to describe the same strip.
VNode eq_bank(const eq_bankProps& p) {
  const auto& live = p.live;
  // One flag for the whole EQ: it is true whenever anything is listened to, whichever bank is
  // open.
  const bool listening = p.eq.listen.has_value();
  const auto bounds = cut_bounds(p.eq);
  switch (p.pick.kind) {
    case EqPick::Band:
      // The picked band indexes the array directly, so it has to be a valid band whenever the kind
      // is Band.
      return component(eq_band_bank,
                       eq_band_bankProps{p.pick.band, live.bands[p.pick.band], p.strip, listening});
    case EqPick::LowCut:
      // The low cut runs from 20 Hz up to a limit computed by cut_bounds, while the high cut below
      // takes both ends from there. The scale's empty first value is not used by the bank, which
      // has its own defaults of 100 and 10000 Hz.
      return component(eq_cut_bank,
                       eq_cut_bankProps{rotary::Scale{std::nullopt, 20, bounds.lc_max, 1, true},
                                        live.low_cut, p.strip, true, listening});
    case EqPick::HighCut:
      return component(eq_cut_bank, eq_cut_bankProps{rotary::Scale{std::nullopt, bounds.hc_min,
                                                                   bounds.hc_max, 1, true},
                                                     live.high_cut, p.strip, false, listening});
    case EqPick::Shape:
      return component(eq_shape_bank, eq_shape_bankProps{live.shaping, p.strip});
    case EqPick::Air:
      // Air leaves the switch for the return at the end, which also gives the function a result
      // for a kind outside the listed ones.
      break;
  }
  return component(eq_air_bank, eq_air_bankProps{p.conditions, live.atmos, p.strip});
}

}  // namespace ui::stock
