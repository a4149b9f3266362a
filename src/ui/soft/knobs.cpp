/*
 * Carries a rotary binding from the mixer state to a drawable knob and back to a new value.
 * unit_knob finds the control at a rotary, resolves its target to a concrete one, asks dial for
 * travel, readout and value, then shortens the texts for the surface. unit_step later works from
 * that finished knob alone, without the state, so both sides must agree on the unit: faders and
 * sends use a position from 0 to 1, pan runs from -1 to 1, plug-in parameters from 0 to 1, and
 * stock parameters keep their own units. A lookup that fails on the way gives nullopt, which means
 * there is no knob to show.
 */
#include "src/ui/soft/knobs.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "src/ui/soft/util.hpp"

#include "src/proto/records/chars.hpp"
#include "src/ui/app/console/knob_texts.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/soft/resolve.hpp"
#include "src/ui/soft/words.hpp"

namespace ui::soft {

namespace {

namespace t = proto::target;
namespace p = proto::param;
using strip_dsp::params::Stage;

using serde::Overloaded;

// Only a target that names its strip by id gives a result. One that still says "selected" yields
// null, so targets have to go through resolve before they reach dial.
const proto::Strip* strip_of(const proto::MixerState& s, const proto::Who& who) {
  const auto* w = std::get_if<proto::who::Strip>(&who);
  return w ? proto::find_strip(s.strips, w->id) : nullptr;
}

// Takes a plain function pointer, so a capturing lambda does not fit and the readout holds no
// reference to the state it was built from.
Readout format(std::string (*fn)(double)) {
  return Readout{Readout::Format{fn}};
}

// The dial's value is the fader position from 0 to 1, not the decibels passed in, and the readout
// receives that position too. The clamp comes first so that a level beyond either end of the law
// still lands on the travel.
Dial fader_dial(float db) {
  return Dial{rotary::Scale{std::nullopt, 0, 1, 0.001, false}, format(app::console::send_text),
              fader::db_to_pos(std::clamp(db, fader::OFF_DB, fader::TOP_DB)), false};
}

// Follows the route from the strip to the destination and takes the level from whichever tap the
// send uses. A route whose send is neither pre nor post has no level, and so gets no knob.
std::optional<float> send_level(const proto::MixerState& s, const t::Send& x) {
  const auto* w = std::get_if<proto::who::Strip>(&x.who);
  if (!w) return std::nullopt;
  const auto route = send_conn(s, w->id, x.to);
  if (!route) return std::nullopt;
  // std::get throws on any other alternative, so this relies on send_conn returning only routes
  // that start at a strip.
  const auto& send = std::get<proto::source::Strip>(route->from).send;
  if (const auto* pre = std::get_if<proto::send::Pre>(&send)) return pre->level_db;
  if (const auto* post = std::get_if<proto::send::Post>(&send)) return post->level_db;
  return std::nullopt;
}

// Searches the parameter lists for strip and slot, then for the id. The result points into
// s.params, so it must not outlive the state or a change to that list.
const proto::ParamInfo* plugin_param(const proto::MixerState& s, proto::StripId strip,
                                     std::uint8_t slot, std::uint32_t id) {
  for (const auto& list : s.params)
    if (list.strip == strip && list.slot == slot)
      for (const auto& info : list.params)
        if (info.id == id) return &info;
  return nullptr;
}

// Filled by position in stock_scale, so the field order matters. centred comes last with a
// default, which lets only the two gain entries name it.
struct StockScale {
  double min, max, step;
  bool log;
  Readout readout;
  bool centred = false;
};

// Gives each stock parameter its limits, step, curve and readout. The section is needed just for
// the two cut filters, whose limits depend on each other. The visitor has no catch-all, so a new
// parameter kind does not compile until it gets a scale here.
StockScale stock_scale(const strip_dsp::params::Section& sec, const proto::Param& param) {
  namespace d = app::texts::param_dial;
  const auto db = format(app::texts::db_text);
  const auto ms = format(app::texts::ms_text);
  const auto hz = format(app::texts::hz_text);
  return std::visit(
      Overloaded{
          [&](const p::Mix&) {
            return StockScale{0, 1, 0.01, false, format(d::mix)};
          },
          [&](const p::Gain&) { return StockScale{-24, 24, 0.5, false, db, true}; },
          [&](const p::GateThreshold&) {
            return StockScale{-80, 0, 0.1, false, db};
          },
          [&](const p::GateRange&) {
            return StockScale{-80, 0, 0.5, false, db};
          },
          [&](const p::GateRatio&) {
            // The true marks a logarithmic travel. Each log entry with fixed limits starts above
            // zero, because zero has no place on such a scale.
            return StockScale{1, 10, 0.1, true, format(d::ratio)};
          },
          [&](const p::GateHysteresis&) {
            return StockScale{0, 12, 0.5, false, format(d::decibels)};
          },
          [&](const p::GateAttack&) {
            return StockScale{0.05, 100, 0.01, true, ms};
          },
          [&](const p::GateHold&) {
            return StockScale{0, 2000, 1, false, ms};
          },
          [&](const p::GateRelease&) {
            return StockScale{5, 3000, 1, true, ms};
          },
          [&](const p::CompThreshold&) {
            return StockScale{-60, 0, 0.1, false, db};
          },
          [&](const p::CompRatio&) {
            return StockScale{1, 100, 0.1, true, format(app::texts::ratio_text)};
          },
          [&](const p::CompKnee&) {
            return StockScale{0, 24, 0.5, false, format(d::decibels)};
          },
          [&](const p::CompAttack&) {
            return StockScale{0.02, 200, 0.01, true, ms};
          },
          [&](const p::CompRelease&) {
            return StockScale{5, 3000, 1, true, ms};
          },
          [&](const p::CompLink&) {
            return StockScale{0, 1, 0.01, false, format(d::percent_of_fraction)};
          },
          [&](const p::DeessAmount&) {
            return StockScale{0, 100, 1, false, format(d::percent)};
          },
          [&](const p::DeessHz&) {
            return StockScale{2000, 12000, 10, true, hz};
          },
          [&](const p::SatAmount&) {
            return StockScale{0, 100, 1, false, format(d::percent)};
          },
          [&](const p::BandHz&) {
            return StockScale{20, 20000, 1, true, hz};
          },
          [&](const p::BandGain&) { return StockScale{-18, 18, 0.1, false, db, true}; },
          [&](const p::BandQ&) {
            return StockScale{0.3, 10, 0.01, true, format(d::plain)};
          },
          [&](const p::LowCutHz&) {
            const auto& hi = sec.eq.high_cut;
            // Keeps the low cut a factor of 1.1 below an active high cut: at 100 Hz the maximum is
            // 90.9. A high cut at 15 Hz would give 13.6, below the minimum of 20, so the floor of
            // 20.02 keeps the range from turning over. With the high cut off, its top of 20000
            // stands in, giving about 18182.
            const double max = hi.on ? std::max(hi.hz / 1.1, 20.02) : 20000 / 1.1;
            return StockScale{20, max, 1, true, hz};
          },
          [&](const p::HighCutHz&) {
            const auto& lo = sec.eq.low_cut;
            // The mirror case: a low cut at 100 Hz puts the minimum at 110, and one that is off
            // leaves 22, which is 20 times 1.1. The maximum is pushed just above the minimum when
            // needed: a low cut at 20000 gives 22000 to 22022 rather than an empty range.
            const double min = lo.on ? lo.hz * 1.1 : 22;
            return StockScale{min, std::max(min * 1.001, 20000.0), 1, true, hz};
          },
      },
      static_cast<const proto::Param::variant&>(param));
}

double position(const rotary::Scale& scale, double v) {
  return scale.position(v);
}

// The limit is in characters, not bytes, which matters for the arrow and the minus sign since both
// take several bytes in UTF-8.
std::string cut7(std::string s) {
  proto::cut_chars(s, 7);
  return s;
}

// Makes the automatic label for a control without a name. Target kinds not listed get an empty
// string.
std::string unit_label(const proto::MixerState& s, const proto::Target& target) {
  return std::visit(
      Overloaded{[](const t::Fader&) { return std::string("Fdr"); },
                 [](const t::Pan&) { return std::string("Pan"); },
                 [&](const t::Send& x) {
                   // The arrow takes one of the seven characters, which leaves six for the
                   // destination's name. A destination that is no longer in the state shows as a
                   // question mark.
                   const auto* to = proto::find_strip(s.strips, x.to);
                   return "\u2192" + (to ? short_name(to->name, 6) : std::string("?"));
                 },
                 [](const t::Stock& x) { return unit_code(x.param); },
                 [&](const t::Plugin& x) {
                   // Prefers the parameter's own title and falls back to the slot counted from
                   // one, so slot 1 reads "P2".
                   const auto id = target.strip();
                   if (const auto* info = id ? plugin_param(s, *id, x.slot, x.id) : nullptr)
                     return short_name(info->title, 3);
                   return fmt::format("P{}", x.slot + 1);
                 },
                 [](const auto&) { return std::string(); }},
      static_cast<const proto::Target::variant&>(target));
}

}  // namespace

// A fixed text ignores the value. A default-built Readout holds an empty function, and calling it
// throws std::bad_function_call.
std::string Readout::operator()(double v) const {
  if (const auto* f = std::get_if<Format>(&how)) return f->fn(v);
  return std::get<Text>(how).text;
}

bool Readout::operator==(const Readout& o) const {
  // Different kinds are unequal at once, which also ensures that the std::get below finds the
  // alternative it asks for.
  if (how.index() != o.how.index()) return false;
  if (const auto* a = std::get_if<Text>(&how)) return a->text == std::get<Text>(o.how).text;
  // std::function objects cannot be compared with each other. A Dial whose formatter alone changed
  // therefore counts as unchanged.
  return true;
}

// Each branch looks up what the target refers to and returns nullopt if it is gone. The unit of
// the value depends on the branch, and unit_step makes the same split.
std::optional<Dial> dial(const proto::MixerState& s, const proto::Target& target) {
  return std::visit(Overloaded{
                        [&](const t::Fader& x) -> std::optional<Dial> {
                          const auto* strip = strip_of(s, x.who);
                          if (!strip) return std::nullopt;
                          return fader_dial(strip->fader_db);
                        },
                        [&](const t::Pan& x) -> std::optional<Dial> {
                          const auto* strip = strip_of(s, x.who);
                          if (!strip) return std::nullopt;
                          return Dial{rotary::Scale{std::nullopt, -1, 1, 0.01, false},
                                      format(app::console::pan_text), strip->pan, true};
                        },
                        [&](const t::Send& x) -> std::optional<Dial> {
                          const auto level = send_level(s, x);
                          if (!level) return std::nullopt;
                          return fader_dial(*level);
                        },
                        [&](const t::Stock& x) -> std::optional<Dial> {
                          const auto* strip = strip_of(s, x.who);
                          if (!strip) return std::nullopt;
                          auto value = x.param.get(strip->section);
                          // A parameter that this section holds no value for gets no dial.
                          if (!value) return std::nullopt;
                          auto sc = stock_scale(strip->section, x.param);
                          // A stored value with no place on the travel reads as its minimum, so
                          // nothing derived from it is ever not a number.
                          if (!std::isfinite(*value) || (sc.log && *value <= 0)) value = sc.min;
                          // A finite value outside the limits passes through unchanged here;
                          // unit_knob clamps the position but not the value.
                          return Dial{rotary::Scale{std::nullopt, sc.min, sc.max, sc.step, sc.log},
                                      sc.readout, *value, sc.centred};
                        },
                        [&](const t::Plugin& x) -> std::optional<Dial> {
                          const auto id = target.strip();
                          const auto* info = id ? plugin_param(s, *id, x.slot, x.id) : nullptr;
                          if (!info) return std::nullopt;
                          // A parameter with 4 steps moves by 0.25. One with 0 steps is continuous
                          // and gets a fine step, which also avoids dividing by zero.
                          const double step = info->steps > 0 ? 1.0 / info->steps : 0.001;
                          // The text is the one stored with the parameter, so it describes the
                          // stored value and does not follow a value passed to the readout.
                          return Dial{rotary::Scale{std::nullopt, 0, 1, step, false},
                                      Readout{Readout::Text{info->text}}, info->value, false};
                        },
                        [](const auto&) -> std::optional<Dial> { return std::nullopt; },
                    },
                    static_cast<const proto::Target::variant&>(target));
}

// Builds what one surface knob shows. No control at the place, a target that does not resolve and
// a target without a dial all end in nullopt.
std::optional<UnitKnob> unit_knob(const proto::MixerState& s,
                                  std::optional<proto::StripId> selected, std::uint8_t n) {
  const auto* control = detail::control_at(s, proto::place::Rotary{n});
  if (!control) return std::nullopt;
  // From here on only the resolved target is used, and it is stored in the knob, so a turn goes to
  // the strip that was selected when the knob was built.
  const auto target = resolve(s, selected, control->target);
  if (!target) return std::nullopt;
  const auto d = dial(s, *target);
  if (!d) return std::nullopt;
  // Trimming comes before the empty test, so a name made only of spaces also gets the automatic
  // label.
  std::string label(proto::trim_white(control->name));
  if (label.empty()) {
    label = unit_label(s, *target);
    const auto id = target->strip();
    const auto* strip = id ? proto::find_strip(s.strips, *id) : nullptr;
    if (strip && !strip->name.empty()) {
      // Fits the strip name behind the code, with a space if at least three characters remain.
      // "Fdr" has length 3, so room is 3 and gives "Fdr Kck"; "GThr" has room 2, so the space is
      // dropped for "GThrVox". The lengths are unsigned, so both subtractions are guarded: a full
      // label such as an arrow with six letters would otherwise wrap to a huge number.
      const std::size_t len = proto::count_chars(label);
      const std::size_t room = len + 1 >= 7 ? 0 : 7 - (len + 1);
      if (room > 2)
        label = fmt::format("{} {}", label, short_name(strip->name, room));
      else
        label += short_name(strip->name, len >= 7 ? 0 : 7 - len);
    }
  }
  UnitKnob k;
  k.scale = d->scale;
  k.label = cut7(std::move(label));
  k.text = cut7(d->readout(d->value));
  k.target = *target;
  k.value = d->value;
  k.pos = std::clamp(position(d->scale, d->value), 0.0, 1.0);
  // An infinite position has already been clamped to 0 or 1, but NaN passes through std::clamp
  // unchanged and has to be caught here.
  if (!std::isfinite(k.pos)) k.pos = 0;
  // Dereferencing the strip id relies on dial having succeeded: for a plug-in target it returns a
  // dial only if that id exists. The raw step count is kept because unit_step chooses its own
  // increment from it.
  if (const auto* x = std::get_if<t::Plugin>(&*target))
    if (const auto* info = plugin_param(s, *target->strip(), x->slot, x->id)) k.steps = info->steps;
  k.centred = d->centred;
  return k;
}

// Returns the value after a turn, in the unit the knob's value uses; negative ticks turn down. The
// current value is a parameter of its own, so it need not equal the one stored in the knob.
double unit_step(const UnitKnob& k, double value, double ticks) {
  const auto& sc = k.scale;
  if (std::holds_alternative<t::Fader>(k.target) || std::holds_alternative<t::Send>(k.target)) {
    const float pos = std::clamp(static_cast<float>(value), 0.0f, 1.0f);
    // Faders and sends move in half decibels, so the position is turned into a level first.
    // Anything quieter than -60.5 counts as -60.5, so one tick up from off lands on -60 instead of
    // crawling through levels far below it.
    float d = std::max(fader::pos_to_db(pos), -60.5f);
    // Adds the ticks, then rounds to the half-decibel grid: -12.3 plus one tick is -11.8, which
    // becomes -12.0.
    d = static_cast<float>(std::round((d + 0.5f * static_cast<float>(ticks)) * 2.0f)) / 2.0f;
    // The way back down: -60 minus one tick is -60.5, which snaps to off.
    if (d < -60.0f) d = fader::OFF_DB;
    return fader::db_to_pos(std::clamp(d, fader::OFF_DB, fader::TOP_DB));
  }
  // 64 ticks cover the whole pan range from -1 to 1.
  if (std::holds_alternative<t::Pan>(k.target)) return std::clamp(value + ticks / 32, -1.0, 1.0);
  if (std::holds_alternative<t::Plugin>(k.target)) {
    // A parameter with 1 to 128 steps moves one step per tick. Continuous and finer ones move
    // 1/128, so the full range takes no more than 128 ticks.
    const double step = k.steps >= 1 && k.steps <= 128 ? 1.0 / k.steps : 1.0 / 128;
    return std::clamp(value + ticks * step, 0.0, 1.0);
  }
  // Repeats the check made in dial, because the value passed in may be a raw stored one.
  if (!std::isfinite(value) || (sc.log && value <= 0)) value = sc.min;
  // Other knobs move by 1/128 of their travel per tick, so on a log scale a tick is a ratio rather
  // than a fixed amount. For a band gain from -18 to 18 that is 0.28 dB, which from 0 lands on
  // 0.3.
  const double at = std::clamp(sc.position(value) + ticks / 128, 0.0, 1.0);
  double r = sc.quantise(sc.value_at(at));
  // Where a tick is smaller than a step, rounding would bring the value back to where it was and
  // the knob would stick. One whole step in the direction of the turn is taken instead, however
  // many ticks came in.
  if (ticks != 0 && r == sc.quantise(value))
    r = sc.quantise(value + (ticks > 0 ? 1 : -1) * sc.step);
  return r;
}

// Short codes of at most four characters for a one-digit or two-digit band number, which leaves at
// least three for a strip name. Mix and gain exist in several stages and so take a stage letter in
// front. Bands are stored from zero and shown from one, so band 12 gives "B13G".
std::string unit_code(const proto::Param& param) {
  const auto letter = [](Stage s) -> std::string {
    switch (s) {
      case Stage::Gate:
        return "G";
      case Stage::Eq:
        return "E";
      case Stage::Comp:
        return "C";
      case Stage::DeEsser:
        return "D";
      case Stage::Sat:
        return "S";
      // A stage without a letter leaves the bare "Mx" or "Gn".
      default:
        return "";
    }
  };
  return std::visit(Overloaded{[&](const p::Mix& x) { return letter(x.stage) + "Mx"; },
                               [&](const p::Gain& x) { return letter(x.stage) + "Gn"; },
                               [](const p::GateThreshold&) { return std::string("GThr"); },
                               [](const p::GateRange&) { return std::string("GRng"); },
                               [](const p::GateRatio&) { return std::string("GRat"); },
                               [](const p::GateHysteresis&) { return std::string("GHys"); },
                               [](const p::GateAttack&) { return std::string("GAtk"); },
                               [](const p::GateHold&) { return std::string("GHld"); },
                               [](const p::GateRelease&) { return std::string("GRel"); },
                               [](const p::CompThreshold&) { return std::string("CThr"); },
                               [](const p::CompRatio&) { return std::string("CRat"); },
                               [](const p::CompKnee&) { return std::string("CKne"); },
                               [](const p::CompAttack&) { return std::string("CAtk"); },
                               [](const p::CompRelease&) { return std::string("CRel"); },
                               [](const p::CompLink&) { return std::string("CLnk"); },
                               [](const p::DeessAmount&) { return std::string("DAmt"); },
                               [](const p::DeessHz&) { return std::string("DFrq"); },
                               [](const p::SatAmount&) { return std::string("SAmt"); },
                               [](const p::BandHz& b) { return fmt::format("B{}F", b.band + 1); },
                               [](const p::BandGain& b) { return fmt::format("B{}G", b.band + 1); },
                               [](const p::BandQ& b) { return fmt::format("B{}Q", b.band + 1); },
                               [](const p::LowCutHz&) { return std::string("LoC"); },
                               [](const p::HighCutHz&) { return std::string("HiC"); }},
                    static_cast<const proto::Param::variant&>(param));
}

}  // namespace ui::soft
