// The popup button's placement and its hidden-until-placed panel, on the fake page.
#include "shared-ui/src/components/popup_button/popup_button.hpp"

#include <gtest/gtest.h>

#include "shared-ui/src/testing/page.hpp"

namespace shared_ui::components::popup_button {
namespace {

using namespace ui::vdom;
using testing::Page;

TEST(PopupPlace, OpensTowardsTheRoomWithAHeightLimitOfAtLeast100) {
  struct Case {
    double above, below;
    bool open_up;
    bool up;
    double max_height;
  };
  const Case cases[] = {
      {500, 320, false, false, 296},  // 320 below is enough whatever is above
      {400, 150, false, true, 376},
      {100, 100, false, false, 100},  // equal room: down, however small
      {50, 110, false, false, 100},   // 86 would be too little
      {200, 400, true, true, 176},    // asked to open up
  };
  for (const auto& c : cases) {
    // Trigger 30 high at y = above, bounds [0, above + 30 + below].
    auto p = place(c.above, 30, 0, c.above + 30 + c.below, c.open_up);
    EXPECT_EQ(p.opens_up, c.up) << c.above << "/" << c.below;
    EXPECT_EQ(p.max_height, c.max_height) << c.above << "/" << c.below;
  }
}

struct Menu {
  static inline ui::rx::Signal<bool> open{false};
  static VNode app() {
    return component(popup_button,
                     popup_buttonProps{.text = "Menu",
                                       .hint = "h",
                                       .open = open,
                                       .children = children_of({el("div").cls("row")})});
  }
};

TEST(PopupButton, ThePanelIsHiddenUntilPlacedAndStartsHiddenAgainAfterClosing) {
  Menu::open.set(false);
  Page page(component(Menu::app), true, [](ui::shell::FakeShell& s) {
    s.set_rect(".popup-button-container", {600, 100, 80, 30});
    s.set_rect(".popup-button-scroll", {0, 0, 160, 200});
    s.set_scroll_size(".popup-button-scroll", {0, 0, 160, 201.5});
    s.set_script_answer("popup-button-content", "[0,600]");
  });
  EXPECT_FALSE(page.shell.query(".popup-button-content"));
  page.shell.click(".popup-button-container button");
  page.settle();
  EXPECT_EQ(page.attr(".popup-button-content", "style"), "visibility: hidden;");
  EXPECT_EQ(page.attr(".popup-button-content", "class"), "popup-button-content  ");
  EXPECT_EQ(page.attr(".popup-button-scroll", "class"), "popup-button-scroll scrollable");

  page.shell.resize(page.q(".popup-button-overlay"), 1000, 600);
  page.settle();
  EXPECT_EQ(page.attr(".popup-button-content", "style"),
            "max-height: 446px;--caret-x: 40px; visibility: visible;");
  EXPECT_EQ(page.attr(".popup-button-content", "class"), "popup-button-content right-aligned ");
  ASSERT_FALSE(page.shell.channel_sends().empty());
  EXPECT_EQ(page.shell.channel_sends().back().json, "124");

  page.shell.click(".popup-button-overlay");
  page.settle();
  EXPECT_FALSE(Menu::open.peek());
  page.shell.click(".popup-button-container button");
  page.settle();
  EXPECT_EQ(page.attr(".popup-button-content", "style"), "visibility: hidden;");
}

// A list that scrolls is brought to its value in force once as it opens: its own list, by its
// scroller's id, and not another list open beside it, which the user may have scrolled.
struct Lists {
  static inline ui::rx::Signal<bool> a{false}, b{false};
  static VNode list(const char* name, ui::rx::Signal<bool> open) {
    return component(
        popup_button,
        popup_buttonProps{.text = name, .open = open, .children = children_of({el("div")})});
  }
  static VNode app() { return el("div").child(list("A", a)).child(list("B", b)); }
};

TEST(PopupButton, AListThatScrollsIsBroughtToItsValueInForceAndNoOther) {
  Lists::a.set(false);
  Lists::b.set(false);
  Page page(component(Lists::app), true, [](ui::shell::FakeShell& s) {
    s.set_rect(".popup-button-scroll", {0, 0, 160, 200});
    s.set_scroll_size(".popup-button-scroll", {0, 0, 160, 900});
  });
  const auto scripts = [&] {
    std::vector<std::string> out;
    for (const auto& sc : page.shell.scripts())
      if (sc.find(".toggled") != std::string::npos) out.push_back(sc);
    return out;
  };
  Lists::a.set(true);
  page.settle();
  const auto ids = page.shell.query_all(".popup-button-scroll");
  ASSERT_EQ(ids.size(), 1u);
  const auto a_id = page.shell.attribute(ids[0], "id").value_or("");
  ASSERT_FALSE(a_id.empty());
  ASSERT_EQ(scripts().size(), 1u) << "once as it opens";
  EXPECT_NE(scripts()[0].find("'" + a_id + "'"), std::string::npos) << scripts()[0];

  Lists::b.set(true);
  page.settle();
  ASSERT_EQ(page.shell.query_all(".popup-button-scroll").size(), 2u);
  std::string b_id;
  for (auto id : page.shell.query_all(".popup-button-scroll"))
    if (auto v = page.shell.attribute(id, "id"); v && *v != a_id) b_id = *v;
  ASSERT_FALSE(b_id.empty()) << "each list its own id";
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_NE(scripts()[1].find("'" + b_id + "'"), std::string::npos) << scripts()[1];
  EXPECT_EQ(scripts()[1].find("'" + a_id + "'"), std::string::npos) << "B's opening scrolls A too";
  Lists::a.set(false);
  Lists::b.set(false);
}

// With two lists open, each is placed within the bounds round its own panel: the second one's
// page script reads its panel, not the first one's, which comes first in the document.
TEST(PopupButton, EachOpenListIsPlacedWithinItsOwnBounds) {
  Lists::a.set(false);
  Lists::b.set(false);
  Page page(component(Lists::app), true, [](ui::shell::FakeShell& s) {
    s.set_rect(".popup-button-container", {600, 500, 80, 30});
  });
  Lists::a.set(true);
  page.settle();
  Lists::b.set(true);
  page.settle();
  const auto scrollers = page.shell.query_all(".popup-button-scroll");
  ASSERT_EQ(scrollers.size(), 2u);
  // B's panel lies in a pane from 300 to 700 px, whose 170 px below the trigger are less than
  // the 200 above it; the document's first panel, A's, in the whole window.
  page.shell.set_script_answer(page.shell.attribute(scrollers[1], "id").value_or("?"), "[300,700]");
  page.shell.set_script_answer("popup-button-content", "[0,1000]");
  const auto overlays = page.shell.query_all(".popup-button-overlay");
  ASSERT_EQ(overlays.size(), 2u);
  page.shell.resize(overlays[1], 1000, 1000);
  page.settle();
  const auto panels = page.shell.query_all(".popup-button-content");
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(page.shell.attribute(panels[1], "class").value_or(""),
            "popup-button-content right-aligned open-up");
  EXPECT_EQ(page.shell.attribute(panels[1], "style").value_or(""),
            "max-height: 176px;--caret-x: 40px; visibility: visible;");
  Lists::a.set(false);
  Lists::b.set(false);
}

// However the popup opens (its button, or its signal from elsewhere), it covers its hint.
TEST(PopupButton, OpeningHidesTheHint) {
  for (const bool by_click : {true, false}) {
    Menu::open.set(false);
    Page page(component(Menu::app), true, [](ui::shell::FakeShell& s) {
      s.set_rect(".popup-button-container button", {600, 100, 80, 30});
    });
    wire::EventData mouse;
    mouse.pointer_type = "mouse";
    page.shell.dispatch(page.q(".popup-button-container button"), "pointerenter", mouse);
    page.settle();
    ASSERT_TRUE(page.tooltip.peek().visible);
    if (by_click)
      page.shell.click(".popup-button-container button");
    else
      Menu::open.set(true);
    page.settle();
    EXPECT_TRUE(page.shell.query(".popup-button-content")) << by_click;
    EXPECT_FALSE(page.tooltip.peek().visible) << by_click;
  }
  Menu::open.set(false);
}
}  // namespace
}  // namespace shared_ui::components::popup_button
