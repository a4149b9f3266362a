#pragma once
// For a component that takes the stores the root hands its screens (the engine handle with
// its notices and alerts, the settings) but not the root: the component alone on a fake page
// (`side`) on the manual UI clock, its mirror fed by a snapshot and then the engine's own
// deltas for what it sent. `SideDesk` is what it shares with the root's desk
// (main_window/desk_fixture.hpp).

#include <chrono>
#include <cstdint>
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

// What the FakeShell desks share, whether the main window's root or the stores alone stand on
// them (`D`, which has `start()`, `settle()` and `values` with the alerts): the manual loop, an
// engine link that no process answers, the engine's end of it, and a component alone on a fake
// page of its own (`side`) sharing the desk's stores.
template <class D>
struct SideDesk : ::testing::Test {
  task::ManualLoop loop;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeConn> engine_conn;
  shell::FakeShell side;
  std::unique_ptr<vdom::Root> side_root;

  // The link the desk's engine handle gets: over `transport`, starting no engine.
  LinkOptions fake_link() const { return connection::testing::fake_link(transport); }
  // Starts with an engine that answers: connected with `pid` and `state`.
  void start_connected(proto::MixerState state = {}, std::uint32_t pid = 77,
                       std::uint64_t mtime = 1) {
    engine_conn = transport->accept_next();
    derived_().start();
    engine_conn->hello(pid, mtime);
    engine_conn->snapshot(std::move(state));
    derived_().settle();
  }
  void push(proto::MixerState state) {
    engine_conn->snapshot(std::move(state));
    derived_().settle();
  }
  // Mounts `app` on the side page; `provide` fills its root's scope first.
  void mount_side(vdom::VNode app, const std::function<void(vdom::Root&)>& provide = {}) {
    side_root = std::make_unique<vdom::Root>(std::move(app), side.sink(), &loop);
    side.connect(*side_root);
    if (provide) provide(*side_root);
    side_root->mount();
    derived_().settle();
  }
  // The alert shown now, or none.
  std::optional<alert::Alert> shown_alert() const {
    const auto& alerts = static_cast<const D&>(*this).values->alerts;
    if (!alerts.visible().peek()) return std::nullopt;
    return alerts.current().peek();
  }
  void answer(alert::AlertResult r) {
    derived_().values->alerts.answer(r);
    derived_().settle();
  }

 private:
  D& derived_() { return static_cast<D&>(*this); }
};

struct StoresDesk : SideDesk<StoresDesk> {
  // What the root would hand the component.
  struct Values {
    Engine engine;
    settings::SettingsStore settings;
    alert::AlertStore alerts;
    notices::Notices notices;
  };

  std::unique_ptr<rx::Scope> owner;
  std::optional<Values> values;
  // The engine's state.
  proto::MixerState state;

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
    auto engine = make_engine(*owner, notices::Notices{}, alert::AlertStore(*owner), fake_link());
    values.emplace(Values{engine, settings::SettingsStore{}, engine.alerts, engine.notices});
    settle();
  }
  // Connected with `s`, which is the engine's state.
  void open(proto::MixerState s) {
    state = std::move(s);
    start_connected(state);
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
  // A name like "<img src=x …>" stayed text: no element came of it.
  void expect_no_injected_image() {
    for (auto n : side.query_all("img"))
      EXPECT_NE(side.attribute(n, "src"), std::optional<std::string>("x"));
  }
};

}  // namespace ui::connection::testing
