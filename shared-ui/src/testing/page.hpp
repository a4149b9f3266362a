#pragma once
// A widget under test: one root on the fake page and the manual loop, with the window's
// tooltip store and open-dropdown state provided as the main window provides them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared-ui/src/components/dropdown/dropdown.hpp"
#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace shared_ui::testing {

struct Page {
  ui::task::ManualLoop loop;
  ui::shell::FakeShell shell;
  std::unique_ptr<ui::vdom::Root> root;
  components::tooltip::TooltipState::Store tooltip;
  components::dropdown::OpenState open;

  // `window_stores`: provide the tooltip store and the open-dropdown state (the main window).
  explicit Page(ui::vdom::VNode app, bool window_stores = true,
                const std::function<void(ui::shell::FakeShell&)>& before_mount = {},
                const std::function<void(ui::vdom::Root&)>& before_mount_root = {}) {
    ui::task::set_loop(&loop);
    root = std::make_unique<ui::vdom::Root>(std::move(app), shell.sink(), &loop);
    shell.connect(*root);
    if (window_stores) {
      root->scope().provide(tooltip);
      root->scope().provide(open);
    }
    if (before_mount) before_mount(shell);
    if (before_mount_root) before_mount_root(*root);
    root->mount();
    settle();
  }
  ~Page() {
    root.reset();
    ui::task::set_loop(nullptr);
  }
  void settle() {
    for (int i = 0; i < 10; ++i) {
      loop.run_ready();
      root->flush();
    }
  }
  ui::shell::NodeId q(std::string_view sel) const {
    auto n = shell.query(sel);
    if (!n) throw std::runtime_error("no node for " + std::string(sel));
    return *n;
  }
  std::string attr(std::string_view sel, const std::string& name) const {
    return shell.attribute(q(sel), name).value_or("<none>");
  }
};

}  // namespace shared_ui::testing
