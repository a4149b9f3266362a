// The standard button and the tooltip it drives, on the fake page.
#include "shared-ui/src/components/button/button.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "shared-ui/src/icons.hpp"
#include "shared-ui/src/testing/page.hpp"

namespace shared_ui::components::button {
namespace {

using namespace ui::vdom;
using testing::Page;
using tooltip::TooltipState;

TEST(ButtonClass, EmptyPartsKeepTheirSpacesAndPartsComeInOrder) {
  EXPECT_EQ(button_class({}), "button horizontal     ");
  EXPECT_EQ(button_class({.kind = ButtonType::FlatMini,
                          .toggled = true,
                          .hint = "h",
                          .fill = true,
                          .class_ = "x"}),
            "button horizontal toggled flat mini hint fill x");
  EXPECT_EQ(button_class({.kind = ButtonType::Flat}), "button horizontal  flat   ");
}

struct Shown {
  default_buttonProps props;
  std::vector<std::string> tags;  // the button's children
};

TEST(Button, ChildrenFollowIconTextAndChevron) {
  const Shown cases[] = {
      {{.icon = icons::LOCK}, {"img"}},
      {{.text = "Go"}, {"div"}},
      {{.chevron = true}, {"div", "img"}},
      {{.icon = icons::EQ, .text = "EQ", .chevron = true}, {"img", "div", "img"}},
  };
  for (const auto& c : cases) {
    static default_buttonProps current;
    current = c.props;
    Page page(component(+[] { return component(default_button, current); }));
    std::vector<std::string> tags;
    for (auto id : page.shell.children(page.q("button"))) tags.push_back(page.shell.tag(id));
    EXPECT_EQ(tags, c.tags);
    if (c.props.chevron) {
      EXPECT_EQ(page.attr("button img.padding-right", "src"),
                "shared-ui/assets/icons/chevron-down.svg");
    }
    if (c.props.chevron && c.props.text.empty()) {
      EXPECT_EQ(page.attr("button div", "class"),
                "label no-min-width nowrap-elipsis fill text-center");
    }
  }
}

// Two hinted buttons side by side, in a window with or without a tooltip store.
VNode two_buttons() {
  return el("div")
      .child(component(default_button,
                       default_buttonProps{.text = "A", .hint = "hint A", .class_ = "a"}))
      .child(component(default_button,
                       default_buttonProps{.text = "B", .hint = "hint B", .class_ = "b"}))
      .child(component(default_button, default_buttonProps{.text = "C", .class_ = "c"}));
}

wire::EventData pointer(const char* type) {
  wire::EventData d;
  d.pointer_type = type;
  return d;
}

struct TooltipPage : Page {
  TooltipPage()
      : Page(component(two_buttons), true, [](ui::shell::FakeShell& s) {
          s.set_rect("button.a", {10, 20, 100, 30});
          s.set_rect("button.b", {110, 20, 60, 30});
        }) {}
  void enter(const char* sel, const char* type = "mouse") {
    shell.dispatch(q(sel), "pointerenter", pointer(type));
  }
  void leave(const char* sel) { shell.dispatch(q(sel), "pointerleave"); }
  bool visible() const { return tooltip.peek().visible; }
};

TEST(ButtonTooltip, MouseEnterShowsTheHintCentredOnTheButtonAndLeaveHides) {
  TooltipPage page;
  EXPECT_EQ(page.attr("button.a", "title"), "");  // the store shows hints, not the title
  page.enter("button.a");
  page.settle();
  auto t = page.tooltip.peek();
  EXPECT_TRUE(t.visible);
  EXPECT_EQ(t.text, "hint A");
  EXPECT_FLOAT_EQ(t.center_x, 60);
  EXPECT_FLOAT_EQ(t.top_y, 20);
  EXPECT_FLOAT_EQ(t.bottom_y, 50);
  page.leave("button.a");
  page.settle();
  EXPECT_FALSE(page.visible());
  EXPECT_EQ(page.tooltip.peek().text, "hint A");  // kept
}

TEST(ButtonTooltip, OnlyTheLatestRequestWrites) {
  // The rectangle answers come on the next turn, so requests overlap as in a browser.
  TooltipPage page;
  page.enter("button.a");
  page.leave("button.a");
  page.settle();
  EXPECT_FALSE(page.visible()) << "entered and left before the rectangle came";

  page.enter("button.a");
  page.leave("button.a");
  page.enter("button.b");
  page.settle();
  EXPECT_TRUE(page.visible());
  EXPECT_EQ(page.tooltip.peek().text, "hint B");
  EXPECT_FLOAT_EQ(page.tooltip.peek().center_x, 140);

  // An empty hint shows nothing and voids nothing still on its way.
  page.leave("button.b");
  page.enter("button.a");
  const auto before = tooltip::GENERATION.load();
  page.enter("button.c");
  EXPECT_EQ(tooltip::GENERATION.load(), before);
  page.settle();
  EXPECT_EQ(page.tooltip.peek().text, "hint A");
}

// What a button opens would otherwise sit under its hint: a press hides it (a mouse-down of
// any button, a click from the keyboard), and voids a hint still on its way.
TEST(ButtonTooltip, APressHidesTheHintAndVoidsOneOnItsWay) {
  TooltipPage page;
  wire::EventData right;
  right.button = 2;
  const std::function<void()> presses[] = {
      [&] { page.shell.dispatch(page.q("button.a"), "mousedown"); },
      [&] { page.shell.dispatch(page.q("button.a"), "mousedown", right); },
      [&] { page.shell.dispatch(page.q("button.a"), "click"); },
  };
  for (const auto& press : presses) {
    page.enter("button.a");
    page.settle();
    ASSERT_TRUE(page.visible());
    press();
    page.settle();
    EXPECT_FALSE(page.visible());
    page.leave("button.a");
    page.enter("button.a");
    press();
    page.settle();
    EXPECT_FALSE(page.visible()) << "pressed before the rectangle came";
    page.leave("button.a");
  }
}

// Two hinted buttons and the window's tooltip.
VNode buttons_and_tooltip() {
  return fragment({component(two_buttons), component(tooltip::global_tooltip)});
}

// A popup or dialog may come over a hinted button without a press on it (a key, a menu's
// accelerator, another window's dialog, the engine): the page tells, and the hint hides. The
// watch of an older hint, or one the program ended, hides nothing.
TEST(ButtonTooltip, WhatTheWatchTellsHidesTheHintItWatched) {
  struct Case {
    const char* told;
    bool hides;
  };
  const Case cases[] = {
      {"\"key\"", true}, {"\"blur\"", true}, {"\"covered\"", true}, {"\"off\"", false}};
  for (const auto& c : cases) {
    Page page(component(buttons_and_tooltip), true, [](ui::shell::FakeShell& s) {
      s.set_rect("button.a", {10, 20, 100, 30});
      s.set_rect("button.b", {110, 20, 60, 30});
      s.set_rect(".tooltip", {0, 0, 40, 20});
    });
    page.shell.dispatch(page.q("button.a"), "pointerenter", pointer("mouse"));
    page.settle();
    ASSERT_TRUE(page.tooltip.peek().visible);
    // It watches the middle of its button.
    const auto watch = page.shell.script_channel("_cvHintWatch = end");
    ASSERT_TRUE(watch);
    bool at_middle = false;
    for (const auto& script : page.shell.scripts())
      at_middle |= script.rfind("const x = 60, y = 35;", 0) == 0;
    EXPECT_TRUE(at_middle);
    page.shell.channel_message(*watch, c.told);
    page.settle();
    EXPECT_EQ(page.tooltip.peek().visible, !c.hides) << c.told;
  }

  // A watch that tells after its hint gave way to another hides nothing; the program ends the
  // watch of a hint it hid.
  Page page(component(buttons_and_tooltip), true, [](ui::shell::FakeShell& s) {
    s.set_rect("button.a", {10, 20, 100, 30});
    s.set_rect("button.b", {110, 20, 60, 30});
    s.set_rect(".tooltip", {0, 0, 40, 20});
  });
  page.shell.dispatch(page.q("button.a"), "pointerenter", pointer("mouse"));
  page.settle();
  const auto first = page.shell.script_channel("_cvHintWatch = end");
  ASSERT_TRUE(first);
  page.shell.dispatch(page.q("button.a"), "pointerleave");
  page.settle();
  EXPECT_EQ(page.shell.scripts().back(), "if (window._cvHintWatch) window._cvHintWatch('off');");
  page.shell.dispatch(page.q("button.b"), "pointerenter", pointer("mouse"));
  page.settle();
  ASSERT_TRUE(page.tooltip.peek().visible);
  page.shell.channel_message(*first, "\"covered\"");
  page.settle();
  EXPECT_TRUE(page.tooltip.peek().visible) << "hint B stays";
  EXPECT_EQ(page.tooltip.peek().text, "hint B");
}

TEST(ButtonTooltip, TouchAndPenShowNothingAndTheirRemovalHidesNothing) {
  static ui::rx::Signal<bool> shown{true};
  shown.set(true);
  Page page(component(+[] {
    return when(shown.get(), [] {
      return component(default_button, default_buttonProps{.text = "A", .hint = "h"});
    });
  }));
  page.shell.set_rect("button", {0, 0, 10, 10});
  for (auto type : {"touch", "pen"})
    page.shell.dispatch(page.q("button"), "pointerenter", pointer(type));
  page.settle();
  EXPECT_FALSE(page.tooltip.peek().visible);
  const auto before = tooltip::GENERATION.load();
  shown.set(false);
  page.settle();
  EXPECT_EQ(tooltip::GENERATION.load(), before) << "no hover, so no hide on removal";

  shown.set(true);
  page.settle();
  page.shell.dispatch(page.q("button"), "pointerenter", pointer("mouse"));
  shown.set(false);  // removed while hovered: hides, and its pending show is cancelled
  page.settle();
  EXPECT_GT(tooltip::GENERATION.load(), before + 1);
  EXPECT_FALSE(page.tooltip.peek().visible);
}

TEST(ButtonTooltip, WithoutAStoreTheTitleCarriesTheHintAndLeaveStillCounts) {
  Page page(component(two_buttons), false);
  EXPECT_EQ(page.attr("button.a", "title"), "hint A");
  page.shell.dispatch(page.q("button.a"), "pointerenter", pointer("mouse"));
  page.settle();
  const auto before = tooltip::GENERATION.load();
  page.shell.dispatch(page.q("button.a"), "pointerleave");
  EXPECT_EQ(tooltip::GENERATION.load(), before + 1);
}

TEST(Button, MouseDownCallsBackOnlyForThePrimaryButtonAndDisabledIsAnAttribute) {
  static int downs = 0, clicks = 0;
  downs = clicks = 0;
  Page page(component(+[] {
    return component(default_button,
                     default_buttonProps{.text = "x",
                                         .disabled = true,
                                         .onclick = [](const Event&) { ++clicks; },
                                         .onmousedown = [](const Event&) { ++downs; }});
  }));
  for (std::int16_t b : {1, 2, 0}) {
    wire::EventData d;
    d.button = b;
    page.shell.dispatch(page.q("button"), "mousedown", d);
  }
  EXPECT_EQ(downs, 1);
  page.shell.click("button");
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(page.attr("button", "disabled"), "");
}

TEST(Tooltip, PlacedBelowOrAboveAndHeldInsideTheWindowByTheStylesheet) {
  struct Case {
    float top_y, bottom_y, height;  // anchor, tooltip height
    double window_h;
    std::string top;
  };
  const Case cases[] = {
      {100, 130, 20, 600, "calc(130px + var(--padding))"},
      {560, 590, 20, 600, "calc(560px - var(--padding) - 20px)"},
      {570, 572, 20, 600, "calc(570px - var(--padding) - 20px)"},  // 572 + 8 + 20 = 600: fits
  };
  for (const auto& c : cases) {
    Page page(component(tooltip::global_tooltip), true, [&](ui::shell::FakeShell& s) {
      s.set_rect(".tooltip", {0, 0, 41, c.height});
      s.set_script_answer("window.innerHeight", std::to_string(c.window_h));
    });
    page.tooltip.set({"hint", 12.5f, c.top_y, c.bottom_y, true});
    page.settle();
    const auto id = page.q(".tooltip");
    if (c.bottom_y + 8 + c.height > c.window_h)
      EXPECT_EQ(page.shell.style(id, "top"), c.top);
    else
      EXPECT_EQ(page.shell.style(id, "top"),
                "calc(" + std::to_string(int(c.bottom_y)) + "px + var(--padding))");
    EXPECT_EQ(page.shell.style(id, "left"),
              "clamp(var(--padding), -8px, calc(100vw - 41px - var(--padding)))");
    EXPECT_EQ(page.shell.style(id, "opacity"), "1");
    EXPECT_EQ(page.shell.text(id), "hint");
  }
}

// Where it fits neither below nor above its anchor, it takes the roomier side and is held
// inside the window (the stylesheet holds its width inside it).
TEST(Tooltip, FittingNeitherSideItStaysInsideTheWindow) {
  struct Case {
    float top_y, bottom_y;
    std::string top;
  };
  const Case cases[] = {
      // 80 px high in a 150 px window.
      {40, 70, "min(calc(70px + var(--padding)), calc(100vh - 80px - var(--padding)))"},
      {85, 100, "max(var(--padding), calc(85px - var(--padding) - 80px))"},
  };
  for (const auto& c : cases) {
    Page page(component(tooltip::global_tooltip), true, [&](ui::shell::FakeShell& s) {
      s.set_rect(".tooltip", {0, 0, 300, 80});
      s.set_script_answer("window.innerHeight", "150");
    });
    page.tooltip.set({"a long hint", 100, c.top_y, c.bottom_y, true});
    page.settle();
    const auto id = page.q(".tooltip");
    EXPECT_EQ(page.shell.style(id, "top"), c.top) << c.top_y;
  }
}

TEST(Tooltip, AnUnreadableWindowHeightCountsAs800) {
  Page page(component(tooltip::global_tooltip), true, [](ui::shell::FakeShell& s) {
    s.set_rect(".tooltip", {0, 0, 40, 20});
    s.set_script_answer("window.innerHeight", "\"tall\"");
  });
  page.tooltip.set({"hint", 100, 760, 780, true});  // 780 + 8 + 20 > 800
  page.settle();
  EXPECT_EQ(page.shell.style(page.q(".tooltip"), "top"), "calc(760px - var(--padding) - 20px)");
}

}  // namespace
}  // namespace shared_ui::components::button
