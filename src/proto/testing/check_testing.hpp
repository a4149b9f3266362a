#pragma once
// For the tests of command checking, applying and the latency model: short builders of
// states, strips, routes and ports, and one text for an outcome.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/serde/api.hpp"

namespace proto::check_testing {

// The port and input-route builders and `json` are the routing tests' own.
using routing_testing::from_port;
using routing_testing::json;
using routing_testing::port;

inline Strip strip(std::uint32_t id, std::string name = {}) {
  return routing_testing::channel(id, std::move(name));
}

inline Connection route(std::uint32_t id, std::uint32_t from, std::uint32_t to,
                        Send send = send::Post{}) {
  return Connection{ConnId{id}, source::Strip{StripId{from}, std::move(send)},
                    dest::Strip{StripId{to}}};
}

inline Connection to_port(std::uint32_t id, std::uint32_t from, HwPort out,
                          Send send = send::Post{}) {
  return Connection{ConnId{id}, source::Strip{StripId{from}, std::move(send)},
                    dest::Hw{std::move(out)}};
}

inline Connection port_to_port(std::uint32_t id, HwPort in, HwPort out) {
  return Connection{ConnId{id}, source::Hw{std::move(in)}, dest::Hw{std::move(out)}};
}

inline send::Pre pre(Tap tap, bool follows = false) {
  return send::Pre{std::move(tap), 0.0f, false, follows};
}

// The clock device open at `rate` with `block` frames.
inline void open_clock(MixerState& s, std::uint32_t rate, std::uint32_t block,
                       std::string id = "clock") {
  s.device = DeviceInfo{id, "Clock"};
  s.device_state = device_state::Open{rate, 8, 8, block};
}

// A state as a new session starts: one layer, the default groups and tempo.
inline MixerState fresh() {
  MixerState s;
  s.layers.emplace_back();
  s.tempo_bpm = kDefaultTempoBpm;
  s.block_size = kDefaultBlock;
  return s;
}

// "refused: <text>", "nothing", or the delta's JSON.
inline std::string text(const Outcome& o) {
  if (o.refused()) return "refused: " + o.refusal();
  if (o.nothing()) return "nothing";
  return serde::to_json(o.delta());
}

// A command and the text of its outcome, for tables of ordered checks.
struct Case {
  Command command;
  std::string want;
};

inline void expect_cases(const MixerState& s, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(text(delta_for(s, c.command)), c.want) << json(c.command);
}

// A mirror that reads the delta from its wire form ends up equal to the engine.
inline void expect_mirrored(const MixerState& before, const Delta& delta,
                            const MixerState& engine) {
  auto wire = serde::from_json<Delta>(serde::to_json(delta));
  ASSERT_TRUE(wire) << wire.error();
  MixerState mirror = before;
  apply(mirror, *wire);
  EXPECT_EQ(mirror, engine);
}

}  // namespace proto::check_testing
