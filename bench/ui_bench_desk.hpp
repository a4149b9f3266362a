#pragma once
// For the UI benches: a connected engine handle with a console mirrored, on the manual loop.
#include <memory>
#include <optional>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/link.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::bench {

struct EditDesk {
  task::ManualLoop loop;
  std::unique_ptr<rx::Scope> root = std::make_unique<rx::Scope>();
  std::shared_ptr<connection::testing::FakeTransport> transport =
      std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> conn;
  std::optional<alert::AlertStore> alerts;
  std::optional<connection::Engine> engine;
  explicit EditDesk(proto::MixerState state) {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    conn = transport->accept_next();
    alerts.emplace(*root);
    engine = connection::make_engine(*root, notices::Notices{}, *alerts,
                                     connection::testing::fake_link(transport));
    loop.run_ready();
    conn->hello(5, 1);
    conn->snapshot(std::move(state));
    loop.run_ready();
  }
  ~EditDesk() {
    app::console::SENT().clear();
    root.reset();
    engine.reset();
    loop.run_ready();
    task::set_loop(nullptr);
  }
};

// A component mounted on a fake page of its own, on the desk's loop; the page goes first.
struct FakePage {
  std::unique_ptr<shell::FakeShell> shell;
  std::unique_ptr<vdom::Root> page;
  void mount(vdom::VNode app, task::ManualLoop& loop) {
    shell = std::make_unique<shell::FakeShell>();
    page = std::make_unique<vdom::Root>(std::move(app), shell->sink(), &loop);
    shell->connect(*page);
    page->mount();
    loop.run_ready();
  }
  void reset() {
    page.reset();
    shell.reset();
  }
  ~FakePage() { reset(); }
};

}  // namespace ui::bench
