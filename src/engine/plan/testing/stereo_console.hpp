#pragma once
// The large console of the graph benchmark and the whole-block output goldens: N stereo strips
// with full stock processing (gate, four EQ bands and both cuts, compressor, de-esser,
// saturation), each with two sends to stereo buses and a direct out, the outputs limited in
// two delay groups.

#include <cstdint>
#include <string>
#include <utility>

#include "src/engine/plan/testing/plan.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::plan::test {

inline strip_dsp::params::Section full_section() {
  strip_dsp::params::Section s;
  s.gate.on = true;
  s.eq.on = true;
  for (int b = 1; b <= 4; ++b) {
    s.eq.bands[b].on = true;
    s.eq.bands[b].gain_db = b % 2 ? 3.0 : -2.0;
  }
  s.eq.low_cut.on = true;
  s.eq.high_cut.on = true;
  s.comp.on = true;
  s.deess.on = true;
  s.sat.on = true;
  return s;
}

// Strips 1..N (stereo) from inputs 2s-2, 2s-1; sends to buses N+1 and N+2; direct outs to
// outputs 2 + 2(s-1); the buses to outputs 0-1. Outputs alternate pair by pair between two
// delay groups, each with its limiter on (linked pairs, 5 ms look-ahead). `extra` adds one
// more strip on input 0 that goes nowhere.
inline proto::MixerState stereo_console(std::uint32_t n, bool extra = false) {
  const auto strip = [](std::uint32_t id) {
    proto::Strip s;
    s.id = proto::StripId{id};
    s.name = "S" + std::to_string(id);
    s.width = proto::Width::Stereo;
    return s;
  };
  const auto port = [](std::uint16_t channel) {
    return proto::HwPort{"C", channel, proto::Width::Stereo};
  };
  const auto from = [](std::uint32_t s, proto::Send send) {
    return proto::source::Strip{proto::StripId{s}, std::move(send)};
  };
  proto::MixerState st;
  const auto outs = static_cast<std::uint16_t>(2 + 2 * n);
  open_clock(st, "C", static_cast<std::uint16_t>(2 * n), outs);
  std::uint32_t conn = 1;
  const auto connect = [&](proto::Source s, proto::Dest d) {
    st.connections.push_back(proto::Connection{proto::ConnId{conn++}, std::move(s), std::move(d)});
  };
  for (std::uint32_t s = 1; s <= n + 2; ++s) {
    proto::Strip x = strip(s);
    if (s <= n) x.section = full_section();
    st.strips.push_back(x);
  }
  for (std::uint32_t s = 1; s <= n; ++s) {
    connect(proto::source::Hw{port(static_cast<std::uint16_t>(2 * (s - 1)))},
            proto::dest::Strip{proto::StripId{s}});
    for (std::uint32_t bus : {n + 1, n + 2})
      connect(from(s, proto::send::Post{-6.0f}), proto::dest::Strip{proto::StripId{bus}});
    connect(from(s, proto::send::Group{}),
            proto::dest::Hw{port(static_cast<std::uint16_t>(2 + 2 * (s - 1)))});
  }
  for (std::uint32_t bus : {n + 1, n + 2})
    connect(from(bus, proto::send::Group{}), proto::dest::Hw{port(0)});
  if (extra) {
    st.strips.push_back(strip(n + 3));
    connect(proto::source::Hw{port(0)}, proto::dest::Strip{proto::StripId{n + 3}});
  }
  for (int g = 0; g < 2; ++g) {
    proto::DelayGroup group;
    group.name = g == 0 ? "Front" : "Fills";
    group.budget.ms = 10.0f;
    group.limiter.on = true;
    group.limiter.look_ms = 5.0f;
    group.limiter.link = proto::LimiterLink::Pairs;
    for (std::uint16_t o = 0; o < outs; ++o)
      if ((o / 2) % 2 == g) group.outputs.emplace_back("C", o);
    st.groups.push_back(group);
  }
  st.next_id = n + 4;
  st.next_conn = conn;
  return st;
}

}  // namespace engine::plan::test
