#pragma once
// Turning a rotary binding into a knob: its travel, value text and current value (`dial`),
// the seven-character label and text of a control-surface knob (`unit_knob`) and one encoder
// turn (`unit_step`). Pure functions of the mirrored state; the caller sends the value.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "src/proto/records/routing/target.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/rotary/knob.hpp"

namespace ui::soft {

// How a value is written: a function of the value, or a fixed text. Two functions are always
// equal, so a memo holding one notifies only when something shown changes.
struct Readout {
  struct Format {
    std::function<std::string(double)> fn;
  };
  struct Text {
    std::string text;
  };
  std::variant<Format, Text> how;
  std::string operator()(double v) const;
  bool operator==(const Readout& o) const;
};

struct Dial {
  rotary::Scale scale;
  Readout readout;
  double value = 0;
  bool centred = false;
  bool operator==(const Dial&) const = default;
};

// The knob of a concrete target; none for kinds without one, a Selected target, or what the
// state no longer holds.
std::optional<Dial> dial(const proto::MixerState& state, const proto::Target& target);

struct UnitKnob {
  rotary::Scale scale;
  std::string label;  // at most 7 characters
  std::string text;   // at most 7 characters
  proto::Target target;
  double value = 0;
  double pos = 0;  // 0 … 1 on the travel
  std::uint32_t steps = 0;
  bool centred = false;
  bool operator==(const UnitKnob&) const = default;
};

std::optional<UnitKnob> unit_knob(const proto::MixerState& state,
                                  std::optional<proto::StripId> selected, std::uint8_t n);
double unit_step(const UnitKnob& knob, double value, double ticks);
std::string unit_code(const proto::Param& param);

}  // namespace ui::soft
