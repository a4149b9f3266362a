#pragma once
// The Edit screen alone on the fake page with the stores the root hands it (EditDesk), or the
// whole root (`EditDeskOn` over main_window::Desk, edit_root_desk_testing.hpp), against a mirror
// the test feeds with the engine's own deltas for what the screens send, on the manual UI clock.

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/testing/screen_desk.hpp"
#include "src/ui/edit/screen.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/match_gain/match_gain.hpp"
#include "src/ui/settings_screen/testing/settings_desk_on.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/strip_page/copy_popup.hpp"

namespace ui::section::testing {

template <class Base>
struct EditDeskOn : settings_screen::testing::SettingsDeskOn<Base> {
  using SettingsDesk = settings_screen::testing::SettingsDeskOn<Base>;
  using SettingsDesk::settle;
  using SettingsDesk::state;
  void TearDown() override {
    app::console::SENT().clear();
    match_gain::ASKED().reset();
    SettingsDesk::TearDown();
  }
  void open(proto::MixerState s) {
    state = std::move(s);
    this->start_connected(state);
    this->find_window_channel();
  }
  connection::Engine& engine() { return this->values->engine; }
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
    this->loop.advance(d);
    settle();
  }
  // A name like "<img src=x …>" stayed text: no element came of it.
  void expect_no_injected_image() {
    for (auto n : this->shell.query_all("img"))
      EXPECT_NE(this->shell.attribute(n, "src"), std::optional<std::string>("x"));
  }
  const proto::Strip& mirror(std::uint32_t id) {
    for (const auto& s : engine().state.peek()->strips)
      if (s.id.value == id) return s;
    throw std::runtime_error("no strip " + std::to_string(id));
  }
};

// The stores of the root's that the Edit screen's pages read beside the app tier's.
struct EditValues : app::testing::WindowStores {
  using WindowStores::WindowStores;
  edit::CopyPopups copy_popups;
  strip_files::MenuState strip_menu;
  inputs_popup::InputsOf inputs_of;
  void provide(rx::Scope& s) const {
    WindowStores::provide(s);
    s.provide(copy_popups);
    s.provide(strip_menu);
    s.provide(inputs_of);
  }
};

// The Edit screen alone, with the root's hook that answers a gain match.
struct EditDesk : EditDeskOn<app::testing::ScreenDesk<EditValues>> {
  vdom::VNode screen() override { return vdom::component(edit::edit_view); }
  void hooks(const EditValues& v) override {
    match_gain::use_match_answers(v.engine, v.alerts, v.notices);
  }
};

}  // namespace ui::section::testing
