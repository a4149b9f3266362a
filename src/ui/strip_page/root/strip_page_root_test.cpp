// What of the Strip page only the whole root does: the copy popup closes by its Escape.
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/section/edit_root_desk_testing.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/strip_page/testing/strip_page_desk.hpp"

namespace ui::edit {
namespace {

using namespace testing;

struct StripPage : StripPageOn<section::testing::EditRootDesk> {};

TEST_F(StripPage, TheCopyPopupClosesOnAMouseClickOnItsBackdropOnly) {
  show(1);
  const auto open = [&] {
    shell.dispatch(*button("Copy Name"), "click");
    settle();
    ASSERT_TRUE(shell.query(".cv-strip-modal"));
    // The dimmed page takes a press beside the card once it has been up 300 ms.
    loop.advance(std::chrono::milliseconds(300));
    settle();
  };
  open();
  vdom::wire::EventData touch, mouse;
  touch.pointer_type = "touch";
  mouse.pointer_type = "mouse";
  const auto backdrop = [&] { return *shell.query(".cv-strip-modal"); };
  shell.dispatch(backdrop(), "pointerdown", touch);
  shell.dispatch(backdrop(), "click", touch);
  settle();
  EXPECT_TRUE(values->copy_popups.name.peek()) << "a touch tap keeps it";
  // A press begun in the panel, released over the backdrop: the click lands on the backdrop.
  shell.dispatch(*shell.query(".cv-strip-browser .cv-strip-title"), "pointerdown", mouse);
  shell.dispatch(backdrop(), "click", mouse);
  settle();
  EXPECT_TRUE(values->copy_popups.name.peek()) << "a press begun in the panel keeps it";
  shell.dispatch(backdrop(), "click", mouse);
  settle();
  EXPECT_TRUE(values->copy_popups.name.peek()) << "a click without a press keeps it";
  shell.dispatch(backdrop(), "pointerdown", mouse);
  shell.dispatch(backdrop(), "click", mouse);
  settle();
  EXPECT_FALSE(values->copy_popups.name.peek());
  // Cancel closes; so does Escape through the root's cascade.
  open();
  click_text(".cv-strip-path button", "Cancel");
  EXPECT_FALSE(values->copy_popups.name.peek());
  open();
  key("Escape");
  EXPECT_FALSE(values->copy_popups.name.peek());
  EXPECT_FALSE(shell.query(".cv-strip-modal"));
  // Twice: true, then false without a second write.
  values->copy_popups.name.set(true);
  int writes = 0;
  {
    rx::Scope watch;
    rx::effect(watch, [&] {
      (void)values->copy_popups.name.get();
      ++writes;
    });
    settle();
    const int before = writes;
    EXPECT_TRUE(close_copy_name(values->copy_popups));
    settle();
    EXPECT_FALSE(close_copy_name(values->copy_popups));
    settle();
    EXPECT_EQ(writes - before, 1);
  }
  // Leaving the page closes the popup.
  open();
  show(2);
  store().edit(StripId{2}, sec::Input{});
  settle();
  EXPECT_FALSE(values->copy_popups.name.peek());
}

}  // namespace
}  // namespace ui::edit
