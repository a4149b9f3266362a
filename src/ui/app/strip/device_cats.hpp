#pragma once
// The categories the channel pickers offer: whole devices, or the device aliases that name
// runs of a device's channels, each with the device's channel counts while it is open.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/sessions/state.hpp"

namespace ui::app::strip {

namespace cat {
struct Device {
  std::string id;
  bool operator==(const Device&) const = default;
};
struct Alias {
  std::uint32_t id = 0;
  bool operator==(const Alias&) const = default;
};
struct Strips {
  bool operator==(const Strips&) const = default;
};
}  // namespace cat

// A picker's category. `device_cats` never yields Strips; the patch popup adds it.
using Cat = std::variant<cat::Device, cat::Alias, cat::Strips>;

struct CatEntry {
  Cat cat;
  std::string label;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> counts;  // (inputs, outputs) while open
  bool operator==(const CatEntry&) const = default;
};

// The (inputs, outputs) of an open device of the state; none when it is not open.
std::optional<std::pair<std::uint16_t, std::uint16_t>> open_counts(const proto::MixerState& state,
                                                                   const std::string& id);

// The clock device, then the followers: each as a whole device while it has no alias, else
// its aliases with a range on the chosen side, by that range.
std::vector<CatEntry> device_cats(const proto::MixerState& state, bool inputs);

}  // namespace ui::app::strip
