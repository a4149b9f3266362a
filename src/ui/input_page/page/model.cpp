/*
 * Derives what the Input page shows from the mixer state, and turns control positions and option
 * values back into settings. Nothing here changes the state or keeps data between calls; the
 * caller sends any new value. input_view gathers a strip's inputs, solo buses and delay, and
 * delay_texts formats that result. The views give none for a strip that isn't in the state.
 */
#include "src/ui/input_page/page/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/check/check_routing.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/ui/app/console/ports.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::input_page {

namespace {

std::uint32_t to_count(double v) {
  return text::saturating_cast<std::uint32_t>(std::round(v));
}

// Rounds down to two decimals, so that a delay at its maximum isn't shown as more than the
// maximum; round2 goes to the nearest.
float floor2(float x) {
  return std::floor(x * 100.0f) / 100.0f;
}
float round2(float x) {
  return std::round(x * 100.0f) / 100.0f;
}

}  // namespace

bool rate_known(const proto::MixerState& state) {
  return mirror::device_rate(state).has_value();
}

float sound_speed(float t) {
  return proto::sound_speed(t);
}

// Time and distance are computed from the clamped sample count, so all three figures describe the
// same delay. At 48000 Hz and 343 m/s, 144 samples are 3 ms and about 1.03 m.
app::strip::DelayView delay_view(const proto::MixerState& state, const proto::InputDelay& delay) {
  const std::uint32_t rate = rate_of(state);
  const float c = sound_speed(state.air_temp.value);
  const std::uint32_t s = delay.samples(rate, state.air_temp.value);
  const std::uint32_t g = proto::InputDelay::max_samples(rate);
  app::strip::DelayView v;
  v.samples = std::min(s, g);
  const float rf = static_cast<float>(rate);
  v.ms = static_cast<float>(v.samples) / rf * 1000.0f;
  v.metres = c * static_cast<float>(v.samples) / rf;
  // A delay exactly at the maximum is rounded down too, but only one above it counts as capped.
  if (s >= g) {
    v.ms = floor2(v.ms);
    v.metres = floor2(v.metres);
  }
  v.capped = s > g;
  return v;
}

// The first name is the main solo bus, then come the extra ones, eight at most in all. An unnamed
// bus shows its position from 1, so an unnamed second extra bus is "3".
std::vector<std::string> solo_names(const proto::MixerState& state) {
  const std::size_t n = std::min<std::size_t>(state.solo_buses.size() + 1, 8);
  std::vector<std::string> out;
  out.push_back(state.solo.name.empty() ? "1" : state.solo.name);
  for (std::size_t k = 1; k < n; ++k) {
    const auto& name = state.solo_buses[k - 1].name;
    out.push_back(name.empty() ? std::to_string(k + 1) : name);
  }
  return out;
}

namespace {

// A strip source that can't be found counts as one channel; a solo source counts as two.
std::uint64_t channels_of(const proto::MixerState& state, const proto::Source& from) {
  if (const auto* hw = std::get_if<proto::source::Hw>(&from))
    return hw->port.width == proto::Width::Stereo ? 2 : 1;
  if (const auto* s = std::get_if<proto::source::Strip>(&from)) {
    const auto* strip = app::strip::strip_of(state, s->id);
    return strip && strip->width == proto::Width::Stereo ? 2 : 1;
  }
  if (std::holds_alternative<proto::source::Solo>(from)) return 2;
  return 1;
}

}  // namespace

std::optional<InputView> input_view(const proto::MixerState& state, proto::StripId id) {
  const auto* s = app::strip::strip_of(state, id);
  if (!s) return std::nullopt;
  InputView v;
  // The live slot also decides which of the strip's two trims is shown.
  v.slot = proto::live_slot(s->slot_mode, state.input_slot);
  v.stereo = s->width == proto::Width::Stereo;
  v.slot_trim_db = v.slot == proto::InputSlot::Secondary ? s->secondary_trim_db : s->trim_db;
  v.stereo_width = s->stereo_width;
  v.invert = s->invert;
  v.delay = s->delay;
  v.solo_to = s->solo_to;
  // The label and connection are moved out of the temporary list, so each must be read for the
  // other fields before its move.
  for (auto& [label, c] : app::console::slots(state, id, true)) {
    Input in;
    const auto* hw = std::get_if<proto::source::Hw>(&c.from);
    in.port_text = hw ? app::console::row_port(state, false, hw->port) : label;
    in.channels = channels_of(state, c.from);
    in.dead = app::console::dead_port(state, c);
    in.label = std::move(label);
    in.connection = std::move(c);
    v.inputs.push_back(std::move(in));
  }
  v.solo_names = solo_names(state);
  v.delay_view = delay_view(state, s->delay);
  v.rate_hz = rate_of(state);
  v.air_temp_c = state.air_temp.value;
  v.sound_m_s = sound_speed(v.air_temp_c);
  v.edits_template = s->edits.has_value();
  return v;
}

std::optional<GainModeView> gain_mode_view(const proto::MixerState& state, proto::StripId id) {
  using strip_dsp::params::Stage;
  const auto* s = app::strip::strip_of(state, id);
  // Send strips and group strips have no gain mode to show.
  if (!s || s->send_of || s->group) return std::nullopt;
  GainModeView v;
  v.gain_mode = s->gain_mode;
  const auto slot = proto::live_slot(s->slot_mode, state.input_slot);
  // Only the live slot's ports count; a single one with a preamp control is enough.
  for (const auto& port : proto::slot_ports(state.connections, id, slot))
    if (proto::preamp_ctl(state, port)) {
      v.preamp_behind = true;
      break;
    }
  // The order must match the index of a group's stages flags, because i selects from both.
  constexpr Stage stages[] = {Stage::Gate, Stage::Eq, Stage::Comp, Stage::DeEsser, Stage::Sat};
  for (std::size_t i = 0; i < 5; ++i) {
    for (const auto g : s->groups) {
      const auto* c = app::strip::strip_of(state, g);
      if (!c) continue;
      if (!c->group || !c->group->stages[i]) continue;
      v.shared_stages.emplace_back(proto::stage_name(stages[i], s->section.gate.mode));
      // One sharing group is enough, and stopping here keeps a stage from being listed twice.
      break;
    }
  }
  return v;
}

// The unit the delay was set in leads and also gives the bare number; the other two units follow
// as conversions.
DelayTexts delay_texts(const InputView& v) {
  const auto& d = v.delay_view;
  const std::string ms = fmt::format("{:.2f} ms", d.ms);
  const std::string m = fmt::format("{:.2f} m at {} \u00b0C", d.metres, text::whole(v.air_temp_c));
  const std::string n = fmt::format("{} samples", d.samples);
  DelayTexts t;
  if (std::holds_alternative<proto::delay::Samples>(v.delay)) {
    t = {n, std::to_string(d.samples), ms + std::string(text::DOT) + m};
  } else if (std::holds_alternative<proto::delay::Ms>(v.delay)) {
    t = {ms, fmt::format("{:.2f}", d.ms), m + std::string(text::DOT) + n};
  } else {
    t = {m, fmt::format("{:.2f}", d.metres), ms + std::string(text::DOT) + n};
  }
  if (d.capped) t.aside = "Capped at the maximum";
  return t;
}

// Rounds to half-dB steps: 1.3 doubles to 2.6, rounds to 3 and gives 1.5.
float trim_step(double db) {
  return static_cast<float>(std::round(db * 2.0) / 2.0);
}
// Maps 0 to 1 onto -24 to +24 dB with 0 dB in the middle; 0.6 gives 4.8, stepped to 5.
float trim_at(double p) {
  return trim_step((2.0 * p - 1.0) * 24.0);
}

// Maps 0 to 1 onto -1 to 2 in hundredths, so two thirds of the way is a width of 1.
float width_at(double p) {
  const float w = static_cast<float>(3.0 * p - 1.0);
  return std::round(w * 100.0f) / 100.0f;
}

// The cube gives short delays more of the travel: halfway is an eighth of the maximum. The time is
// rounded to 0.1 ms before it is converted, so 10 ms at 48000 Hz becomes 480 samples.
proto::InputDelay delay_at(double p, const proto::InputDelay& unit, std::uint32_t rate, float c) {
  const float t =
      static_cast<float>(std::round(p * p * p * proto::InputDelay::kMaxMs * 10.0) / 10.0);
  if (std::holds_alternative<proto::delay::Samples>(unit))
    return proto::delay::Samples{to_count(static_cast<double>(t) / 1000.0 * rate)};
  if (std::holds_alternative<proto::delay::Ms>(unit)) return proto::delay::Ms{t};
  return proto::delay::Meters{t / 1000.0f * c};
}

// Steps by one sample, 0.5 ms or 0.1 m and keeps the unit. The unsigned sample count is held at
// both ends because it would wrap; times and distances stop at zero.
proto::InputDelay delay_step(const proto::InputDelay& d, bool up) {
  if (const auto* s = std::get_if<proto::delay::Samples>(&d)) {
    if (up)
      return proto::delay::Samples{s->n == std::numeric_limits<std::uint32_t>::max() ? s->n
                                                                                     : s->n + 1};
    return proto::delay::Samples{s->n == 0 ? 0u : s->n - 1};
  }
  if (const auto* m = std::get_if<proto::delay::Ms>(&d))
    return proto::delay::Ms{up ? m->ms + 0.5f : std::max(m->ms - 0.5f, 0.0f)};
  const auto& m = std::get<proto::delay::Meters>(d);
  return proto::delay::Meters{up ? m.m + 0.1f : std::max(m.m - 0.1f, 0.0f)};
}

// Converts from the view's figures, so a delay above the maximum becomes the maximum when its unit
// changes. The keys are those of unit_key, and any other text means metres.
proto::InputDelay delay_in_unit(const std::string& unit, const app::strip::DelayView& v) {
  if (unit == "ms") return proto::delay::Ms{round2(v.ms)};
  if (unit == "samples") return proto::delay::Samples{v.samples};
  return proto::delay::Meters{round2(v.metres)};
}

const char* unit_key(const proto::InputDelay& d) {
  if (std::holds_alternative<proto::delay::Samples>(d)) return "samples";
  if (std::holds_alternative<proto::delay::Ms>(d)) return "ms";
  return "m";
}

// Works on its own copy; a bus switched on goes to the end and the others keep their order.
std::vector<std::uint8_t> solo_toggled(std::vector<std::uint8_t> solo_to, std::uint8_t bus) {
  const auto at = std::find(solo_to.begin(), solo_to.end(), bus);
  if (at != solo_to.end())
    solo_to.erase(at);
  else
    solo_to.push_back(bus);
  return solo_to;
}

std::optional<std::pair<proto::Late, std::optional<float>>> late_now(const proto::MixerState& state,
                                                                     proto::StripId id) {
  const auto* s = app::strip::strip_of(state, id);
  if (!s || s->group) return std::nullopt;
  // A fixed setting is returned without a time, since only Auto has one to work out.
  if (!std::holds_alternative<proto::late::Auto>(s->late)) return std::pair{s->late, std::nullopt};
  const auto lat = proto::latency(state);
  std::uint32_t most = 0;
  for (const auto& c : state.connections) {
    const auto* f = std::get_if<proto::source::Strip>(&c.from);
    const auto* t = std::get_if<proto::dest::Strip>(&c.to);
    if (!f || f->id != id || !t) continue;
    // The sum is taken in 64 bits so that two 32-bit latencies can't wrap.
    std::uint64_t v =
        std::uint64_t{proto::source_latency(state, lat, c)} + proto::edge_delay(state, lat, c);
    // What counts is how long the signal waits for the destination's arrival time: arrival at 480
    // samples and a path of 336 leave 144. A path longer than the arrival gives 0 instead of
    // wrapping below zero.
    if (const auto a = lat.arrival.find(t->id); a != lat.arrival.end())
      v = a->second > v ? 0 : v - a->second;
    // The longest wait among the strip's connections wins, clamped before it is narrowed to 32
    // bits.
    most = std::max<std::uint32_t>(
        most, static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)));
  }
  return std::pair{s->late, std::optional<float>(late_ms(state, most))};
}

// Rounds to whole milliseconds: 100 samples at 48000 Hz are 2.08 ms, shown as 2.
float late_ms(const proto::MixerState& state, std::uint32_t samples) {
  return std::round(static_cast<float>(samples) * 1000.0f / static_cast<float>(rate_of(state)));
}

app::texts::Choices late_options(const proto::Late& late, std::optional<float> now) {
  app::texts::Choices out{
      {"off", "Off"},
      {"auto", now ? fmt::format("Auto (now {} ms)", shared_ui::shortest(*now)) : "Auto"}};
  constexpr float times[] = {10, 20, 50, 100, 150, 200};
  for (const float t : times)
    out.emplace_back(shared_ui::shortest(t), shared_ui::shortest(t) + " ms");
  // A time outside the fixed list is added at the end, so the current setting has an option to
  // select: 75 adds "75 ms".
  if (const auto* m = std::get_if<proto::late::Ms>(&late))
    if (std::find(std::begin(times), std::end(times), m->ms) == std::end(times))
      out.emplace_back(shared_ui::shortest(m->ms), shared_ui::shortest(m->ms) + " ms");
  return out;
}

// Must write times just as late_options writes its keys, or the current choice would match no
// option.
std::string late_value(const proto::Late& late) {
  if (std::holds_alternative<proto::late::Off>(late)) return "off";
  if (std::holds_alternative<proto::late::Auto>(late)) return "auto";
  return shared_ui::shortest(std::get<proto::late::Ms>(late).ms);
}

// Reads late_value's text back; whatever is neither "auto" nor a number becomes Off.
proto::Late late_from(const std::string& value) {
  if (value == "auto") return proto::late::Auto{};
  if (const auto v = text::parse_float<float>(value)) return proto::late::Ms{*v};
  return proto::late::Off{};
}

}  // namespace ui::input_page
