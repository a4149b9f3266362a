// The level widgets on the fake page, on the manual UI clock, against a rectangle table.
#include "src/ui/fader/fader.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/ui/fader/widget_page.hpp"

namespace ui::fader {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;
using testing::WidgetPage;

// The parent of the widget under test: its props come from here, its reports go here.
struct Parent {
  // The strip reads this signal while it renders, so setting it and settling redraws the widget
  // with the new level. The handlers never write to it: a reported level stays unapplied until a
  // test passes it back.
  rx::Signal<float> value{0.0f};
  rx::Signal<std::optional<Range>> range{std::nullopt};
  // Levels in the order they were reported, never cleared, so later checks in a test count the
  // earlier reports too.
  std::vector<float> changes;
  int ends = 0;
};
// The app function takes no arguments and its callbacks look this pointer up when they run, so
// events reach the parent of the page built last. With two pages in one test, finish driving the
// first before building the second.
Parent* g_parent = nullptr;

VNode fader_app() {
  auto& p = *g_parent;
  return el("div").child(component(
      strip_fader, strip_faderProps{.value = p.value.get(),
                                    .range = p.range.get(),
                                    .onchange = [](float v) { g_parent->changes.push_back(v); },
                                    .onend = [] { ++g_parent->ends; }}));
}

// A fader 240 px high with a 40 px cap: a travel of 200 px.
// The parent comes first: it is made before the page renders it.
struct HoldsParent {
  Parent parent;
};

// Bases are built in the order listed, so HoldsParent must stay ahead of WidgetPage. As a plain
// member of FaderPage the parent would be made after the page base, whose constructor arguments
// already write to it.
struct FaderPage : HoldsParent, WidgetPage {
  // The comma expression sets the global pointer, then the value and range, and only then makes
  // the component, so the first render finds them all in place. The rectangles give the travel:
  // 240 − 40 = 200 px.
  explicit FaderPage(float value, std::optional<Range> range = std::nullopt)
      : WidgetPage((g_parent = &parent, parent.value.set(value), parent.range.set(range),
                    component(fader_app)),
                   {{".cv-fader", {0, 0, 40, 240}}, {".cv-fader-cap", {0, 0, 40, 40}}}) {}
  // Starts a drag at client y. Only the distance from this y matters afterwards: a press at 100
  // and a move to 50 is 50 / 200 = 0.25 of the travel upwards.
  void press(double y, bool shift = false) {
    auto d = mouse(0, y, shift);
    send(".cv-fader", "mousedown", d);
  }
  // Mouse moves go to the overlay, which is on the page only while a mouse drag lasts, so a press
  // has to come first.
  void drag_to(double y) { send(".cv-drag-overlay", "mousemove", mouse(0, y)); }
  void release() { send(".cv-drag-overlay", "mouseup", mouse(0, 0, false, 0)); }
  // The style holds the position as a factor from 0 to 1, which lets a test read the level shown
  // without a report from the widget.
  std::string cap() { return *shell.attribute(at(".cv-fader-cap"), "style"); }
};

// The press alone must not move the cap to the pointer: 0 dB stays at 0.75. The end is still
// reported once, although no level changed.
TEST(StripFader, PressAndReleaseEndsOnceAndReportsNothing) {
  FaderPage page(0);
  EXPECT_EQ(page.cap(), "bottom: calc(0.75 * (100% - var(--cv-cap-height)))");
  page.press(100);
  ASSERT_TRUE(page.shell.query(".cv-drag-overlay"));
  page.release();
  EXPECT_TRUE(page.parent.changes.empty());
  EXPECT_EQ(page.parent.ends, 1);
  EXPECT_FALSE(page.shell.query(".cv-drag-overlay"));
}

TEST(StripFader, MouseDragsFollowTheLawAndStopAtTheEnds) {
  FaderPage page(0);
  page.press(100);
  page.drag_to(50);  // a quarter of 200 px up from 0 dB: +10
  page.drag_to(20);  // beyond the top: still +10, not reported again
  ASSERT_EQ(page.parent.changes, (std::vector<float>{10.0f}));
  EXPECT_EQ(page.cap(), "bottom: calc(1 * (100% - var(--cv-cap-height)))");
  // 0.75 − 300 / 200 = −0.75 is clamped to 0, the off level. The next move goes lower still and
  // gives the same level, so it adds no report.
  page.drag_to(400);  // past the bottom: off
  page.drag_to(500);
  EXPECT_EQ(page.parent.changes, (std::vector<float>{10.0f, -90.0f}));
  // A move with no button held is a release the overlay did not see.
  page.send(".cv-drag-overlay", "mousemove", WidgetPage::mouse(0, 100, false, 0));
  // The lost release ends the drag as a real one does. The cap then returns to 0.75 because the
  // parent never took over the reported levels.
  EXPECT_EQ(page.parent.ends, 1);
  EXPECT_EQ(page.cap(), "bottom: calc(0.75 * (100% - var(--cv-cap-height)))") << "value again";
}

// A fine drag moves at a tenth of the pointer's rate: the whole travel of 200 px adds 0.1, from
// 0.5 to 0.6. The mode is fixed at the press, so the first drag stays fine with Shift up and the
// second stays plain with Shift down.
TEST(StripFader, ShiftAtThePressMakesTheDragFineAndLaterShiftChangesNothing) {
  FaderPage page(-10);  // position 0.5
  page.press(200, true);
  page.send(".cv-drag-overlay", "mousemove", WidgetPage::mouse(0, 0, false));  // whole travel up
  ASSERT_EQ(page.parent.changes.size(), 1u);
  EXPECT_NEAR(page.parent.changes[0], pos_to_db(0.6f), 1e-4f);
  page.release();
  page.press(200, false);
  page.send(".cv-drag-overlay", "mousemove", WidgetPage::mouse(0, 100, true));
  EXPECT_EQ(page.parent.changes.back(), 10.0f) << "half the travel up from 0.5: a plain drag";
}

TEST(StripFader, SmallMovesBelowATwentiethOfADbAreNotReported) {
  FaderPage page(0, Range{-20, 20});  // 0.2 dB per px
  page.press(100);
  page.drag_to(99.8);  // 0.04 dB
  EXPECT_TRUE(page.parent.changes.empty());
  // The distance is taken from the press, not from the previous move: 0.3 px × 0.2 = 0.06 dB
  // passes the limit of 0.05, while the step since the last move is only 0.02 dB. Slow drags
  // therefore still get through.
  page.drag_to(99.7);  // 0.06 dB
  ASSERT_EQ(page.parent.changes.size(), 1u);
  EXPECT_NEAR(page.parent.changes[0], 0.06f, 1e-5f);
}

TEST(StripFader, ADragMovePatchesOnlyTheCapsStyle) {
  FaderPage page(0);
  page.press(100);
  // Counted after the press, so the operations that put the overlay on the page are left out. The
  // move of 10 px adds 0.05 to the position and may touch nothing but the cap's style.
  const auto before = page.shell.ops_applied();
  page.drag_to(90);
  EXPECT_EQ(page.shell.ops_applied() - before, 1u);
  EXPECT_EQ(page.cap(), "bottom: calc(0.8 * (100% - var(--cv-cap-height)))");
}

// Touch events stay on the fader itself and are told apart by pointer id: 7 owns the drag first,
// then 8. The handover reports no end, so the parent hears one end for both touches, and a cancel
// counts as that end.
TEST(StripFader, TouchDragsFollowTheirPointer) {
  FaderPage page(0);
  const auto down = page.send(".cv-fader", "pointerdown", WidgetPage::pointer(7, 0, 100));
  EXPECT_TRUE(down.default_prevented);
  EXPECT_FALSE(page.shell.query(".cv-drag-overlay")) << "a touch needs no overlay";
  page.send(".cv-fader", "pointermove", WidgetPage::pointer(8, 0, 0));  // another finger
  EXPECT_TRUE(page.parent.changes.empty());
  page.send(".cv-fader", "pointermove", WidgetPage::pointer(7, 0, 80));
  EXPECT_EQ(page.parent.changes.size(), 1u);
  // A second touch takes over; the first one's moves and release no longer count.
  page.send(".cv-fader", "pointerdown", WidgetPage::pointer(8, 0, 100));
  page.send(".cv-fader", "pointermove", WidgetPage::pointer(7, 0, 0));
  page.send(".cv-fader", "pointerup", WidgetPage::pointer(7, 0, 0));
  EXPECT_EQ(page.parent.changes.size(), 1u);
  EXPECT_EQ(page.parent.ends, 0);
  // Measured from the second touch's own press at 100: 50 px down is −0.25, from 0.75 to 0.5.
  page.send(".cv-fader", "pointermove", WidgetPage::pointer(8, 0, 150));
  EXPECT_EQ(page.parent.changes.size(), 2u);
  page.send(".cv-fader", "pointercancel", WidgetPage::pointer(8, 0, 150));
  EXPECT_EQ(page.parent.ends, 1);
  // A mouse's pointer-down is the mouse-down handler's; its default stays.
  const auto mouse_down =
      page.send(".cv-fader", "pointerdown", WidgetPage::pointer(1, 0, 0, "mouse"));
  EXPECT_FALSE(mouse_down.default_prevented);
}

// The drag needs the measured rectangles, which can arrive after the finger has left. Holding them
// back puts the release first; the late answer must not revive the drag, or the following move
// would report a level with no finger down.
TEST(StripFader, ATouchReleasedBeforeTheRectanglesStartsNothing) {
  FaderPage page(0);
  page.shell.hold_rects();
  page.send(".cv-fader", "pointerdown", WidgetPage::pointer(3, 0, 100));
  page.send(".cv-fader", "pointerup", WidgetPage::pointer(3, 0, 100));
  page.shell.release_rects();
  page.settle();
  page.send(".cv-fader", "pointermove", WidgetPage::pointer(3, 0, 0));
  EXPECT_TRUE(page.parent.changes.empty());
  EXPECT_EQ(page.parent.ends, 0);
}

TEST(StripFader, WheelSteps) {
  // One wheel event and its outcome. An empty `reported` means that neither a change nor an end is
  // heard; otherwise one of each is expected.
  struct Row {
    float value;
    std::optional<Range> range;
    double dx, dy;
    bool shift;
    std::uint8_t mode;
    std::optional<float> reported;
    bool prevented;
  };
  const Range wide{-20, 20};
  // The sign of the delta picks the direction and its size does not matter: −3 lines and −100 px
  // both give +0.5. From off, a step counts from −60, giving −59.5 up and −60.5 down. At a limit
  // the unchanged level is still reported.
  const Row rows[] = {
      {0, {}, 0, 100, false, 0, -0.5f, true},
      {0, {}, 0, 100, true, 0, -0.1f, true},
      {0, {}, 0, -3, false, 1, 0.5f, true},  // lines
      {0, {}, 0, -1, false, 2, 0.5f, true},  // pages
      {-90, {}, 0, -100, false, 0, -59.5f, true},
      {-90, {}, 0, 100, false, 0, -60.5f, true},
      {10, {}, 0, -100, false, 0, 10.0f, true},
      {0, {}, 100, 10, false, 0, std::nullopt, false},  // sideways: the page scrolls
      {0, {}, 100, 0, true, 0, -0.1f, true},            // with Shift it steps by x
      {0, {}, -100, 0, true, 0, 0.1f, true},
      {0, {}, 0, 0, false, 0, std::nullopt, true},
      {0, wide, 0, 100, true, 0, -0.5f, true},       // a range steps by 0.5 even with Shift
      {-20, wide, 0, -100, false, 0, -19.5f, true},  // −20 is not off in a range
      {-20, wide, 0, 100, false, 0, -20.0f, true},
      {20, wide, 0, -100, false, 0, 20.0f, true},
  };
  for (const auto& r : rows) {
    // A new page for each row keeps reports from adding up and starts each from its own value and
    // range.
    FaderPage page(r.value, r.range);
    const auto d = page.send(".cv-fader", "wheel", WidgetPage::wheel(r.dx, r.dy, r.shift, r.mode));
    SCOPED_TRACE(::testing::Message()
                 << r.value << " " << r.dx << "," << r.dy << " shift " << r.shift);
    EXPECT_EQ(d.default_prevented, r.prevented);
    if (r.reported) {
      EXPECT_EQ(page.parent.changes, std::vector<float>{*r.reported});
      EXPECT_EQ(page.parent.ends, 1);
    } else {
      EXPECT_TRUE(page.parent.changes.empty());
      EXPECT_EQ(page.parent.ends, 0);
    }
  }
}

// The page sends the wheel events of one frame as one with their count: a fast spin ends
// where the same events one by one, each level passed back by the parent, would.
TEST(StripFader, AFastSpinInOneFrameEndsWhereItsEventsOneByOneDo) {
  // `dy` is the delta of a single event; the combined event below carries `dy` × `events`.
  struct Row {
    std::uint32_t events;
    float from;
    double dy;
    bool shift;
  };
  // The rows cover a run that meets no limit, runs against the top (50 × 0.5 would make +25, past
  // +10), runs through the bottom, and a fine run starting from off.
  const Row rows[] = {{10, 0, 100, false},
                      {50, 0, -100, false},
                      {200, 0, 100, false},
                      {200, -90, -100, true},
                      {50, -70, 100, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.events << " from " << r.from << " by " << r.dy);
    FaderPage one(r.from);
    for (std::uint32_t i = 0; i < r.events; ++i) {
      one.send(".cv-fader", "wheel", WidgetPage::wheel(0, r.dy, r.shift));
      // Each step starts from the level the parent holds, so without this write-back every event
      // would repeat the first step.
      one.parent.value.set(one.parent.changes.back());
      one.settle();
    }
    // Building this page points the callbacks at its parent. From here on the first page is only
    // read.
    FaderPage spin(r.from);
    auto d = WidgetPage::wheel(0, r.dy * r.events, r.shift);
    d.steps = r.events;
    spin.send(".cv-fader", "wheel", d);
    ASSERT_EQ(spin.parent.changes.size(), 1u);
    // The comparison is exact although steps of 0.1 round in single precision at each addition, so
    // the combined event has to reproduce that rounding as well.
    EXPECT_EQ(spin.parent.changes.back(), one.parent.changes.back());
    EXPECT_EQ(spin.parent.ends, 1);
  }
}

TEST(StripFader, ARangeMapsTheTravelLinearly) {
  FaderPage page(0, Range{-20, 20});
  EXPECT_EQ(page.cap(), "bottom: calc(0.5 * (100% - var(--cv-cap-height)))");
  page.press(100);
  page.drag_to(50);  // a quarter up: +10
  EXPECT_EQ(page.parent.changes, std::vector<float>{10.0f});
}

// These ranges would give a zero, reversed or NaN span. The law applies instead, which shows in 0
// dB at 0.75, −10 at 0.5 and a wheel step to −9.5. The log must hold one entry even after a second
// render and a handler have met the same range.
TEST(StripFader, ARangeThatCannotBeDividedCountsAsNoneAndIsLoggedOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Range& bad : {Range{5, 5}, Range{10, -10}, Range{nan, 0}}) {
    FaderPage page(0, bad);
    EXPECT_EQ(page.cap(), "bottom: calc(0.75 * (100% - var(--cv-cap-height)))");
    page.parent.value.set(-10);
    page.settle();
    EXPECT_EQ(page.cap(), "bottom: calc(0.5 * (100% - var(--cv-cap-height)))");
    page.send(".cv-fader", "wheel", WidgetPage::wheel(0, -1));
    EXPECT_EQ(page.parent.changes, std::vector<float>{-9.5f});
    EXPECT_EQ(page.logged.size(), 1u);
  }
}

// --- slide fader ---------------------------------------------------------------------------

struct SlideParent {
  rx::Signal<double> value{0.25};
  // Unlike `value`, these are plain fields that trigger no render when changed, so they have to be
  // set before the page is built.
  double origin = 0;
  std::vector<Mark> marks;
  std::vector<double> changes;
};
// As with the strip fader, the page built last owns this pointer.
SlideParent* g_slide = nullptr;

VNode slide_app() {
  auto& p = *g_slide;
  return el("div").child(component(
      slide_fader, slide_faderProps{.value = p.value.get(),
                                    .home = 0.5,
                                    .origin = p.origin,
                                    .marks = p.marks,
                                    .extra_class = "wide",
                                    .onchange = [](double v) { g_slide->changes.push_back(v); }}));
}

// A slider 262 px wide: a travel of 200 px.
struct HoldsSlideParent {
  SlideParent parent;
};

// The slide's travel is its width less 62 px, so 262 px gives 200 and each pixel moves the value
// by 0.005. The cap needs no rectangle here.
struct SlidePage : HoldsSlideParent, WidgetPage {
  explicit SlidePage(double value, std::vector<Mark> marks = {}, double origin = 0)
      : WidgetPage((g_slide = &parent, parent.value.set(value), parent.marks = std::move(marks),
                    parent.origin = origin, component(slide_app)),
                   {{".cv-slide", {0, 0, 262, 30}}}) {}
  void press(double x, bool shift = false) { send(".cv-slide", "mousedown", mouse(x, 0, shift)); }
  void drag_to(double x) { send(".cv-drag-overlay", "mousemove", mouse(x, 0)); }
  void release() { send(".cv-drag-overlay", "mouseup", mouse(0, 0, false, 0)); }
};

TEST(SlideFader, DragsOverTheTravelAndFinely) {
  SlidePage page(0.25);
  page.press(50);
  page.drag_to(150);
  EXPECT_EQ(page.parent.changes, std::vector<double>{0.75});
  page.release();
  // Moves the clock well past the 350 ms of a double press, so that the next press starts a drag.
  page.loop.advance(1s);
  page.press(50, true);
  page.drag_to(150);
  ASSERT_EQ(page.parent.changes.size(), 2u);
  EXPECT_NEAR(page.parent.changes[1], 0.3, 1e-12);
  // The `plain` class is there because this slider has no marks; the one in the next test has
  // marks and lacks it.
  EXPECT_EQ(page.shell.attribute(page.at(".cv-slide"), "class"), "cv-slide plain wide");
}

TEST(SlideFader, AMarkCatchesTheCapWithinItsSnapAndNotWhenFine) {
  // A snap of 8 px over 200 px of travel reaches 0.04 to either side of the mark, here 0.46 to
  // 0.54. The second mark has a snap of 0 and is only drawn.
  SlidePage page(0.25, {{0.5, 8, "0"}, {0.9, 0, "no snap"}});
  page.press(0);
  page.drag_to(42.5);  // 0.4625: within 0.04 of 0.5
  EXPECT_EQ(page.parent.changes, std::vector<double>{0.5});
  EXPECT_EQ(page.shell.attribute(page.shell.query_all(".cv-slide-mark")[0], "class"),
            "cv-slide-mark on");
  // The pointer keeps its own unsnapped position, which is what lets the cap leave the mark: the
  // next move is computed from the press as 0.25 + 30 / 200 = 0.4, not from 0.5.
  page.drag_to(57);  // 0.535: still caught, no new report
  page.drag_to(30);  // 0.4: free
  EXPECT_EQ(page.parent.changes, (std::vector<double>{0.5, 0.4}));
  page.drag_to(129);  // 0.895: a mark without snap does not catch
  EXPECT_NEAR(page.parent.changes.back(), 0.895, 1e-12);
  page.release();
  page.loop.advance(1s);
  page.press(0, true);
  page.drag_to(495);  // fine: 0.25 + 2.475 × 0.1 = 0.4975, within 0.04 of 0.5 and not snapped
  EXPECT_NEAR(page.parent.changes.back(), 0.4975, 1e-12);
  EXPECT_EQ(page.shell.attribute(page.at(".cv-slide"), "class"), "cv-slide  wide");
}

// The first press must be released without having moved to count towards a double press. Going
// home uses the pair up, so the third press begins anew.
TEST(SlideFader, ASecondPressWithin350MsGoesHomeAndACancelNeverCounts) {
  SlidePage page(0.25);
  page.press(10);
  page.release();
  page.loop.advance(300ms);
  page.press(10);
  EXPECT_EQ(page.parent.changes, std::vector<double>{0.5});
  EXPECT_FALSE(page.shell.query(".cv-drag-overlay")) << "the home press starts no drag";
  page.loop.advance(100ms);
  page.press(10);  // a third quick press starts a drag again
  EXPECT_TRUE(page.shell.query(".cv-drag-overlay"));
  page.drag_to(30);
  page.release();
  page.loop.advance(100ms);
  page.press(10);  // the press that moved does not count
  EXPECT_TRUE(page.shell.query(".cv-drag-overlay"));
  page.release();
  // A baseline for the touch part: the parent still holds 0.25, so a wrongly detected double press
  // would report 0.5 and raise this count.
  const auto home_presses = page.parent.changes.size();
  // A cancelled touch is never the first of a double press.
  page.loop.advance(1s);
  page.send(".cv-slide", "pointerdown", WidgetPage::pointer(4, 10, 0));
  page.send(".cv-slide", "pointercancel", WidgetPage::pointer(4, 10, 0));
  page.loop.advance(100ms);
  page.send(".cv-slide", "pointerdown", WidgetPage::pointer(5, 10, 0));
  EXPECT_EQ(page.parent.changes.size(), home_presses);
}

TEST(SlideFader, FillSpansOriginToCap) {
  // The cap lies left of the origin, so the fill starts at the cap: left 25%, width 50 − 25 = 25%.
  // With the origin at 0 it starts at the left edge instead.
  SlidePage centred(0.25, {}, 0.5);
  EXPECT_EQ(centred.shell.attribute(centred.at(".cv-slide-fill"), "style"),
            "left: 25%; width: 25%");
  EXPECT_EQ(centred.shell.attribute(centred.at(".cv-slide-cap"), "style"),
            "left: calc(30px + (100% - 60px) * 0.25)");
  SlidePage plain(0.25);
  EXPECT_EQ(plain.shell.attribute(plain.at(".cv-slide-fill"), "style"), "left: 0%; width: 25%");
}

// --- readout and scale ---------------------------------------------------------------------

Parent* g_readout = nullptr;
// The surrounding strip counts its clicks in `ends`, which the readout has no use for. That shows
// whether a click inside the entry bubbles out.
VNode readout_app() {
  return el("div")
      .cls("strip")
      .on("click", [](const Event&) { ++g_readout->ends; })
      .child(component(fader_readout,
                       fader_readoutProps{.value = g_readout->value.get(), .onchange = [](float v) {
                                            g_readout->changes.push_back(v);
                                          }}));
}

struct ReadoutPage : HoldsParent, WidgetPage {
  explicit ReadoutPage(float value)
      : WidgetPage((g_readout = &parent, parent.value.set(value), component(readout_app))) {}
  // The right-click's default has to be prevented, or the browser's own menu would open over the
  // entry.
  void open() {
    const auto d = send(".cv-fader-readout", "contextmenu");
    EXPECT_TRUE(d.default_prevented);
  }
  void type(std::string t) {
    shell.input(".cv-fader-entry input", std::move(t));
    settle();
  }
  void key(std::string k) {
    vdom::wire::EventData d;
    d.key = std::move(k);
    send(".cv-fader-entry input", "keydown", d);
  }
};

// The starting text must survive a commit: off shows as "−∞", which parses back to −90. Text that
// is no level closes the entry without a report, as Escape does.
TEST(FaderReadout, TypedLevels) {
  struct Row {
    float value;
    std::optional<std::string> typed;  // none: commit the starting text
    std::string key;                   // "Enter", "Escape" or "focusout"
    std::vector<float> reported;
  };
  const Row rows[] = {
      {0, "6", "Enter", {-6.0f}},
      {0, "+3", "Enter", {3.0f}},
      {0, "abc", "Enter", {}},
      {0, "+3", "Escape", {}},
      {-90, std::nullopt, "Enter", {-90.0f}},
      {0, "2", "focusout", {-2.0f}},
  };
  for (const auto& r : rows) {
    ReadoutPage page(r.value);
    SCOPED_TRACE(r.typed.value_or("(unchanged)") + " " + r.key);
    EXPECT_EQ(page.shell.text(page.at(".cv-fader-readout")), fader_text(r.value));
    page.open();
    ASSERT_TRUE(page.shell.query(".cv-fader-entry input"));
    EXPECT_EQ(page.shell.property(page.at(".cv-fader-entry input"), "defaultValue"),
              vdom::wire::PropValue(vdom::wire::prop::Text{fader_text(r.value)}));
    if (r.typed) page.type(*r.typed);
    if (r.key == "focusout")
      page.send(".cv-fader-entry input", "focusout");
    else
      page.key(r.key);
    EXPECT_EQ(page.parent.changes, r.reported);
    EXPECT_TRUE(page.shell.query(".cv-fader-readout")) << "the entry closed";
  }
}

TEST(FaderReadout, EnterThenFocusOutCommitsOnceAndClicksStayInside) {
  ReadoutPage page(0);
  page.open();
  page.send(".cv-fader-entry input", "click");
  EXPECT_EQ(page.parent.ends, 0) << "the strip behind did not hear the click";
  page.type("6");
  // Both arrive before the entry is gone from the page: Enter, then the focus leaving.
  const auto input = page.at(".cv-fader-entry input");
  const auto entry = page.at(".cv-fader-entry");
  vdom::wire::EventData enter;
  enter.key = "Enter";
  page.shell.dispatch(input, "keydown", enter);
  page.shell.dispatch(entry, "focusout");
  page.settle();
  EXPECT_EQ(page.parent.changes, std::vector<float>{-6.0f});
}

TEST(FaderScale, MarksOfTheLawAndOfRanges) {
  const auto law = scale_marks(std::nullopt);
  ASSERT_EQ(law.size(), 10u);
  EXPECT_EQ(law[2].label, "0");
  EXPECT_EQ(law[8].minor, true);
  EXPECT_EQ(law[8].label, "");
  EXPECT_EQ(law[9].label, "\u2212\u221e");
  EXPECT_EQ(law[9].pos, 0.0f);

  auto labels = [](const std::vector<DrawnMark>& ms) {
    std::vector<std::pair<std::string, float>> out;
    for (const auto& m : ms) out.emplace_back(m.label, m.pos);
    return out;
  };
  // Marks run down from the top of the range in steps of 5 dB, so −20 to 10 gives seven, evenly
  // spaced from 1 to 0.
  const auto a = labels(scale_marks(Range{-20, 10}));
  ASSERT_EQ(a.size(), 7u);
  const char* want[] = {"+10", "+5", "0", "\u22125", "\u221210", "\u221215", "\u221220"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(a[i].first, want[i]);
    EXPECT_NEAR(a[i].second, 1.0f - static_cast<float>(i) / 6.0f, 1e-6f);
  }
  // The bottom end gets no mark of its own when the steps miss it: 0, −5 and −10 fit above −12,
  // and the last sits at (−10 + 12) / 12 = 1/6.
  const auto b = labels(scale_marks(Range{-12, 0}));
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b.back().first, "\u221210");
  EXPECT_NEAR(b.back().second, 1.0f / 6.0f, 1e-6f);
  EXPECT_EQ(labels(scale_marks(Range{-2.5f, 2.5f}))[1].first, "\u22122.5");
  EXPECT_TRUE(scale_marks(Range{0, 0}).empty());
  EXPECT_TRUE(scale_marks(Range{10, -10}).empty());
}

// Points at props local to the test, which must outlive the page that renders them.
fader_scaleProps* g_scale = nullptr;
VNode scale_app() {
  return el("div").child(component(fader_scale, *g_scale));
}

TEST(FaderScale, MarkUpWithThePlaysMarker) {
  fader_scaleProps props{.range = std::nullopt, .plays = -10.0f};
  g_scale = &props;
  WidgetPage page(component(scale_app));
  const auto marks = page.shell.query_all(".cv-fader-mark");
  ASSERT_EQ(marks.size(), 10u);
  EXPECT_EQ(page.shell.attribute(marks[2], "class"), "cv-fader-mark zero");
  EXPECT_EQ(page.shell.attribute(marks[8], "class"), "cv-fader-mark minor");
  EXPECT_TRUE(page.shell.children(marks[8]).empty());
  EXPECT_EQ(page.shell.attribute(marks[0], "style"), "bottom: calc(1 * 100%)");
  EXPECT_EQ(page.shell.attribute(page.at(".cv-fader-plays-mark"), "style"),
            "bottom: calc(0.5 * 100%)");
  // Here a bad range leaves the scale empty, where the strip fader falls back to the law. It is
  // logged once in both.
  fader_scaleProps bad{.range = Range{3, 3}};
  g_scale = &bad;
  WidgetPage empty(component(scale_app));
  EXPECT_TRUE(empty.shell.query_all(".cv-fader-mark").empty());
  EXPECT_EQ(empty.logged.size(), 1u);
}

}  // namespace
}  // namespace ui::fader
