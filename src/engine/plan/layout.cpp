/*
 * Numbers hardware ports across devices and resolves everything else in a plan against those
 * numbers. hw_layout places the devices back to back, and lay_out walks that list to fill the port
 * lookups, totals, limiter entries and follower links. HwAt then answers from the maps when
 * several devices are laid out, or from the channel number when there is one. input_window takes a
 * list from hw_layout and needs the same state it was built from, because a lone device's counts
 * are read from the state again.
 */
#include "src/engine/plan/layout.hpp"

#include <algorithm>

#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace engine::plan {

namespace {

const proto::device_state::Open* clock_open(const proto::MixerState& state) {
  return proto::open_of(state.device_state);
}

// The map is tried first, then the lone device. With `single` holding C's channel 0, the key of C
// channel 5 misses the empty map, matches in the upper 48 bits and gives 5.
std::optional<std::uint64_t> lookup(const std::unordered_map<std::uint64_t, std::uint64_t>& map,
                                    const std::optional<std::uint64_t>& single, std::uint64_t key) {
  if (const auto it = map.find(key); it != map.end()) return it->second;
  if (single && hw_device_bits(*single) == hw_device_bits(key)) return hw_channel(key);
  return std::nullopt;
}

// 1 + the first delay group whose outputs hold the port, or 0.
std::uint64_t group_of(const proto::MixerState& state, const std::string& device,
                       std::uint64_t channel) {
  for (std::size_t g = 0; g < state.groups.size(); ++g)
    for (const auto& [d, c] : state.groups[g].outputs)
      if (d == device && c == channel) return g + 1;
  return 0;
}

}  // namespace

std::optional<std::uint64_t> HwAt::input(std::uint64_t key) const {
  return lookup(inputs, single, key);
}
std::optional<std::uint64_t> HwAt::output(std::uint64_t key) const {
  return lookup(outputs, single, key);
}

std::uint32_t plan_rate(const proto::MixerState& state) {
  const auto* open = clock_open(state);
  return open ? open->rate : 48000;
}

std::vector<HwDevice> hw_layout(const proto::MixerState& state) {
  std::vector<HwDevice> out;
  std::string name;
  // The acting master takes precedence over the selected device as the clock's name.
  if (state.acting_master)
    name = *state.acting_master;
  else if (state.device)
    name = state.device->id;
  else
    return out;
  const auto* open = clock_open(state);
  // Without an open clock there are no counts to offset followers by, so even open followers are
  // left out.
  if (!open) {
    out.push_back(HwDevice{std::nullopt, name, 0, 0});
    return out;
  }
  out.push_back(
      HwDevice{std::pair<std::uint64_t, std::uint64_t>{open->inputs, open->outputs}, name, 0, 0});
  // Running offsets: after a clock with 8/8 the first follower starts at 8,8, and if it has 4/2
  // the next starts at 12,10.
  std::uint64_t ins = open->inputs;
  std::uint64_t outs = open->outputs;
  for (const auto& [info, clock] : proto::followers(state)) {
    const auto* st = proto::follower_state(state.secondary_states, info->id);
    const auto* f = st ? proto::open_of(*st) : nullptr;
    // Skipped before the sums advance, so a closed follower leaves no gap in the numbering.
    if (!f) continue;
    out.push_back(HwDevice{std::pair<std::uint64_t, std::uint64_t>{f->inputs, f->outputs}, info->id,
                           ins, outs});
    ins += f->inputs;
    outs += f->outputs;
  }
  // Dropping the counts of a lone device makes lay_out record it as `single` instead of filling
  // the maps.
  if (out.size() == 1) out.front().counts.reset();
  return out;
}

Layout lay_out(const proto::MixerState& state, const SecondaryLinks& secondary_links) {
  Layout l;
  const auto devices = hw_layout(state);
  // The clock's counts come from the state because its list entry may have none; the loop starts
  // at 1 so as not to add them twice.
  if (const auto* open = clock_open(state)) {
    l.total_inputs = open->inputs;
    l.total_outputs = open->outputs;
    for (std::size_t i = 1; i < devices.size(); ++i)
      if (devices[i].counts) {
        l.total_inputs += devices[i].counts->first;
        l.total_outputs += devices[i].counts->second;
      }
  }
  for (const auto& d : devices) {
    if (d.counts) {
      for (std::uint64_t j = 0; j < d.counts->first; ++j)
        l.hw_at.inputs[hw_key(d.name, static_cast<std::uint16_t>(j))] = d.first_input + j;
      for (std::uint64_t j = 0; j < d.counts->second; ++j)
        l.hw_at.outputs[hw_key(d.name, static_cast<std::uint16_t>(j))] = d.first_output + j;
    } else {
      // Reached only for a lone device, so `single` and the maps are never filled together.
      l.hw_at.single = hw_key(d.name, 0);
    }
  }
  l.output_limits.resize(l.total_outputs);
  // One rate converts look-ahead times for all outputs, followers' included.
  const std::uint32_t rate = plan_rate(state);
  const auto look_of = [&](std::uint64_t group) {
    const proto::Limiter& lim = group == 0 ? state.limiter : state.groups[group - 1].limiter;
    return std::min<std::uint32_t>(proto::ms_to_samples(rate, lim.look_ms), 1023);
  };
  for (const auto& d : devices) {
    const std::uint64_t n = d.counts ? d.counts->second : l.total_outputs;
    const std::uint64_t base = d.counts ? d.first_output : 0;
    // The second bound keeps the write inside output_limits.
    for (std::uint64_t j = 0; j < n && base + j < l.total_outputs; ++j) {
      OutputLimit& e = l.output_limits[base + j];
      e.group = group_of(state, d.name, j);
      e.look = look_of(e.group);
      // Flipping the lowest bit pairs channels 0-1, 2-3 and so on, counted within the device and
      // not by flat index. With three outputs, channel 2 would pair with 3, which fails `other <
      // n` and gives -1.
      const std::uint64_t other = j ^ 1;
      e.partner = other < n && group_of(state, d.name, other) == e.group
                      ? static_cast<std::int64_t>(base + other)
                      : -1;
      e.key = hw_key(d.name, static_cast<std::uint16_t>(j));
    }
  }
  // Starts past the clock device, and only followers that were laid out get a link.
  for (std::size_t i = 1; i < devices.size(); ++i)
    if (const auto it = secondary_links.find(devices[i].name); it != secondary_links.end())
      l.links.push_back(PlanLink{it->second, devices[i].first_input, devices[i].first_output, 0});
  return l;
}

std::optional<std::uint64_t> input_window(const std::vector<HwDevice>& devices,
                                          const proto::MixerState& state, std::string_view device) {
  for (const auto& d : devices) {
    if (d.name != device) continue;
    std::uint64_t count = 0;
    // A lone device has no counts, so the open clock's inputs stand in; with the clock closed the
    // window is empty.
    if (d.counts)
      count = d.counts->first;
    else if (const auto* open = clock_open(state))
      count = open->inputs;
    const std::uint64_t first = d.first_input;
    // For a first input of 8 and 600 inputs, the upper half is 8 and the lower half is 8 + 512 =
    // 520.
    return (first << 32) + first + std::min<std::uint64_t>(count, 512);
  }
  return std::nullopt;
}

}  // namespace engine::plan
