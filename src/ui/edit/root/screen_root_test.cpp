// What of the Edit screen only the whole root does: a send strip's popup closes by its Escape, and
// leaving the Edit view for another screen forgets where the popup came from.
#include <gtest/gtest.h>

#include "src/ui/app/strip/taps.hpp"
#include "src/ui/edit/testing/edit_screen_desk.hpp"
#include "src/ui/section/edit_root_desk_testing.hpp"

namespace ui::edit {
namespace {

using namespace testing;

struct EditScreen : EditScreenOn<section::testing::EditRootDesk> {};

TEST_F(EditScreen, ClosingTheSendStripPopup) {
  struct Case {
    const char* what;
    app::strip::FromHome from;
    settings::View view;
    std::optional<std::pair<std::uint16_t, std::uint64_t>> slot;
  };
  const Case cases[] = {
      {"not from the Console", std::nullopt, settings::View::Edit, std::nullopt},
      {"no selection there", app::strip::from_home::Unselected{}, settings::View::Console,
       std::nullopt},
      {"at its place", app::strip::from_home::At{0, 0}, settings::View::Console,
       std::pair<std::uint16_t, std::uint64_t>{0, 0}},
      {"its place moved", app::strip::from_home::At{0, 1}, settings::View::Console, std::nullopt},
  };
  for (const bool escape : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (escape ? " by Escape" : " by Back"));
      show(2, sec::Input{});
      values->send_home.from.set(c.from);
      if (escape) {
        key("Escape");
      } else {
        click_text(".cv-send-popup button", "Back");
      }
      const auto now = store().peek();
      EXPECT_EQ(now.view, c.view);
      EXPECT_EQ(now.selected_strip, std::optional<StripId>(StripId{1}));
      EXPECT_EQ(now.section, settings::Section{sec::Output{}});
      EXPECT_EQ(now.selected_slot, c.slot);
      EXPECT_EQ(values->send_home.from.peek(), std::nullopt);
    }
  // Leaving the Edit view forgets where the popup came from.
  show(2, sec::Input{});
  values->send_home.from.set(app::strip::from_home::Unselected{});
  store().field<&settings::Settings::view>().set(settings::View::Settings);
  settle();
  EXPECT_EQ(values->send_home.from.peek(), std::nullopt);
}

}  // namespace
}  // namespace ui::edit
