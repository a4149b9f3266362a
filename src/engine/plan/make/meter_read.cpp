/*
 * Drains the meter cells of each strip that has a record, then decides from the strip's section
 * and from the record's atomics whether the drained values are worth an entry. Draining comes
 * first and has no condition, because a value left in a cell would turn up in a later frame. The
 * entries that remain are flattened into per-stage reductions for the history.
 */
#include "src/engine/plan/make/meter_read.hpp"

#include <algorithm>

namespace engine::plan {

namespace {

bool shows(const strip_dsp::params::Section& s, const StripRt& r) {
  // A band counts only while the EQ, the band and its dynamics are all on; a dynamic band inside a
  // switched-off EQ shows nothing.
  const bool eq_dynamic =
      s.eq.on && std::any_of(s.eq.bands.begin(), s.eq.bands.end(),
                             [](const auto& b) { return b.on && b.dynamic.on; });
  const bool listening = s.deess.listen || s.gate.key_listen || s.comp.listen || s.eq.listen;
  return eq_dynamic || s.comp.on || s.gate.on || s.deess.on || listening ||
         r.analysed.load(std::memory_order_relaxed) != 0 ||
         r.match_stage.load(std::memory_order_relaxed) != 0;
}

proto::SectionMeter take(StripRt& r) {
  proto::SectionMeter m;
  m.comp_db = r.comp_reduction.take();
  m.comp_in = r.comp_level.take();
  m.gate_db = r.gate_reduction.take();
  m.gate_in = r.gate_key_peak.take();
  for (std::size_t b = 0; b < m.eq_dyn_db.size(); ++b) {
    m.eq_dyn_db[b] = r.eq_band_gain[b].take();
    m.eq_in[b] = r.eq_band_level[b].take();
  }
  m.deess_db = r.deess_reduction.take();
  const unsigned matching = r.match_stage.load(std::memory_order_relaxed);
  // The record holds the stage plus one, with 0 for no match: 2 becomes stage 1. Other values
  // leave the field unset.
  if (matching >= 1 && matching <= 5) m.matching = static_cast<Stage>(matching - 1);
  return m;
}

}  // namespace

proto::SectionMeters section_meters(const Records& records, const proto::MixerState& state) {
  proto::SectionMeters out;
  for (const auto& s : state.strips) {
    const auto it = records.strips.find(s.id);
    if (it == records.strips.end()) continue;
    StripRt& r = *it->second;
    proto::SectionMeter m = take(r);
    if (shows(s.section, r)) out.emplace_back(s.id, std::move(m));
  }
  return out;
}

std::vector<Reduction> reductions_of(const proto::SectionMeters& meters) {
  std::vector<Reduction> out;
  out.reserve(meters.size() * 3);
  for (const auto& [id, m] : meters) {
    out.push_back({id, Stage::DeEsser, m.deess_db});
    out.push_back({id, Stage::Comp, m.comp_db});
    out.push_back({id, Stage::Gate, m.gate_db});
  }
  return out;
}

}  // namespace engine::plan
