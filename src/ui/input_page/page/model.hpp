#pragma once
// What the Input page shows of one strip, worked out from the mirror: its inputs, the active
// slot, the delay readouts held to the longest delay, the solo bus names and what the
// gain-mode switches need; and the pure steps of the page's controls.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/strip/delay_view.hpp"
#include "src/ui/app/texts/choices.hpp"
#include "src/ui/connection/mirror.hpp"

namespace ui::input_page {

// The clock device's rate while it is open and reports one; 48000 Hz otherwise (a device
// reporting 0 Hz counts as not known, never as a divisor).
using mirror::rate_of;
// Whether `rate_of` read a real rate.
bool rate_known(const proto::MixerState& state);

// One thing that feeds the strip.
struct Input {
  std::string label;
  std::string port_text;
  proto::Connection connection;
  std::uint64_t channels = 1;
  bool dead = false;
  bool operator==(const Input&) const = default;
};

struct InputView {
  bool stereo = false;
  float slot_trim_db = 0;
  float stereo_width = 1;
  bool invert = false;
  proto::InputDelay delay;
  std::vector<std::uint8_t> solo_to;
  proto::InputSlot slot = proto::InputSlot::Primary;
  std::vector<Input> inputs;
  std::vector<std::string> solo_names;
  app::strip::DelayView delay_view;
  double max_delay_ms = proto::InputDelay::kMaxMs;
  std::uint32_t rate_hz = 48000;
  float sound_m_s = 0;
  float air_temp_c = 20;
  bool edits_template = false;
  bool operator==(const InputView&) const = default;
};

struct GainModeView {
  proto::GainMode gain_mode = proto::GainMode::Off;
  bool preamp_behind = false;
  std::vector<std::string> shared_stages;
  bool operator==(const GainModeView&) const = default;
};

float sound_speed(float air_temp_c);
app::strip::DelayView delay_view(const proto::MixerState& state, const proto::InputDelay& delay);
std::vector<std::string> solo_names(const proto::MixerState& state);
std::optional<InputView> input_view(const proto::MixerState& state, proto::StripId strip);
std::optional<GainModeView> gain_mode_view(const proto::MixerState& state, proto::StripId strip);

// The delay's texts: (readout, bare value, aside).
struct DelayTexts {
  std::string text;
  std::string number;
  std::string aside;
  bool operator==(const DelayTexts&) const = default;
};
DelayTexts delay_texts(const InputView& v);

// Control steps.
// The trim of slider position p: 0.5 dB steps, halves away from zero (`trim_step` of a dB).
float trim_at(double p);
float trim_step(double db);
float width_at(double p);
proto::InputDelay delay_at(double p, const proto::InputDelay& unit, std::uint32_t rate, float c);
proto::InputDelay delay_step(const proto::InputDelay& d, bool up);
proto::InputDelay delay_in_unit(const std::string& unit, const app::strip::DelayView& v);
std::vector<std::uint8_t> solo_toggled(std::vector<std::uint8_t> solo_to, std::uint8_t bus);
const char* unit_key(const proto::InputDelay& d);

// The late-run pick: the strip's `late` and, for Auto, how late it runs now in whole ms;
// none without the strip or for a control strip.
std::optional<std::pair<proto::Late, std::optional<float>>> late_now(const proto::MixerState& state,
                                                                     proto::StripId strip);
// A lateness in samples as whole milliseconds at the console's rate.
float late_ms(const proto::MixerState& state, std::uint32_t samples);
app::texts::Choices late_options(const proto::Late& late, std::optional<float> now);
std::string late_value(const proto::Late& late);
proto::Late late_from(const std::string& value);

}  // namespace ui::input_page
