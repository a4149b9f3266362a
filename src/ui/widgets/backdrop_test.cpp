// The backdrop rule on the fake page: which presses and clicks beside a card close it, and
// when the card and its dimmed page first take a press.
#include "src/ui/widgets/backdrop.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/fader/widget_page.hpp"

namespace ui::widgets {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;
using fader::testing::WidgetPage;

int g_closes = 0;
int g_card_clicks = 0;  // clicks a control in the card heard
bool g_closes_beside = true;

// The parent that holds the rule, always there, and the card it shows while `open` is set
// (closed by the rule too); a control in the card, and content in the wrapper that takes no box.
rx::Signal<bool>& open_flag() {
  static rx::Signal<bool> open(false);
  return open;
}

VNode backdrop_app() {
  const auto open = open_flag();
  const auto backdrop = g_closes_beside ? use_backdrop_close([open] {
    ++g_closes;
    open.set(false);
  })
                                        : use_backdrop();
  if (!open.get()) return el("div").cls("page");
  return el("div").cls("page").child(
      backdrop.on(el("div").cls("cv-strip-modal"))
          .child(backdrop.card(el("div").cls("card").child(
              el("span").cls("in-card").on("click", [](const Event&) { ++g_card_clicks; }))))
          .child(backdrop.content(children_of({el("span").cls("in-content")}))));
}

struct Page : WidgetPage {
  Page() : WidgetPage(component(backdrop_app)) {
    shell.hit_testing(true);
    shell.no_pointer_inside(kCard, kArmed);
  }
  void show() {
    open_flag().set(true);
    settle();
  }
  void wait(std::chrono::milliseconds t) {
    loop.advance(t);
    settle();
  }
  bool up() { return shell.query(".cv-strip-modal").has_value(); }
  // A pointer pressed on `down` and let go on `up` (none: released outside the window).
  void press(const char* down, const char* up, const char* pointer = "mouse") {
    vdom::wire::EventData d;
    d.pointer_type = pointer;
    if (down && up)
      shell.press(at(down), at(up), pointer);
    else if (down)
      shell.dispatch(at(down), "pointerdown", d);
    else if (up)
      shell.dispatch(at(up), "click", d);
    settle();
  }
};

void reset(bool closes_beside = true) {
  g_closes = g_card_clicks = 0;
  g_closes_beside = closes_beside;
  open_flag().set(false);
}

TEST(Backdrop, OnlyAMouseClickBegunAndEndedBesideTheCardClosesIt) {
  struct Step {
    const char* down;  // where a pointer went down, or null for none
    const char* up;    // where it was let go, or null for outside the window
    const char* pointer;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int closes;
  };
  const Case cases[] = {
      {"a mouse click beside it", {{".cv-strip-modal", ".cv-strip-modal", "mouse"}}, 1},
      {"a touch tap beside it", {{".cv-strip-modal", ".cv-strip-modal", "touch"}}, 0},
      {"a pen tap beside it", {{".cv-strip-modal", ".cv-strip-modal", "pen"}}, 0},
      {"a click in the card", {{".in-card", ".in-card", "mouse"}}, 0},
      {"a click in the content", {{".in-content", ".in-content", "mouse"}}, 0},
      {"a press from the card out", {{".in-card", ".cv-strip-modal", "mouse"}}, 0},
      {"a press from the content out", {{".in-content", ".cv-strip-modal", "mouse"}}, 0},
      // The browser gives the click to the dimmed page, which holds both ends.
      {"a press from beside it into the card", {{".cv-strip-modal", ".in-card", "mouse"}}, 0},
      {"... into the content", {{".cv-strip-modal", ".in-content", "mouse"}}, 0},
      {"a click with no press", {{nullptr, ".cv-strip-modal", "mouse"}}, 0},
      // A press beside it released outside the window leaves its mark; the card's press takes
      // it away, so the click of a press from the card out is not taken for it.
      {"a press beside it released outside, then one from the card out",
       {{".cv-strip-modal", nullptr, "mouse"}, {".in-card", ".cv-strip-modal", "mouse"}},
       0},
      {"... from the content out",
       {{".cv-strip-modal", nullptr, "mouse"}, {".in-content", ".cv-strip-modal", "mouse"}},
       0},
      {"a click takes its press: a second click alone does nothing",
       {{".cv-strip-modal", ".cv-strip-modal", "mouse"}, {nullptr, ".cv-strip-modal", "mouse"}},
       1},
      {"a touch tap, then a mouse click beside it",
       {{".cv-strip-modal", ".cv-strip-modal", "touch"},
        {".cv-strip-modal", ".cv-strip-modal", "mouse"}},
       1},
  };
  for (const auto& c : cases) {
    reset();
    Page page;
    page.show();
    page.wait(300ms);
    for (const auto& s : c.steps)
      if (page.up()) page.press(s.down, s.up, s.pointer);
    EXPECT_EQ(g_closes, c.closes) << c.name;
  }
}

// Every card takes no press, beside it or in it, until it has been shown 300 ms, counted from the
// page's word that it has been drawn; its owner mounted long before (a parent always there) or not.
TEST(Backdrop, TheCardAndItsDimmedPageTakeNoPressUntilTheCardHasBeenShown300Ms) {
  for (const bool closes_beside : {true, false}) {
    const std::string kind = closes_beside ? "a card that closes beside it" : "one that does not";
    reset(closes_beside);
    Page page;
    page.wait(5s);  // the owner has long been up
    page.show();
    EXPECT_FALSE(page.shell.query(".cv-strip-modal[data-cv-armed]")) << kind;
    // A double click's second half, on the card or beside it.
    page.press(".in-card", ".in-card");
    page.press(".cv-strip-modal", ".cv-strip-modal");
    page.wait(299ms);
    page.press(".in-card", ".in-card");
    page.press(".cv-strip-modal", ".cv-strip-modal");
    EXPECT_EQ(g_card_clicks, 0) << kind;
    EXPECT_EQ(g_closes, 0) << kind;
    page.wait(1ms);
    EXPECT_TRUE(page.shell.query(".cv-strip-modal[data-cv-armed]")) << kind;
    page.press(".in-card", ".in-card");
    EXPECT_EQ(g_card_clicks, 1) << kind;
    page.press(".cv-strip-modal", ".cv-strip-modal");
    EXPECT_EQ(g_closes, closes_beside ? 1 : 0) << kind;
    // Shown again: another 300 ms.
    open_flag().set(false);
    page.settle();
    page.show();
    page.press(".cv-strip-modal", ".cv-strip-modal");
    page.press(".in-card", ".in-card");
    EXPECT_TRUE(page.up()) << kind;
    EXPECT_EQ(g_card_clicks, 1) << kind;
  }

  // A page slow to show the card: its 300 ms start when it is there.
  reset();
  Page page;
  page.shell.hold_patches();
  page.show();
  page.wait(400ms);
  page.shell.release_patches();
  page.settle();
  page.press(".cv-strip-modal", ".cv-strip-modal");
  EXPECT_EQ(g_closes, 0);
  page.wait(300ms);
  page.press(".cv-strip-modal", ".cv-strip-modal");
  EXPECT_EQ(g_closes, 1);

  // In the page but not yet drawn (its patch's layout takes long): from its first painted frame.
  open_flag().set(false);
  page.settle();
  page.shell.hold_frames();
  page.show();
  page.wait(400ms);
  EXPECT_FALSE(page.shell.query(".cv-strip-modal[data-cv-armed]"));
  page.shell.release_frames();
  page.settle();
  page.press(".cv-strip-modal", ".cv-strip-modal");
  EXPECT_EQ(g_closes, 1);
  page.wait(299ms);
  page.press(".cv-strip-modal", ".cv-strip-modal");
  EXPECT_EQ(g_closes, 1);
  page.wait(1ms);
  page.press(".cv-strip-modal", ".cv-strip-modal");
  EXPECT_EQ(g_closes, 2);
}

// The card and the dimmed page arm in one patch: a press on the card that the page, not yet
// given the patch, still lets fall on the dimmed page is no press beside it.
TEST(Backdrop, APressOnTheCardThePageStillShowsUnarmedIsNoneBesideIt) {
  reset();
  Page page;
  page.show();
  page.shell.hold_patches();
  page.wait(300ms);  // armed in the program, the patch not yet in the page
  page.press(".in-card", ".in-card");
  EXPECT_EQ(g_closes, 0);
  EXPECT_EQ(g_card_clicks, 0);
  page.shell.release_patches();
  page.settle();
  page.press(".in-card", ".in-card");
  EXPECT_EQ(g_closes, 0);
  EXPECT_EQ(g_card_clicks, 1);
}

}  // namespace
}  // namespace ui::widgets
