/*
 * Fills a meter frame by walking the state and finding each plan record by id. Taking a level also
 * resets it, so a second reader would steal readings from the first. Most lists are appended to,
 * so the frame should come in empty.
 */
#include "src/engine/mod/meter_frame.hpp"

#include <algorithm>
#include <cmath>

namespace engine {

float limiter_db(float v) {
  // A reading of 0.5 gives about 6 dB; the floor keeps log10 above zero when `v` reaches 1.
  return -20.0f * std::log10(std::max(1.0f - v, 0.000001f));
}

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
    const bool on =
        i == 0 ? state.limiter.on : i - 1 < state.groups.size() && state.groups[i - 1].limiter.on;
    if (on) frame.limiters.emplace_back(static_cast<std::uint8_t>(i), limiter_db(v));
  }
  // Read and cleared in one atomic step, so a clip counted meanwhile lands in the next frame
  // instead of being lost.
  frame.clips = records.clips ? records.clips->exchange(0, std::memory_order_relaxed) : 0;
  for (const auto& s : state.strips) {
    // The group index is checked before it is used, so a strip naming a group the state lacks is
    // left out.
    if (!s.automix || s.automix->group >= state.automix.size() ||
        !state.automix[s.automix->group].on)
      continue;
    const auto it = records.strips.find(s.id);
    if (it == records.strips.end()) continue;
    frame.automix.emplace_back(s.id, it->second->automix_reduction.take());
  }
  frame.oscs.assign(state.oscs.size(), 0.0f);
  for (auto& [id, rec] : records.oscs) {
    // Taken before the search, so a record whose oscillator has left the state is emptied too.
    const float level = rec->meter.take();
    for (std::size_t k = 0; k < state.oscs.size(); ++k)
      if (state.oscs[k].id == id) frame.oscs[k] = level;
  }
}

}  // namespace engine
