// What of the Sessions screen only the whole root does: its File menu's New and Save, beside the
// screen's New session.
#include <gtest/gtest.h>

#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/ui/sessions_screen/testing/sessions_screen_desk.hpp"

namespace ui::sessions_screen {
namespace {

using namespace testing;

struct Screen : ScreenOn<main_window::Desk> {};

TEST_F(Screen, NewSessionAsksAboutTheChangesThenAboutTheDevices) {
  auto s = desk();
  s.session.dirty = true;
  open(s);
  press("New session");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->content,
            "Save them before going on? The open one closes (a brief silence).");
  answer(AlertResult::No);
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "New session?");
  EXPECT_EQ(shown_alert()->content->size(), 202u + 2u)
      << "202 characters, the \u203a two bytes more";
  EXPECT_EQ(shown_alert()->no, "New, reset devices");
  EXPECT_TRUE(sent().empty());
  answer(AlertResult::No);
  EXPECT_EQ(sent(), std::vector<proto::Command>{cmd::NewSessionNoDevices{}});
  // From the menu, clean: straight to the devices question.
  session("Shows/Sunday", false);
  window->menu_handler("file_new");
  settle();
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "New session?");
  answer(AlertResult::Yes);
  EXPECT_EQ(sent(), std::vector<proto::Command>{cmd::NewSession{}});
  window->menu_handler("file_save");
  settle();
  EXPECT_EQ(sent(), std::vector<proto::Command>{cmd::SaveSession{}});
}

// A name prompt closes by Escape wherever the focus is: a click beside it takes the focus out
// of its field (the window's Escape then comes not typing) and leaves it open.
TEST_F(Screen, EscapeClosesANamePromptWhateverHoldsTheFocus) {
  open(desk());
  find_window_channel();
  for (const char* opener : {"Rename", "New folder"}) {
    press(opener);
    ASSERT_TRUE(shell.query(".cv-strip-prompt")) << opener;
    shell.dispatch(*shell.query(".cv-strip-prompt"), "click");
    settle();
    ASSERT_TRUE(shell.query(".cv-strip-prompt")) << opener << ": a click beside it keeps it";
    key("Escape");
    EXPECT_FALSE(shell.query(".cv-strip-prompt")) << opener;
  }
  EXPECT_TRUE(commands().empty());
}

}  // namespace
}  // namespace ui::sessions_screen
