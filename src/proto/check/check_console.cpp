// Console-wide settings: the input slot every strip listens to, the tempo, Mute All and the
// soft-control bindings.

#include <algorithm>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_control.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

// Does not look at the state, so choosing the slot already in use still makes a delta.
Outcome arm(const MixerState&, const cmd::SetInputSlot& c) {
  return delta::InputSlot{c.slot};
}

Outcome arm(const MixerState& state, const cmd::SetTempo& c) {
  const auto bpm = finite_in(c.bpm, "tempo", kMinTempoBpm, kMaxTempoBpm);
  if (!bpm) return refuse(bpm.error());
  if (*bpm == state.tempo_bpm) return {};
  return delta::Tempo{*bpm};
}

Outcome arm(const MixerState& state, const cmd::SetMuteAll& c) {
  if (c.on == state.mute_all) return {};
  return delta::MuteAll{c.on};
}

Outcome arm(const MixerState& state, const cmd::SetControl& c) {
  if (c.place.number() >= kPlacesPerKind) return refuse("There's no such soft control");
  std::vector<Control> list;
  // Drops the old binding of this place first, so a new one replaces it and an absent one clears
  // it.
  for (const auto& k : state.controls)
    if (k.place != c.place) list.push_back(k);
  if (c.control) {
    Control bound = *c.control;
    // The command's place wins over the one inside the control, and it must be set before the
    // check, which reads it to tell a rotary from a button.
    bound.place = c.place;
    bound.tidy();
    if (auto bad = control_refusal(state.strips, bound)) return refuse(*bad);
    list.push_back(std::move(bound));
    // Sorting by place makes the comparison below independent of the order in which controls were
    // bound.
    std::stable_sort(list.begin(), list.end(),
                     [](const Control& a, const Control& b) { return a.place < b.place; });
  }
  if (list == state.controls) return {};
  return delta::Controls{std::move(list)};
}

}  // namespace proto
