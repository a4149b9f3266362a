/*
 * Works out what the automix views show from the mixer state and the meter frames, keeping nothing
 * between calls. members_of follows the console order and copies out the strips of one group for
 * the bank. The weight a fader writes and the gain on show both go through half_db, so they land
 * on the same 0.5 dB steps.
 */
#include <cmath>

#include <fmt/format.h>

#include "src/proto/rules/console_order.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/connection/mirror.hpp"

namespace ui::automix {

const char* const kHelp =
    "Strips in a group share one total gain by their level (Dugan-style): one talker is at full "
    "level, two share it, the total through the group stays one open mic's. The gain sits after "
    "the fader and mute, so the fader weights a mic and Mute takes it out; Pre outputs and PFL are "
    "unaffected. A strip joins from its A slot; Off puts every strip of the group at full level.";

std::vector<AutomixMember> members_of(const proto::MixerState& state, std::size_t group) {
  const auto order = proto::channel_order(state);
  std::vector<AutomixMember> out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const proto::Strip* found = mirror::strip(state, order[i]);
    // Skipped strips still use up a place: if the second of three channels is in no group, the
    // third keeps number 3.
    if (!found || !found->automix || found->automix->group != group) continue;
    out.push_back(AutomixMember{.strip = *found,
                                .number = i + 1,
                                .channels = found->width == proto::Width::Stereo ? 2u : 1u,
                                .weight = found->automix->weight_db});
  }
  return out;
}

std::string display_name(const proto::MixerState& state, std::size_t group) {
  if (group < state.automix.size() && !state.automix[group].name.empty())
    return state.automix[group].name;
  return fmt::format("Automix {}", group + 1);
}

float half_db(float x) {
  return std::round(2.0f * x) / 2.0f;
}

std::optional<float> shown_gain(const proto::StripLevels& automix, proto::StripId strip) {
  for (const auto& [id, v] : automix)
    if (id == strip) {
      // An attenuation of 0.2 rounds to 0 and is negated to −0.0, which compares equal to 0 and is
      // swapped for a plain zero.
      const float g = -half_db(v);
      return g == 0.0f ? 0.0f : g;  // no "−0.0"
    }
  return std::nullopt;
}

}  // namespace ui::automix
