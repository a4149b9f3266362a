#pragma once
// A strip's other inputs: the connections into it beside its two input slots, in the order
// the other-inputs popup lists them. Pure.

#include <string>
#include <vector>

#include "src/ui/app/console/outputs.hpp"

namespace ui::output_page {

struct In {
  app::console::Out out;
  std::string family;  // "Device", "Solo", "Oscillator", or the shown strip's template
  proto::Tap send_tap = proto::tap::PreFader{};
  strip_dsp::params::Order order = strip_dsp::params::kDefaultOrder;
  bool operator==(const In&) const = default;
};

// Device ports, then strips (a send strip at its owner's place), solo buses, oscillators.
std::vector<In> inputs_of(const proto::MixerState& state, proto::StripId strip);

}  // namespace ui::output_page
