#pragma once
// A screen on the fake page on the manual UI clock, with an engine handle whose mirror is fed
// by the model's own deltas over a fake link: what the popup and preamp tests share.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::input_page::testing {

struct ScreenPage : LinkedEngine {
  shell::FakeShell shell;
  std::unique_ptr<vdom::Root> root;
  proto::MixerState model;  // the engine's state
  // The window's stores the Input page's popups read, as the root would hand them.
  app::strip::Popups popups;
  app::stores::StripFilter strip_filter;

  // `state` none: connected, but no snapshot yet.
  explicit ScreenPage(std::optional<proto::MixerState> state)
      : LinkedEngine(state), model(state.value_or(proto::MixerState{})) {}
  ~ScreenPage() {
    root.reset();
    loop.run_ready();
  }
  // `provide` adds further stores to the root's scope.
  void mount(vdom::VNode app, const std::function<void(vdom::Root&)>& provide = {}) {
    root = std::make_unique<vdom::Root>(std::move(app), shell.sink(), &loop);
    root->scope().provide(*engine);
    root->scope().provide(popups);
    root->scope().provide(strip_filter);
    if (provide) provide(*root);
    shell.connect(*root);
    root->mount();
    settle();
  }
  void settle() { loop.run_ready(); }
  // Commands that reached the engine since the last look.
  std::vector<proto::Command> sent() {
    settle();
    return std::exchange(conn->sent, {});
  }
  // The engine carries the command out: the model's delta reaches the mirror.
  void engine_applies(const proto::Command& c) {
    auto out = proto::delta_for(model, c);
    ASSERT_TRUE(out.has_delta()) << (out.refused() ? out.refusal() : "nothing");
    engine_says(out.delta());
  }
  // A delta only the engine makes (preamps reported by a console, say).
  void engine_says(proto::Delta d) {
    proto::apply(model, d);
    conn->delta(std::move(d));
    settle();
  }
  void answer(alert::AlertResult r) {
    engine->alerts.answer(r);
    settle();
  }
  vdom::wire::NodeId at(std::string_view selector) {
    auto id = shell.query(selector);
    EXPECT_TRUE(id) << selector;
    return id.value_or(0);
  }
  void click(std::string_view selector) {
    shell.dispatch(at(selector), "click");
    settle();
  }
  std::string text(std::string_view selector) { return shell.text(at(selector)); }
};

}  // namespace ui::input_page::testing
