// A component that calls a hook on its first render only. The framework counts the render
// that called fewer, and the test programs' guard fails this program naming the test, while
// the test's own checks pass (ctest expects the guard's line, not a pass).
#include <gtest/gtest.h>

#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::vdom {
namespace {

rx::Signal<bool>* g_first = nullptr;

VNode sometimes() {
  static rx::Signal<bool> first(true);
  g_first = &first;
  if (first.get()) (void)use_signal<int>(0);
  return el("div").child(text(first.peek() ? "first" : "later"));
}

TEST(HookGuard, AComponentCallingAHookOnlySometimes) {
  task::ManualLoop loop;
  task::set_loop(&loop);
  shell::FakeShell page;
  auto root = std::make_unique<Root>(component(sometimes), page.sink(), &loop);
  page.connect(*root);
  root->mount();
  const auto before = hook_faults();
  g_first->set(false);
  loop.run_ready();
  EXPECT_EQ(hook_faults(), before + 1);
  root.reset();
  task::set_loop(nullptr);
}

}  // namespace
}  // namespace ui::vdom
