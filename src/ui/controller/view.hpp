#pragma once
// The window's view record that every control-surface unit reads: what the window selects,
// which layer, half and spill the units show and how their faders and knobs are used.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/home_view.hpp"
#include "src/settings/settings.hpp"

namespace ui::controller {

struct View {
  std::optional<std::pair<std::uint16_t, std::uint64_t>> selected_slot;
  std::optional<proto::StripId> selected_strip;
  std::optional<proto::StripId> spill;
  std::optional<proto::StripId> strip_send;
  std::array<bool, 16> lit{};
  std::uint16_t page = 0;
  bool sends = false;
  bool flip = false;
  bool all_faders = false;
  std::optional<settings::Strips> half;
  proto::RotaryMode rotary_mode = proto::RotaryMode::Pan;
  bool operator==(const View&) const = default;
};

}  // namespace ui::controller
