/*
 * Mounts a component in a fake shell and lets a test send it events by selector, running the ready
 * work after each one. The constructor installs this page's loop and log sink for the code under
 * test and the destructor clears them again, without putting back earlier ones, so two pages
 * mustn't be alive at once.
 */
#pragma once
// One component on the fake page, on the manual UI clock, with the log captured: the rig of
// the level widgets' tests.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::fader::testing {

struct WidgetPage {
  task::ManualLoop loop;
  shell::FakeShell shell;
  std::unique_ptr<vdom::Root> root;
  std::vector<std::string> logged;

  // The order matters: loop and log sink are in place before the root is built, and the rects and
  // the connection before it mounts, so the first render already finds them.
  explicit WidgetPage(vdom::VNode app,
                      const std::vector<std::pair<std::string, vdom::wire::Rect>>& rects = {}) {
    task::set_loop(&loop);
    rx::set_log_sink([this](rx::Level, std::string_view t) { logged.emplace_back(t); });
    for (const auto& [sel, r] : rects) shell.set_rect(sel, r);
    root = std::make_unique<vdom::Root>(std::move(app), shell.sink(), &loop);
    shell.connect(*root);
    root->mount();
    settle();
  }
  // The root goes first, while the loop and the sink it may use still work. The sink captures this
  // page, so it mustn't outlive it.
  ~WidgetPage() {
    root.reset();
    rx::set_log_sink({});
    task::set_loop(nullptr);
  }
  void settle() { loop.run_ready(); }

  // A selector without a match fails the test but doesn't stop it; the caller goes on with id 0.
  vdom::wire::NodeId at(std::string_view selector) {
    auto id = shell.query(selector);
    EXPECT_TRUE(id) << selector;
    return id.value_or(0);
  }
  // Settles after the dispatch, since a press handler may just spawn a task that still has to
  // measure and start its drag.
  shell::FakeShell::Dispatched send(std::string_view selector, const std::string& event,
                                    vdom::wire::EventData d = {}) {
    auto r = shell.dispatch(at(selector), event, std::move(d));
    settle();
    return r;
  }
  // Buttons default to 1, the primary button held. Pass 0 for a move that should end a mouse drag.
  static vdom::wire::EventData mouse(double x, double y, bool shift = false,
                                     std::uint16_t buttons = 1) {
    vdom::wire::EventData d;
    d.client_x = x;
    d.client_y = y;
    d.shift = shift;
    d.buttons = buttons;
    d.pointer_type = "mouse";
    return d;
  }
  // The type mustn't be "mouse" if a fader's pointerdown is to take the event.
  static vdom::wire::EventData pointer(std::int32_t id, double x, double y,
                                       std::string type = "touch") {
    vdom::wire::EventData d;
    d.client_x = x;
    d.client_y = y;
    d.pointer_id = id;
    d.pointer_type = std::move(type);
    return d;
  }
  // Mode 0 is pixels, 1 lines and 2 pages; wheel_delta turns one line into 20px.
  static vdom::wire::EventData wheel(double dx, double dy, bool shift = false,
                                     std::uint8_t mode = 0) {
    vdom::wire::EventData d;
    d.delta_x = dx;
    d.delta_y = dy;
    d.shift = shift;
    d.delta_mode = mode;
    return d;
  }
};

}  // namespace ui::fader::testing
