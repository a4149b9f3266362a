/*
 * Makes records directly from plain numbers, with no state behind them and no check that the ids
 * exist, so a test can also build routes to strips that are absent. Ids are the caller's to keep
 * unique. The outcome text lets a test compare a refusal, no change and a change as strings.
 */
#pragma once
// For the tests of the routing rules and queries: short builders of strips, routes and
// ports, and one text for what a rule made of a command.

#include <cstdint>
#include <string>
#include <utility>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/routing_rule.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto::routing_testing {

// An empty name, given or defaulted, becomes "S" and the id, such as "S3".
inline Strip channel(std::uint32_t id, std::string name = {}) {
  Strip s;
  s.id = StripId{id};
  s.name = name.empty() ? "S" + std::to_string(id) : std::move(name);
  return s;
}

// Sets only the link to the owner; the routes in and out of the send strip are up to the test.
inline Strip send_strip(std::uint32_t id, std::uint32_t owner) {
  Strip s = channel(id);
  s.send_of = StripId{owner};
  return s;
}

inline Strip control(std::uint32_t id, Group group, std::string name = {}) {
  Strip s = channel(id, std::move(name));
  s.group = group;
  return s;
}

inline HwPort port(std::string device, std::uint16_t channel, Width width = Width::Mono) {
  return HwPort{std::move(device), channel, width};
}

// Without a send given, the route carries send::Group, not send::Post.
inline Connection route(std::uint32_t id, std::uint32_t from, std::uint32_t to,
                        Send send = send::Group{}) {
  return Connection{ConnId{id}, source::Strip{StripId{from}, std::move(send)},
                    dest::Strip{StripId{to}}};
}

inline Connection to_port(std::uint32_t id, std::uint32_t from, HwPort out,
                          Send send = send::Group{}) {
  return Connection{ConnId{id}, source::Strip{StripId{from}, std::move(send)},
                    dest::Hw{std::move(out)}};
}

inline Connection from_port(std::uint32_t id, HwPort in, std::uint32_t to) {
  return Connection{ConnId{id}, source::Hw{std::move(in)}, dest::Strip{StripId{to}}};
}

inline Connection from_solo(std::uint32_t id, std::uint8_t bus, Dest to) {
  return Connection{ConnId{id}, source::Solo{bus}, std::move(to)};
}

inline Connection from_osc(std::uint32_t id, std::uint8_t number, Dest to) {
  return Connection{ConnId{id}, source::Osc{number}, std::move(to)};
}

inline send::Pre pre(Tap tap, float db = 0.0f) {
  return send::Pre{std::move(tap), db, false, false};
}

// "refused: <text>", "nothing", or the change's JSON.
inline std::string outcome(const RuleOutcome& r) {
  // Two layers are unwrapped in order: the outer one fails with a refusal, the inner one is empty
  // when nothing changes, and only then is there a change to print.
  if (!r) return "refused: " + r.error();
  if (!*r) return "nothing";
  return serde::to_json(**r);
}

template <class T>
std::string json(const T& value) {
  return serde::to_json(value);
}

}  // namespace proto::routing_testing
