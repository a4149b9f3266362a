/*
 * Builds the parts of a meter frame by draining peak words: a take returns the peak and sets the
 * word back to 0, so a second read in the same period finds nothing. The mixer state or the device
 * layout selects what is reported. The output and input readers also need a window word that is
 * not 0, and only the plug-in loads keep memory between frames.
 */
#include "src/engine/owner/meter_frame.hpp"

#include <algorithm>
#include <cmath>

namespace engine {

float limiter_db(float v) {
  // The floor keeps log10 away from 0 when no gain is left: v = 1 gives 120 dB, v = 0.9 gives 20
  // dB.
  return -20.0f * std::log10(std::max(1.0f - v, 0.000001f));
}

// Strips, connections, limiters and automix are appended, so the frame must come in empty.
void read_levels(plan::Records& records, const proto::MixerState& state, proto::Meters& frame) {
  frame.strips.reserve(state.strips.size());
  for (const auto& s : state.strips) {
    const auto it = records.strips.find(s.id);
    if (it == records.strips.end()) continue;
    auto& p = it->second->out_peaks;
    frame.strips.emplace_back(s.id, std::array<float, 2>{p[0].take(), p[1].take()});
  }
  frame.connections.reserve(state.connections.size());
  for (const auto& c : state.connections) {
    const auto it = records.edges.find(c.id);
    if (it == records.edges.end()) continue;
    auto& p = it->second->peaks;
    frame.connections.emplace_back(c.id, std::array<float, 2>{p[0].take(), p[1].take()});
  }
  // Index 0 is the master limiter, k the limiter of the (k-1)-th delay group. An idle one's
  // reading is dropped too, so switching it on never shows an old reduction.
  for (std::size_t i = 0; i < records.limiters.size(); ++i) {
    const float v = records.limiters[i]->reduction.take();
    // Testing i == 0 first keeps i - 1 from wrapping; a limiter record beyond the state's groups
    // counts as off.
    const bool on =
        i == 0 ? state.limiter.on : i - 1 < state.groups.size() && state.groups[i - 1].limiter.on;
    if (on) frame.limiters.emplace_back(static_cast<std::uint8_t>(i), limiter_db(v));
  }
  // One atomic exchange reads and clears, so a clip counted meanwhile lands in the next frame.
  frame.clips = records.clips ? records.clips->exchange(0, std::memory_order_relaxed) : 0;
  for (const auto& s : state.strips) {
    if (!s.automix || s.automix->group >= state.automix.size() ||
        !state.automix[s.automix->group].on)
      continue;
    const auto it = records.strips.find(s.id);
    if (it == records.strips.end()) continue;
    frame.automix.emplace_back(s.id, it->second->automix_reduction.take());
  }
  frame.oscs.assign(state.oscs.size(), 0.0f);
  for (auto& [id, rec] : records.oscs) {
    const float level = rec->meter.take();
    for (std::size_t k = 0; k < state.oscs.size(); ++k)
      if (state.oscs[k].id == id) frame.oscs[k] = level;
  }
}

std::vector<proto::DeviceLevels> read_outputs(plan::InputMeters& meters,
                                              const std::vector<plan::HwDevice>& devices,
                                              const proto::MixerState& state) {
  std::vector<proto::DeviceLevels> out;
  if (!meters.window || !meters.peaks || meters.window->load(std::memory_order_relaxed) == 0)
    return out;
  auto& peaks = *meters.peaks;
  for (const auto& d : devices) {
    // A lone device has no counts in the layout: its outputs are the open clock's.
    std::uint64_t n = 0;
    if (d.counts)
      n = d.counts->second;
    else if (const auto* open = proto::open_of(state.device_state))
      n = open->outputs;
    // Outputs past the record's end are not metered.
    if (n == 0 || d.first_output >= peaks.size()) continue;
    // The check above keeps this subtraction from wrapping. With 512 words, a device of 8 outputs
    // starting at 510 gets 2 levels.
    n = std::min<std::uint64_t>(n, peaks.size() - d.first_output);
    std::vector<float> levels;
    levels.reserve(n);
    for (std::uint64_t j = 0; j < n; ++j) levels.push_back(peaks[d.first_output + j].take());
    out.emplace_back(d.name, std::move(levels));
  }
  return out;
}

std::optional<proto::DeviceLevels> read_inputs(plan::InputMeters& meters,
                                               const std::optional<std::string>& device) {
  if (!device || !meters.window || !meters.peaks) return std::nullopt;
  const std::uint64_t w = meters.window->load(std::memory_order_relaxed);
  // The range's first channel is in the high half, its exclusive end in the low half. The record
  // starts at the range, not at channel 0: first 2 and end 6 read words 0 to 3.
  const std::uint64_t first = w >> 32, end = w & 0xffff'ffffu;
  if (w == 0 || end <= first || meters.peaks->size() < end - first) return std::nullopt;
  std::vector<float> levels;
  levels.reserve(end - first);
  for (std::uint64_t j = 0; j < end - first; ++j) levels.push_back((*meters.peaks)[j].take());
  return proto::DeviceLevels{*device, std::move(levels)};
}

std::optional<float> loudest_output(const proto::Meters& frame) {
  if (frame.outputs.empty()) return std::nullopt;
  float top = 0;
  for (const auto& [name, levels] : frame.outputs)
    for (float v : levels) top = std::max(top, v);
  return top;
}

float chunk_load(std::uint32_t busy_us, std::uint32_t rate, std::uint32_t block,
                 std::uint32_t gather) {
  if (block == 0 || gather == 0) return 0.0f;
  // Doubles hold products that overflow 32 bits. 800 µs at 48000 with 64 × 2 is 38.4e6 / 128e6 =
  // 0.3.
  return static_cast<float>(double(busy_us) * double(rate) /
                            (double(block) * double(gather) * 1'000'000.0));
}

proto::StripLevels PluginLoads::read(
    std::span<const LoadMember> members, std::uint32_t rate,
    const std::function<void(proto::StripId, std::uint32_t)>& peak) {
  proto::StripLevels out;
  std::set<std::uint64_t> running;
  for (const auto& m : members) {
    if (!m.rt || !m.rt->segment || !m.rt->running.load(std::memory_order_relaxed)) continue;
    running.insert(m.member);
    // Taken before the first-reading test, so the start-up time is cleared as well as skipped. The
    // word is then empty for other readers, which is why `peak` gets the raw time.
    const std::uint32_t busy = shm::take(m.rt->segment->busy_max_us);
    if (started_.insert(m.member).second) continue;
    if (peak) peak(m.strip, busy);
    out.emplace_back(m.strip, chunk_load(busy, rate, m.rt->block, m.rt->gather));
  }
  // A member that stopped or went starts afresh when it runs again.
  started_ = std::move(running);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace engine
