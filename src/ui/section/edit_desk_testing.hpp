#pragma once
// The whole root on the fake page against a mirror the test feeds with the engine's own
// deltas for what the screens send, on the manual UI clock.

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/edit_strip.hpp"
#include "src/ui/settings_screen/testing/settings_desk.hpp"

namespace ui::section::testing {

struct EditDesk : settings_screen::testing::SettingsDesk {
  void TearDown() override {
    SENT().clear();
    SettingsDesk::TearDown();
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
    return SettingsDesk::sent();
  }
  std::vector<proto::Command> echo() {
    settle();
    return SettingsDesk::echo();
  }
  // The stage watches sent since the last look.
  std::vector<proto::cmd::WatchStage> watches() {
    std::vector<proto::cmd::WatchStage> out;
    for (const auto& c : sent())
      if (const auto* w = std::get_if<proto::cmd::WatchStage>(&c)) out.push_back(*w);
    return out;
  }
  // The whole strips sent since the last look, carried out by the engine.
  std::vector<proto::Strip> set_strips() {
    std::vector<proto::Strip> out;
    for (const auto& c : echo())
      if (const auto* s = std::get_if<proto::cmd::SetStrip>(&c)) out.push_back(s->strip);
    return out;
  }
  void wait(std::chrono::milliseconds d) {
    loop.advance(d);
    settle();
  }
  // A name like "<img src=x …>" stayed text: no element came of it.
  void expect_no_injected_image() {
    for (auto n : shell.query_all("img"))
      EXPECT_NE(shell.attribute(n, "src"), std::optional<std::string>("x"));
  }
  const proto::Strip& mirror(std::uint32_t id) {
    for (const auto& s : engine().state.peek()->strips)
      if (s.id.value == id) return s;
    throw std::runtime_error("no strip " + std::to_string(id));
  }
};

}  // namespace ui::section::testing
