#pragma once
// For a component that takes the stores the root hands its screens (the engine handle with
// its notices and alerts, the settings) but not the root: the component alone on a fake page
// (`side`) on the manual UI clock, its mirror fed by a snapshot and then the engine's own
// deltas for what it sent.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/link.hpp"
#include "src/uikit/rx/core.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::connection::testing {

struct StoresDesk : ::testing::Test {
  // What the root would hand the component.
  struct Values {
    Engine engine;
    settings::SettingsStore settings;
    alert::AlertStore alerts;
    notices::Notices notices;
  };

  task::ManualLoop loop;
  std::unique_ptr<rx::Scope> owner;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeConn> engine_conn;
  std::optional<Values> values;
  // The engine's state.
  proto::MixerState state;
  shell::FakeShell side;
  std::unique_ptr<vdom::Root> side_root;

  void SetUp() override {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    owner = std::make_unique<rx::Scope>();
  }
  void TearDown() override {
    side_root.reset();
    values.reset();
    owner.reset();
    loop.run_ready();
    task::set_loop(nullptr);
  }
  // The stores, with an engine link that no engine answers.
  void start() {
    LinkOptions o;
    o.transport = transport;
    o.spawn = [] {};
    o.own_mtime = 1;
    auto engine = make_engine(*owner, notices::Notices{}, alert::AlertStore(*owner), std::move(o));
    values.emplace(Values{engine, settings::SettingsStore{}, engine.alerts, engine.notices});
    settle();
  }
  // The stores, connected with `s`: the engine says hello and sends it.
  void start_connected(proto::MixerState s) {
    engine_conn = transport->accept_next();
    start();
    engine_conn->hello(77, 1);
    engine_conn->snapshot(std::move(s));
    settle();
  }
  // Connected with `s`, which is the engine's state.
  void open(proto::MixerState s) {
    state = std::move(s);
    start_connected(state);
  }
  void push(proto::MixerState s) {
    engine_conn->snapshot(std::move(s));
    settle();
  }
  // Mounts `app` on the side page; `provide` fills its root's scope first.
  void mount_side(vdom::VNode app, const std::function<void(vdom::Root&)>& provide = {}) {
    side_root = std::make_unique<vdom::Root>(std::move(app), side.sink(), &loop);
    side.connect(*side_root);
    if (provide) provide(*side_root);
    side_root->mount();
    settle();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      loop.run_ready();
      if (side_root) side_root->flush();
    }
  }
  void wait(std::chrono::milliseconds d) {
    loop.advance(d);
    settle();
  }
  // Takes what was sent since the last look.
  std::vector<proto::Command> sent() {
    settle();
    return std::exchange(engine_conn->sent, {});
  }
  // Takes what was sent since the last look and carries it out as the engine would.
  std::vector<proto::Command> echo() {
    settle();
    auto out = std::exchange(engine_conn->sent, {});
    for (const auto& c : out) {
      auto o = proto::delta_for(state, c);
      if (!o.has_delta()) continue;
      proto::apply(state, o.delta());
      engine_conn->delta(o.delta());
    }
    settle();
    return out;
  }
  // The alert shown now, or none.
  std::optional<alert::Alert> shown_alert() const {
    if (!values->alerts.visible().peek()) return std::nullopt;
    return values->alerts.current().peek();
  }
  void answer(alert::AlertResult r) {
    values->alerts.answer(r);
    settle();
  }
  // A name like "<img src=x …>" stayed text: no element came of it.
  void expect_no_injected_image() {
    for (auto n : side.query_all("img"))
      EXPECT_NE(side.attribute(n, "src"), std::optional<std::string>("x"));
  }
};

}  // namespace ui::connection::testing
