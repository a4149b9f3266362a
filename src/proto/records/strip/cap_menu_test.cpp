// Mirrored plug-in menus: their wire form and the bounding of a menu tree.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/proto/records/strip/cap_menu.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::StartsWith;

// Index and title follow the position, so a test can tell which items survived a cut.
std::vector<MenuItem> items(std::size_t n) {
  std::vector<MenuItem> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].index = static_cast<std::uint16_t>(i);
    out[i].title = "Item " + std::to_string(i);
    out[i].enabled = true;
  }
  return out;
}

// Counts the items of each list at each level, which is what the budget is spent on.
std::size_t count(const std::vector<MenuItem>& list) {
  std::size_t n = list.size();
  for (const auto& i : list)
    if (i.submenu) n += count(*i.submenu);
  return n;
}

// A flat list is one level. An empty one is zero, so a submenu that was emptied but kept adds no
// level.
std::size_t depth(const std::vector<MenuItem>& list) {
  std::size_t d = 0;
  for (const auto& i : list)
    if (i.submenu) d = std::max(d, depth(*i.submenu));
  return list.empty() ? 0 : d + 1;
}

// A submenu may be null or left out with the same result, but `state` has to be there. The last
// case fails because the empty object inside the submenu lacks required fields, and an error in a
// child refuses its parent too.
TEST(MenuItem, Forms) {
  MenuItem m{2, "Presets", true, -1, false, std::vector<MenuItem>{{0, "A", false, 1, true, {}}}};
  EXPECT_EQ(serde::to_json(m),
            R"({"index":2,"title":"Presets","enabled":true,"state":-1,"separator":false,)"
            R"("submenu":[{"index":0,"title":"A","enabled":false,"state":1,"separator":true,)"
            R"("submenu":null}]})");
  EXPECT_EQ(serde::from_json<MenuItem>(serde::to_json(m)).value(), m);
  auto lean = serde::from_json<MenuItem>(
      R"({"index":1,"title":"B","enabled":true,"state":0,"separator":false})");
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_FALSE(lean->submenu);
  auto no_state =
      serde::from_json<MenuItem>(R"({"index":1,"title":"B","enabled":true,"separator":false})");
  ASSERT_FALSE(no_state);
  EXPECT_THAT(no_state.error(), StartsWith("missing field `state`"));
  EXPECT_FALSE(serde::from_json<MenuItem>(
      R"({"index":1,"title":"B","enabled":true,"state":2,"separator":false,"submenu":[{}]})"));
}

// The top list is counted first: 500 items are cut to 400 and use up the budget, so both submenus
// are then resized to nothing.
TEST(CapMenu, TopLevelKeepsItsFirst400) {
  auto menu = items(500);
  menu[0].submenu = items(3);
  menu[399].submenu = items(3);
  std::size_t budget = cap_menu::kItems;
  cap_menu::walk(menu, 0, budget);
  ASSERT_EQ(menu.size(), 400u);
  EXPECT_EQ(menu.back().index, 399);
  EXPECT_EQ(budget, 0u);
  // Emptied by the budget, a submenu stays present.
  ASSERT_TRUE(menu[0].submenu);
  EXPECT_TRUE(menu[0].submenu->empty());
  EXPECT_TRUE(menu[399].submenu->empty());
}

// The top list takes 3 of 400 and leaves 397. The first submenu loses one of its 398 items to fit,
// and nothing is left for the second: 3 + 397 = 400.
TEST(CapMenu, BudgetIsSharedDepthFirst) {
  auto menu = items(3);
  menu[0].submenu = items(398);
  menu[1].submenu = items(10);
  std::size_t budget = 400;
  cap_menu::walk(menu, 0, budget);
  EXPECT_EQ(menu[0].submenu->size(), 397u);
  ASSERT_TRUE(menu[1].submenu);
  EXPECT_TRUE(menu[1].submenu->empty());
  EXPECT_EQ(count(menu), 400u);
}

TEST(CapMenu, FourLevelsAtMost) {
  // Five levels, one item each.
  std::vector<MenuItem> menu = items(1);
  // Each level lives in its own vector, so the pointer stays valid while deeper lists are added.
  MenuItem* at = &menu[0];
  for (int level = 1; level < 5; ++level) {
    at->submenu = items(1);
    at = &at->submenu->front();
  }
  std::size_t budget = 400;
  cap_menu::walk(menu, 0, budget);
  EXPECT_EQ(depth(menu), 4u);
  // The lists at depths 0 to 3 cost one item each, 400 - 4 = 396. The fifth is dropped without
  // being counted.
  EXPECT_EQ(budget, 396u);
  const MenuItem& deepest = menu[0].submenu->at(0).submenu->at(0).submenu->at(0);
  EXPECT_FALSE(deepest.submenu);

  // A caller starting below the deepest level gets no submenus either.
  auto deep = items(2);
  // Depth 7 is past the limit, so a test for equality with the deepest level would miss it.
  deep[0].submenu = items(2);
  budget = 10;
  cap_menu::walk(deep, 7, budget);
  EXPECT_FALSE(deep[0].submenu);
}

TEST(CapMenu, TitlesAreOneLineOf80Bytes) {
  struct Case {
    std::string title;
    std::string want;
  };
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "é";
  std::string emoji;
  for (int i = 0; i < 21; ++i) emoji += "🎹";  // 84 bytes
  // The limit is in bytes, but a cut falls between characters. Twenty emoji of 4 bytes fill 80
  // exactly; with an "a" in front only 19 fit, 1 + 76 = 77, as one more would make 81. Control
  // characters vanish without leaving a space, and a bad byte grows to the three bytes of U+FFFD.
  const Case cases[] = {
      {"Save\npreset\tas…", "Savepresetas…"},
      {wide, wide.substr(0, 80)},
      {std::string(81, 'a'), std::string(80, 'a')},
      {emoji, emoji.substr(0, 80)},
      {"a" + emoji, "a" + emoji.substr(0, 76)},
      {"\x7f\xc2\x85x\xc2\xa0", "x\xc2\xa0"},  // DEL and NEL go, NBSP stays
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    std::vector<MenuItem> menu{{0, c.title, true, 0, false, {}}};
    std::size_t budget = 400;
    cap_menu::walk(menu, 0, budget);
    EXPECT_EQ(menu[0].title, c.want) << c.title;
    EXPECT_LE(menu[0].title.size(), 80u);
  }
}

// An empty list costs nothing, with or without budget left. A budget of 0 empties a list that has
// items.
TEST(CapMenu, EdgeBudgets) {
  std::vector<MenuItem> none;
  std::size_t budget = 17;
  cap_menu::walk(none, 0, budget);
  EXPECT_EQ(budget, 17u);
  budget = 0;
  cap_menu::walk(none, 0, budget);
  EXPECT_EQ(budget, 0u);

  auto menu = items(5);
  budget = 0;
  cap_menu::walk(menu, 0, budget);
  EXPECT_TRUE(menu.empty());

  // Separators and disabled items count; index, enabled, state and separator never change.
  menu = items(3);
  // A separator without a title, placed inside the part that is kept, shows that it takes one of
  // the two places and comes through unchanged.
  menu[1] = {7, "", false, -1, true, {}};
  budget = 2;
  cap_menu::walk(menu, 0, budget);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[1], (MenuItem{7, "", false, -1, true, {}}));
}

// Infinity gives 0 and not the limit, because the finite check comes before the clamp; -2,000,000
// is finite and stops at -1,000,000.
TEST(CapMenu, Coordinates) {
  EXPECT_EQ(cap_menu::coordinate(12.5f), 12.5f);
  EXPECT_EQ(cap_menu::coordinate(-2e6f), -1e6f);
  EXPECT_EQ(cap_menu::coordinate(std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_EQ(cap_menu::coordinate(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

}  // namespace
}  // namespace proto
