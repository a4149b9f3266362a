#pragma once
// For the plan's tests: console states with an open clock device and followers, and the
// rebuild pipeline (describe, carry ghosts, lay out, assemble) the runtime runs.

#include <cstdint>
#include <memory>
#include <string>

#include "src/engine/plan/make/assemble.hpp"
#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::plan::test {

inline proto::DeviceInfo device(const std::string& id) {
  return proto::DeviceInfo{id, id};
}

// The clock device `id`, open with these counts.
inline void open_clock(proto::MixerState& s, const std::string& id, std::uint16_t ins,
                       std::uint16_t outs, std::uint32_t rate = 48000, std::uint32_t block = 64) {
  s.device = device(id);
  s.device_state = proto::device_state::Open{rate, ins, outs, block};
}

// A follower; open with counts, or listed but closed.
inline void follower(proto::MixerState& s, const std::string& id, bool open, std::uint16_t ins = 0,
                     std::uint16_t outs = 0) {
  s.secondaries.push_back(proto::Secondary{device(id), proto::Clock::DriftCorrected});
  proto::DeviceState st = proto::device_state::Closed{};
  if (open) st = proto::device_state::Open{48000, ins, outs, 64};
  s.secondary_states.push_back(proto::SecondaryState{id, st, 0, 0});
}

// The runtime's rebuild steps in its order, with none of its change detection.
struct Pipeline {
  Records records;
  Assembly assembly;
  Desc desc;
  Desc ghosts;
  std::uint32_t rate = 0;
  SecondaryLinks links;

  std::unique_ptr<Plan> step(const proto::MixerState& s) {
    const std::uint32_t r = plan_rate(s);
    const std::uint32_t bm = budget_max(s, r);
    Desc next = describe(records, s);
    if (r != rate) {
      rate = r;
      ghosts = {};
      desc = {};
    } else {
      carry_ghosts(ghosts, desc, next);
    }
    const Desc previous = std::move(desc);
    const Layout layout = lay_out(s, links);
    auto plan = assemble(assembly, AssemblyInput{records, layout, ghosts, r, bm}, next, previous);
    desc = std::move(next);
    return plan;
  }
};

}  // namespace engine::plan::test
