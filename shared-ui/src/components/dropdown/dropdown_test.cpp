// The dropdown's placement, its one menu per window and its close rules, on the fake page.
#include "shared-ui/src/components/dropdown/dropdown.hpp"

#include <gtest/gtest.h>

#include "shared-ui/src/testing/page.hpp"

namespace shared_ui::components::dropdown {
namespace {

using namespace ui::vdom;
using testing::Page;

TEST(DropdownPlace, StaysInsideTheWindowAndOpensTowardsTheRoom) {
  struct Case {
    double x, y, w, h, iw, ih;
    Placement want;
  };
  const Case cases[] = {
      {900, 500, 100, 30, 1000, 600, {832, 104, 160, 320, true}},
      {20, 100, 200, 30, 1000, 600, {20, 134, 200, 320, false}},
      {20, 80, 100, 30, 1000, 200, {20, 114, 160, 80, false}},  // 78 below, 68 above
      {2, 100, 100, 30, 1000, 600, {8, 134, 160, 320, false}},
      {20, 285, 100, 30, 1000, 600, {20, 319, 160, 273, false}},  // equal room: down
      {20, 100, 100, 30, 100, 600, {8, 134, 160, 320, false}},    // too narrow: the left wins
  };
  for (const auto& c : cases) {
    auto p = place(c.x, c.y, c.w, c.h, c.iw, c.ih);
    EXPECT_EQ(p.left, c.want.left) << c.x << "," << c.y;
    EXPECT_EQ(p.offset, c.want.offset) << c.x << "," << c.y;
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.max_height, c.want.max_height) << c.x << "," << c.y;
    EXPECT_EQ(p.upward, c.want.upward) << c.x << "," << c.y;
  }
}

struct Picks {
  static inline std::vector<std::string> log;
  static inline OpenState* state = nullptr;
  static inline ui::rx::Signal<bool> second_shown{true};
  static VNode trigger(const char* cls, std::string value) {
    return el("div").cls(cls).child(component(
        dropdown, dropdownProps{.options = {{"a", "Alpha"}, {"b", "Beta"}, {"b", "Beta two"}},
                                .value = std::move(value),
                                .onchange = [](Option o) {
                                  log.push_back(o.first + "/" + o.second +
                                                (state->peek() ? " open" : " closed"));
                                }}));
  }
  static VNode app() {
    return el("div")
        .child(trigger("one", "b"))
        .child(when(second_shown.get(), [] { return trigger("two", "zzz"); }))
        .child(component(global_dropdown));
  }
};

struct DropdownPage : Page {
  DropdownPage()
      : Page(component(Picks::app), true, [](ui::shell::FakeShell& s) {
          s.set_rect(".one .dropdown-container", {20, 100, 200, 30});
          s.set_rect(".two .dropdown-container", {900, 500, 100, 30});
          s.set_script_answer("window.innerWidth", "[1000,600]");
        }) {
    Picks::log.clear();
    Picks::state = &open;
    Picks::second_shown.set(true);
  }
};

TEST(Dropdown, ATriggerOpensTheOneMenuAndARowClosesItBeforeCallingBack) {
  DropdownPage page;
  EXPECT_EQ(page.shell.text(page.q(".one button .label")), "Beta");  // the first matching label
  EXPECT_EQ(page.shell.text(page.q(".two button .label")), "");      // no match, no text
  page.shell.click(".one button");
  page.settle();
  ASSERT_TRUE(page.open.peek());
  EXPECT_EQ(page.attr(".dropdown-global", "style"),
            "left: 20px; top: 134px; bottom: auto; min-width: 200px; max-height: 320px;");
  EXPECT_EQ(page.shell.query_all(".dropdown-current").size(), 2u);  // equal values, both marked

  page.shell.click(".two button");  // a click on any trigger only closes
  page.settle();
  EXPECT_FALSE(page.open.peek());
  page.shell.click(".two button");
  page.settle();
  EXPECT_EQ(page.attr(".dropdown-global", "style"),
            "left: 832px; top: auto; bottom: 104px; min-width: 160px; max-height: 320px;");
  page.shell.click(".dropdown-link");
  EXPECT_EQ(Picks::log, (std::vector<std::string>{"a/Alpha closed"}));
  EXPECT_FALSE(page.shell.query(".dropdown-global"));

  page.shell.click(".one button");
  page.settle();
  page.shell.click(".dropdown-overlay");
  EXPECT_FALSE(page.open.peek());
  EXPECT_EQ(Picks::log.size(), 1u) << "the overlay calls nothing";
}

TEST(Dropdown, RemovingATriggerClosesOnlyItsOwnMenu) {
  DropdownPage page;
  page.shell.click(".one button");
  page.settle();
  Picks::second_shown.set(false);
  page.settle();
  EXPECT_TRUE(page.open.peek()) << "another trigger's menu stays";
  Picks::second_shown.set(true);
  page.settle();
  page.open.set(std::nullopt);
  page.shell.click(".two button");
  page.settle();
  ASSERT_TRUE(page.open.peek());
  Picks::second_shown.set(false);
  page.settle();
  EXPECT_FALSE(page.open.peek());
}

TEST(Dropdown, WithoutAWindowStateOrAMeasurementNothingOpens) {
  Page bare(component(Picks::app), false, [](ui::shell::FakeShell& s) {
    s.set_rect(".one .dropdown-container", {20, 100, 200, 30});
  });
  bare.shell.click(".one button");
  bare.settle();
  EXPECT_FALSE(bare.shell.query(".dropdown-global"));

  Page unmeasured(component(+[] {
    return el("div").child(Picks::trigger("one", "a")).child(component(global_dropdown));
  }));
  unmeasured.shell.click(".one button");
  unmeasured.settle();
  EXPECT_FALSE(unmeasured.open.peek());
}

TEST(Dropdown, AnUnreadableWindowSizeCountsAs1280By800) {
  Page page(component(+[] {
              return el("div").child(Picks::trigger("one", "a")).child(component(global_dropdown));
            }),
            true, [](ui::shell::FakeShell& s) {
              s.set_rect(".one .dropdown-container", {1250, 700, 100, 30});
              s.set_script_answer("window.innerWidth", "null");
            });
  page.shell.click(".one button");
  page.settle();
  ASSERT_TRUE(page.open.peek());
  EXPECT_EQ(page.open.peek()->left, 1280 - 160 - 8);
  EXPECT_TRUE(page.open.peek()->upward);
}

}  // namespace
}  // namespace shared_ui::components::dropdown
