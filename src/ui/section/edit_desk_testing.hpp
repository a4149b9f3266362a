#pragma once
// The whole root on the fake page against a mirror the test feeds with the engine's own
// deltas for what the screens send, on the manual UI clock.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/section/edit_strip.hpp"

namespace ui::section::testing {

struct EditDesk : main_window::Desk {
  proto::MixerState state;

  void TearDown() override {
    SENT().clear();
    Desk::TearDown();
  }
  void open(proto::MixerState s) {
    state = std::move(s);
    start_connected(state);
    find_window_channel();
  }
  connection::Engine& engine() { return values->engine; }
  // Takes what was sent since the last look.
  std::vector<proto::Command> sent() {
    settle();
    auto out = std::move(engine_conn->sent);
    engine_conn->sent.clear();
    return out;
  }
  // Carries out what was sent as the engine would, feeding the mirror its deltas.
  std::vector<proto::Command> echo() {
    auto out = sent();
    for (const auto& c : out) {
      auto o = proto::delta_for(state, c);
      if (!o.has_delta()) continue;
      proto::apply(state, o.delta());
      engine_conn->delta(o.delta());
    }
    settle();
    return out;
  }
  void wait(std::chrono::milliseconds d) {
    loop.advance(d);
    settle();
  }
  const proto::Strip& mirror(std::uint32_t id) {
    for (const auto& s : engine().state.peek()->strips)
      if (s.id.value == id) return s;
    throw std::runtime_error("no strip " + std::to_string(id));
  }
};

}  // namespace ui::section::testing
