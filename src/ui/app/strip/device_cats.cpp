/*
 * Builds the category list for the channel pickers from the devices and aliases in the state. The
 * main device comes first and the secondaries follow, and each entry carries the counts that
 * open_counts finds for its device. Entries hold copies of ids and names, so they stay valid when
 * the state changes.
 */
#include "src/ui/app/strip/device_cats.hpp"

#include <algorithm>

#include "src/proto/records/devices/naming.hpp"

namespace ui::app::strip {

std::optional<std::pair<std::uint16_t, std::uint16_t>> open_counts(const proto::MixerState& state,
                                                                   const std::string& id) {
  // device_state belongs to whichever device is the clock, so the acting master goes before the
  // main device. With "dev:b" acting, "dev:b" reads device_state and the main device is looked up
  // among the secondary states.
  const std::string* master = state.acting_master        ? &*state.acting_master
                              : state.device.has_value() ? &state.device->id
                                                         : nullptr;
  const proto::DeviceState* ds = nullptr;
  if (master && *master == id) {
    ds = &state.device_state;
  } else {
    const auto it = std::find_if(state.secondary_states.begin(), state.secondary_states.end(),
                                 [&](const proto::SecondaryState& s) { return s.id == id; });
    if (it != state.secondary_states.end()) ds = &it->state;
  }
  const auto* open = ds ? proto::open_of(*ds) : nullptr;
  if (!open) return std::nullopt;
  return std::pair{open->inputs, open->outputs};
}

std::vector<CatEntry> device_cats(const proto::MixerState& state, bool inputs) {
  std::vector<const proto::DeviceInfo*> devices;
  if (state.device) devices.push_back(&*state.device);
  for (const auto& s : state.secondaries) devices.push_back(&s.device);
  const auto naming = proto::naming_of(state);
  std::vector<CatEntry> out;
  for (const auto* d : devices) {
    const auto counts = open_counts(state, d->id);
    std::vector<const proto::DeviceAlias*> mine;
    for (const auto& a : state.aliases)
      if (a.device == d->id) mine.push_back(&a);
    // Tested before the filter below: a device whose aliases all lack a range on this side must
    // yield nothing, not appear as a whole device.
    if (mine.empty()) {
      std::string label = d->name;
      if (const auto n = proto::same_name_ordinal(naming, d->id)) label += " " + std::to_string(*n);
      out.push_back({cat::Device{d->id}, std::move(label), counts});
      continue;
    }
    auto range = [inputs](const proto::DeviceAlias* a) { return inputs ? a->inputs : a->outputs; };
    // Must come before the sort, which dereferences the ranges.
    std::erase_if(mine, [&](const proto::DeviceAlias* a) { return !range(a); });
    std::stable_sort(mine.begin(), mine.end(),
                     [&](const auto* a, const auto* b) { return *range(a) < *range(b); });
    for (const auto* a : mine) out.push_back({cat::Alias{a->id}, a->name, counts});
  }
  return out;
}

}  // namespace ui::app::strip
