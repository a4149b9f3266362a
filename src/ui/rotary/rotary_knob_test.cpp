// The rotary knob and the grip surface on the fake page, on the manual UI clock.
#include <chrono>

#include <gtest/gtest.h>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/fader/widget_page.hpp"
#include "src/ui/rotary/knob.hpp"

namespace ui::rotary {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;
using fader::testing::WidgetPage;

// Drives a rotary knob and a two-knob handle with synthetic mouse, touch, wheel and key events,
// and checks what they show and send. KnobParent plays the owner: knob_app reads it through
// g_knob, and the change callback appends to its list without updating the value. A test can thus
// tell the value shown during a gesture from the owner's, which returns afterwards. KnobPage
// mounts that app and wraps the events; handle_app works alike through g_handle, recording its
// calls as text.
struct KnobParent {
  // Held in a signal, so a set() after mounting renders the knob again; the plain fields below are
  // set before the page is built.
  rx::Signal<double> value{50.0};
  double min = 0, max = 100, step = 1;
  std::optional<double> default_ = 50.0;
  bool detailed = false;
  bool with_double = false;
  std::vector<double> changes;
  int doubles = 0;
};
// The app function takes no arguments and finds its parent here. Building a KnobPage repoints it,
// and events on an earlier page would then be recorded in the newer parent, so a test finishes
// with one page before it builds the next.
KnobParent* g_knob = nullptr;

VNode knob_app() {
  auto& p = *g_knob;
  rotary_knobProps props{.label = "Gain",
                         .value = p.value.get(),
                         .min = p.min,
                         .max = p.max,
                         .default_ = p.default_,
                         .step = p.step,
                         .detailed = p.detailed,
                         .text = [](double v) { return shared_ui::shortest(v); },
                         .onchange = [](double v) { g_knob->changes.push_back(v); }};
  if (p.with_double) props.ondouble = Callback<void()>([] { ++g_knob->doubles; });
  return el("div").child(component(rotary_knob, props));
}

struct KnobPage : WidgetPage {
  KnobParent& parent;
  // The comma operator sets g_knob before the base constructor runs, since knob_app dereferences
  // it. The parent is held by reference and must outlive the page.
  explicit KnobPage(KnobParent& p) : WidgetPage((g_knob = &p, component(knob_app))), parent(p) {}
  void press(double x = 0, double y = 0, const char* where = ".cv-rotary") {
    send(where, "mousedown", mouse(x, y));
  }
  void drag_to(double x, double y = 0) { send(".cv-drag-overlay", "mousemove", mouse(x, y)); }
  void release() { send(".cv-rotary", "mouseup", mouse(0, 0, false, 0)); }
  bool dragging() { return shell.query(".cv-drag-overlay").has_value(); }
  std::string shown() { return shell.text(at(".cv-rotary-value")); }
};

TEST(RotaryKnob, MarkUp) {
  KnobParent p;
  p.value.set(75);
  KnobPage page(p);
  EXPECT_EQ(page.shell.text(page.at(".cv-rotary-caption")), "Gain");
  EXPECT_EQ(page.shell.tag(page.at(".cv-rotary-value")), "span");
  EXPECT_EQ(page.shown(), "75");
  // The arc has its centre at (22, 22) and sweeps 270 degrees clockwise from the lower left. A
  // value of 75 out of 100 covers 202.5 of them, which ends 67.5 degrees right of the top, at
  // (39.55, 14.73), and being over 180 needs the large-arc flag.
  EXPECT_EQ(page.shell.attribute(page.at(".cv-rotary-arc"), "d"),
            "M 8.56 35.44 A 19 19 0 1 1 39.55 14.73");
  EXPECT_TRUE(page.shell.query_all(".cv-rotary-tick").empty());
  KnobParent d;
  d.detailed = true;
  KnobPage detailed(d);
  EXPECT_EQ(detailed.shell.query_all(".cv-rotary-tick").size(), 11u);
  EXPECT_EQ(detailed.shell.tag(detailed.at(".cv-rotary-value")), "div");
}

TEST(RotaryKnob, DragsShowTheValueContinuouslyAndSendQuantisedValues) {
  KnobParent p;
  p.value.set(0);
  p.step = 10;
  KnobPage page(p);
  page.press(0, 0);
  ASSERT_TRUE(page.dragging());
  // The range of 100 spans 320 px, so 8 px give 8 * 100 / 320 = 2.5. The text follows the raw
  // value, while the callback hears the quantised one, and only when it changes.
  page.drag_to(8);  // 2.5: shown, quantised to 0, which the knob held at the press
  EXPECT_EQ(page.shown(), "2.5");
  EXPECT_TRUE(page.parent.changes.empty());
  page.drag_to(32);  // 10
  EXPECT_EQ(page.parent.changes, std::vector<double>{10});
  page.release();
  EXPECT_FALSE(page.dragging());
  EXPECT_EQ(page.shown(), "0") << "the parent's value again";
}

TEST(GripSurface, DoublePresses) {
  {
    KnobParent p;  // a default of 50
    KnobPage page(p);
    page.press();
    page.release();
    page.loop.advance(300ms);
    page.press();
    EXPECT_EQ(page.parent.changes, std::vector<double>{50});
    EXPECT_FALSE(page.dragging());
    page.loop.advance(100ms);
    page.press();
    EXPECT_TRUE(page.dragging()) << "the reset emptied the press time";
    // A drag beyond 12 px does not count as the first press of a double press.
    page.drag_to(20);
    page.release();
    page.loop.advance(100ms);
    page.press();
    EXPECT_TRUE(page.dragging());
    // A press on the overlay while a mouse drag is open: ends it, and counts.
    page.send(".cv-drag-overlay", "mousedown", WidgetPage::mouse(0, 0));
    EXPECT_FALSE(page.dragging());
    // The drag to 20 px had sent 56 (50 + 6.25, rounded), so a last entry of 50 shows that the
    // press on the overlay reset the knob again.
    EXPECT_EQ(page.parent.changes.back(), 50);
  }
  {
    KnobParent p;
    p.default_ = std::nullopt;
    KnobPage page(p);
    page.press();
    page.release();
    page.press();
    EXPECT_TRUE(page.dragging()) << "no default and no double action: an ordinary drag";
    EXPECT_TRUE(page.parent.changes.empty());
  }
  {
    KnobParent p;
    p.with_double = true;
    KnobPage page(p);
    page.press();
    page.drag_to(6, -6);  // 8.5 px: inside the dead zone
    EXPECT_TRUE(page.parent.changes.empty());
    page.drag_to(9, -9);  // 12.7 px in all: the whole travel applies
    // The travel is not counted from the edge of the dead zone: 12.73 px * 100 / 320 = 3.98, so 50
    // becomes 54. Counted from 12 px it would be 0.2 and send nothing.
    EXPECT_EQ(page.parent.changes, std::vector<double>{54});
    page.release();
    page.press();
    page.release();
    page.loop.advance(349ms);
    page.press();
    EXPECT_EQ(page.parent.doubles, 1);
    EXPECT_EQ(page.parent.changes, std::vector<double>{54}) << "the double action, not the default";
  }
}

// In the detailed form a click on the value box opens a text input, so neither a mouse nor a
// pointer press there may start a drag, while the caption still does.
TEST(GripSurface, APressOnTheDetailedValueBoxStartsNoDrag) {
  KnobParent p;
  p.detailed = true;
  KnobPage page(p);
  page.press(0, 0, ".cv-rotary-value");
  EXPECT_FALSE(page.dragging());
  page.send(".cv-rotary-value", "pointerdown", WidgetPage::pointer(3, 0, 0));
  EXPECT_FALSE(page.dragging());
  page.press(0, 0, ".cv-rotary-caption");
  EXPECT_TRUE(page.dragging());
  KnobParent plain;
  KnobPage other(plain);
  other.press(0, 0, ".cv-rotary-value");
  EXPECT_TRUE(other.dragging()) << "not detailed: the value text is part of the knob";
}

TEST(GripSurface, WheelSteps) {
  struct Row {
    double value, step;
    bool shift;
    double dy;
    std::optional<double> sent;
  };
  // Only the sign of dy counts: 3 moves one step down. Without shift a step of 0.1 is coarsened to
  // 0.5, with shift it is used as it is; a step of 1 stays 1 either way. At the maximum the
  // clamped 100 is still sent.
  const Row rows[] = {
      {50, 1, false, -1, 51},          {50, 1, true, -1, 51}, {50, 0.1, false, -1, 50.5},
      {50, 0.1, true, -1, 50.1},       {50, 1, false, 3, 49}, {100, 1, false, -1, 100},
      {50, 1, false, 0, std::nullopt},
  };
  for (const auto& r : rows) {
    KnobParent p;
    p.value.set(r.value);
    p.step = r.step;
    KnobPage page(p);
    const auto d = page.send(".cv-rotary", "wheel", WidgetPage::wheel(0, r.dy, r.shift));
    EXPECT_TRUE(d.default_prevented);
    if (r.sent) {
      ASSERT_EQ(page.parent.changes.size(), 1u) << r.value << " " << r.step;
      EXPECT_NEAR(page.parent.changes[0], *r.sent, 1e-9);
    } else {
      EXPECT_TRUE(page.parent.changes.empty());
    }
  }
}

TEST(GripSurface, EachWheelStepClearsItsOwnPendingValueAfter300Ms) {
  KnobParent p;
  KnobPage page(p);
  // The steps fall at 0, 100 and 200 ms, so their clearing tasks are due at 300, 400 and 500. The
  // loop leaves the clock at 300; 199 ms more stop just short of the third task, and the last 1 ms
  // runs it.
  for (int i = 0; i < 3; ++i) {
    page.send(".cv-rotary", "wheel", WidgetPage::wheel(0, -1));
    page.loop.advance(100ms);
  }
  EXPECT_EQ(page.parent.changes, (std::vector<double>{51, 52, 53}));
  EXPECT_EQ(page.shown(), "53");
  page.loop.advance(199ms);  // the first two tasks found newer values
  page.settle();
  EXPECT_EQ(page.shown(), "53");
  page.loop.advance(1ms);
  page.settle();
  EXPECT_EQ(page.shown(), "50") << "the parent's value again";

  KnobParent top;
  top.value.set(100);
  KnobPage at_max(top);
  // The first step sends 100 although the parent already has it, because nothing is pending yet;
  // the next two find 100 pending and stay silent.
  for (int i = 0; i < 3; ++i) at_max.send(".cv-rotary", "wheel", WidgetPage::wheel(0, -1));
  EXPECT_EQ(at_max.parent.changes, std::vector<double>{100}) << "sent once, the pending value held";
}

// The page sends the wheel events of one frame as one with their count: a fast spin ends
// where the same events one by one do, and the parent hears it once.
TEST(GripSurface, AFastSpinInOneFrameEndsWhereItsEventsOneByOneDo) {
  struct Row {
    std::uint32_t events;
    double step, dy;
    bool shift;
  };
  // Starting from 50, the rows end at 60, at 45 (50 fine steps of 0.1), and at the limits 100 and
  // 0, so clamping within a merged event is covered too.
  const Row rows[] = {
      {10, 1, -1, false}, {50, 0.1, 1, true}, {200, 1, -1, false}, {200, 0.1, 1, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.events << " by " << r.dy << " step " << r.step);
    KnobParent a;
    a.step = r.step;
    KnobPage one(a);
    for (std::uint32_t i = 0; i < r.events; ++i)
      one.send(".cv-rotary", "wheel", WidgetPage::wheel(0, r.dy, r.shift));
    KnobParent b;
    b.step = r.step;
    KnobPage spin(b);
    auto d = WidgetPage::wheel(0, r.dy * r.events, r.shift);
    // The count has to travel with the summed dy: the size of dy alone does not matter, so without
    // it ten merged events would move a single step.
    d.steps = r.events;
    spin.send(".cv-rotary", "wheel", d);
    ASSERT_FALSE(one.parent.changes.empty());
    ASSERT_EQ(spin.parent.changes.size(), 1u);
    // Compared exactly, without a tolerance: the rounding of many 0.1 steps must come out the same
    // whether they are applied singly or at once.
    EXPECT_EQ(spin.parent.changes.back(), one.parent.changes.back());
    EXPECT_EQ(spin.shown(), one.shown());
  }
}

TEST(RotaryKnob, TypedEntry) {
  struct Row {
    const char* typed;
    std::optional<double> sent;
  };
  // A decimal comma, the Unicode minus sign and outer spaces are accepted. 0.123 goes out
  // unrounded although the step is 0.1, and numbers outside -10 to 100 are dropped, not clamped.
  const Row rows[] = {{"1,5", 1.5},          {"\u22123", -3},       {" 2 ", 2},
                      {"0.123", 0.123},      {"abc", std::nullopt}, {"101", std::nullopt},
                      {"-11", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& r : rows) {
    KnobParent p;
    p.min = -10;
    p.step = 0.1;
    p.detailed = true;
    p.value.set(-18.0 / 7.0);
    KnobPage page(p);
    page.send(".cv-rotary-value", "click");
    ASSERT_TRUE(page.shell.query(".cv-rotary-value input"));
    EXPECT_EQ(page.shell.property(page.at(".cv-rotary-value input"), "defaultValue"),
              vdom::wire::PropValue(vdom::wire::prop::Text{"-2.571429"}));
    page.shell.input(".cv-rotary-value input", r.typed);
    page.settle();
    if (r.sent)
      EXPECT_EQ(page.parent.changes, std::vector<double>{*r.sent}) << r.typed;
    else
      EXPECT_TRUE(page.parent.changes.empty()) << r.typed;
    EXPECT_TRUE(page.shell.query(".cv-rotary-value input")) << "still typing";
  }
  KnobParent p;
  p.detailed = true;
  KnobPage page(p);
  page.send(".cv-rotary-value", "click");
  page.shell.input(".cv-rotary-value input", "3");
  page.shell.input(".cv-rotary-value input", "30");
  page.settle();
  vdom::wire::EventData esc;
  esc.key = "Escape";
  page.send(".cv-rotary-value input", "keydown", esc);
  EXPECT_EQ(page.parent.changes, (std::vector<double>{3, 30, 50}))
      << "Escape sends the value from before";
  EXPECT_FALSE(page.shell.query(".cv-rotary-value input"));
  page.send(".cv-rotary-value", "click");
  page.send(".cv-rotary-value input", "focusout");
  EXPECT_FALSE(page.shell.query(".cv-rotary-value input")) << "focus leaving ends typing";
}

TEST(RotaryKnob, AnUnusableScaleMakesAnInertKnobLoggedOnce) {
  KnobParent p;
  p.min = 10;
  p.max = 10;
  p.detailed = true;
  KnobPage page(p);
  EXPECT_EQ(page.shown(), "50");
  page.press();
  page.send(".cv-rotary", "wheel", WidgetPage::wheel(0, -1));
  page.send(".cv-rotary-value", "click");
  EXPECT_FALSE(page.dragging());
  EXPECT_FALSE(page.shell.query(".cv-rotary-value input"));
  // The range of 10 to 10 leaves nothing to map a gesture onto, yet the value is shown as given,
  // even outside the range. This second render must not log again.
  p.value.set(60);
  page.settle();
  EXPECT_EQ(page.shown(), "60");
  EXPECT_TRUE(page.parent.changes.empty());
  EXPECT_EQ(page.logged.size(), 1u);
}

// --- a grip surface of two knobs with sweeps of their own (a graph's handle) --------------

struct HandleParent {
  bool second_usable = true;
  std::vector<std::string> calls;
};
HandleParent* g_handle = nullptr;

VNode handle_app() {
  auto& h = *g_handle;
  Knob x = use_knob({std::nullopt, 0, 100, 1, false}, sweep::Horizontal{100},
                    Callback<void(double)>(
                        [](double v) { g_handle->calls.push_back("x " + shared_ui::shortest(v)); }),
                    50);
  Knob y = use_knob({std::nullopt, 0, h.second_usable ? 10.0 : 0.0, 1, false}, sweep::Vertical{100},
                    Callback<void(double)>(
                        [](double v) { g_handle->calls.push_back("y " + shared_ui::shortest(v)); }),
                    5);
  Grip grip{x, x, std::pair{y, Callback<void(double, double)>([](double a, double b) {
                              g_handle->calls.push_back(shared_ui::shortest(a) + "," +
                                                        shared_ui::shortest(b));
                            })},
            std::nullopt};
  return el("div").child(grip_surface(grip, "handle", "", el("i")));
}

TEST(GripSurface, TouchDeadZoneAndPairCallback) {
  HandleParent h;
  g_handle = &h;
  WidgetPage page(component(handle_app));
  page.send(".handle", "pointerdown", WidgetPage::pointer(2, 0, 0));
  page.send(".handle", "pointermove", WidgetPage::pointer(2, 10, 0));
  EXPECT_TRUE(h.calls.empty()) << "a touch on a straight sweep waits beyond 12 px";
  // The point is 14.1 px from the press, and the whole travel counts. Both sweeps are 100 px long,
  // so 10 px add 10 to x (50 to 60) and 1 to y (5 to 6).
  page.send(".handle", "pointermove", WidgetPage::pointer(2, 10, 10));
  EXPECT_EQ(h.calls, std::vector<std::string>{"60,6"}) << "both knobs through the pair callback";
  page.send(".handle", "pointerup", WidgetPage::pointer(2, 10, 10));
  h.calls.clear();
  page.send(".handle", "mousedown", WidgetPage::mouse(0, 0));
  page.send(".cv-drag-overlay", "mousemove", WidgetPage::mouse(1, 0));
  EXPECT_EQ(h.calls, std::vector<std::string>{"51,5"}) << "a mouse applies at once";

  HandleParent lone{false, {}};
  g_handle = &lone;
  WidgetPage other(component(handle_app));
  other.send(".handle", "mousedown", WidgetPage::mouse(0, 0));
  other.send(".cv-drag-overlay", "mousemove", WidgetPage::mouse(1, 0));
  EXPECT_EQ(lone.calls, std::vector<std::string>{"x 51"})
      << "a second knob that does not move counts as absent";
}

}  // namespace
}  // namespace ui::rotary
