// The touch calibration on the fake page: prompts, the slip limit, mouse taps, the result and
// what Apply stores.
#include "src/ui/touch/calibration.hpp"

#include <gtest/gtest.h>

#include "src/settings/store.hpp"
#include "src/ui/fader/widget_page.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::touch {
namespace {

using fader::testing::WidgetPage;

// app takes no arguments, so the fixture's store and open flag reach it through these pointers.
// show() sets them before it builds the page.
settings::SettingsStore* g_store = nullptr;
rx::Signal<bool>* g_open = nullptr;

vdom::VNode app() {
  vdom::use_context_provider<settings::SettingsStore>([] { return *g_store; });
  return vdom::el("div").child(vdom::when(g_open->get(), [] {
    return vdom::component(touch_calibration,
                           touch_calibrationProps{.on_close = [] { g_open->set(false); }});
  }));
}

struct Calibration : ::testing::Test {
  settings::SettingsStore store{settings::Settings{}, [](const settings::Settings&) {}};
  rx::Signal<bool> open{true};
  // Declared after store and open, so it is destroyed before them; the mounted app still refers to
  // both.
  std::unique_ptr<WidgetPage> page;

  // With measurable false the page is given no rectangle for the surface, which is how a test gets
  // a failed measurement.
  void show(bool measurable = true) {
    g_store = &store;
    g_open = &open;
    std::vector<std::pair<std::string, vdom::wire::Rect>> rects;
    if (measurable) rects.push_back({".cv-touch-cal", {0, 0, 1000, 800}});
    page = std::make_unique<WidgetPage>(vdom::component(app), rects);
  }
  std::string help() { return page->shell.text(page->at(".cv-touch-cal-help")); }
  std::string place() {
    return page->shell.attribute(page->at(".cv-touch-cal-target"), "style").value_or("");
  }
  // A tap whose error from the current target's aim is (dx, dy).
  void tap(double dx, double dy, std::string type = "touch") {
    // Follows the component's own choice of target from the fixture's count: after 15 taps the
    // target is 5, column 2 and row 1, aimed at (900, 400) on the 1000 by 800 surface. The error
    // is subtracted from the aim because the component computes aim minus tap.
    const std::size_t target = taps_ / 3;
    const double fx[] = {0.1, 0.5, 0.9}, fy[] = {0.12, 0.5, 0.88};
    const double ax = fx[target % 3] * 1000, ay = fy[target / 3 % 3] * 800;
    page->send(".cv-touch-cal", "pointerdown",
               WidgetPage::pointer(1, ax - dx, ay - dy, std::move(type)));
  }
  // Only for taps the component will keep. A dropped tap must go through tap() alone, or taps_
  // runs ahead of the samples and later taps aim at the wrong cross.
  void accepted(double dx, double dy) {
    tap(dx, dy);
    ++taps_;
  }
  std::size_t taps_ = 0;
};

TEST_F(Calibration, PromptsFollowTheTaps) {
  show();
  EXPECT_EQ(help(),
            "Tap the centre of the cross the way you'd normally tap a control: target 1 of 9, tap "
            "1 of 3.");
  EXPECT_EQ(place(), "left: 10%; top: 12%");
  // Five samples leave the third tap of the second cross: 5 / 3 is 1 and 5 % 3 + 1 is 3.
  for (int i = 0; i < 5; ++i) accepted(1, 1);
  EXPECT_EQ(help(),
            "Tap the centre of the cross the way you'd normally tap a control: target 2 of 9, tap "
            "3 of 3.");
  EXPECT_EQ(place(), "left: 50%; top: 12%");
}

TEST_F(Calibration, SlipsAndMouseClicksAreNotCounted) {
  show();
  page->logged.clear();
  // Just over the limit. The log rounds to one decimal, so the tap at 19.99 shows as 20.0 and the
  // error as 80.0, yet it is dropped.
  tap(80.01, 0);
  EXPECT_EQ(page->logged,
            (std::vector<std::string>{"touch calibration: target 0 at (100, 96), tap (20.0, 96.0), "
                                      "error (80.0, 0.0), a slip: dropped"}));
  EXPECT_EQ(help(),
            "Tap the centre of the cross the way you'd normally tap a control: target 1 of 9, tap "
            "1 of 3.");
  page->logged.clear();
  tap(0, 0, "mouse");
  EXPECT_TRUE(page->logged.empty()) << "a mouse click is ignored without a word";
  EXPECT_EQ(help(),
            "Tap the centre of the cross the way you'd normally tap a control: target 1 of 9, tap "
            "1 of 3.");
  accepted(80, 0);  // exactly 80 counts
  EXPECT_EQ(page->logged,
            (std::vector<std::string>{
                "touch calibration: target 0 at (100, 96), tap (20.0, 96.0), error (80.0, 0.0)"}));
  EXPECT_EQ(help(),
            "Tap the centre of the cross the way you'd normally tap a control: target 1 of 9, tap "
            "2 of 3.");
}

TEST_F(Calibration, WithoutASizeTapsChangeNothingAndCancelCloses) {
  // The size stays absent, so even a tap dead on the aim returns early and the prompt does not
  // move.
  show(false);
  tap(0, 0);
  EXPECT_EQ(help(),
            "Tap the centre of the cross the way you'd normally tap a control: target 1 of 9, tap "
            "1 of 3.");
  page->shell.click(".cv-touch-cal-close button");
  page->settle();
  EXPECT_FALSE(page->shell.query(".cv-touch-cal"));
}

TEST_F(Calibration, TheResultAndWhatApplyStores) {
  store.set_touch_offset(1, 1);
  show();
  // 27 taps complete the nine crosses. With equal errors the mean is (2, -3) and the spread is
  // zero; the positive dx reads as left of the aim and the negative dy as below it.
  for (int i = 0; i < 27; ++i) accepted(2, -3);
  ASSERT_FALSE(page->shell.query(".cv-touch-cal-help"));
  EXPECT_EQ(
      page->shell.text(page->at(".cv-touch-cal-result .label")),
      "Your taps land 2.0 pt left of and 3.0 pt below where you aim (spread 0.0 pt), with the "
      "current offset 1.0, 1.0 applied.");
  // Taps on the result change nothing.
  const auto before = page->shell.html();
  page->send(".cv-touch-cal", "pointerdown", WidgetPage::pointer(1, 500, 400));
  EXPECT_EQ(page->shell.html(), before);

  // Again starts over, the size kept.
  page->shell.dispatch(page->shell.query_all(".cv-touch-cal-result button").at(1), "click");
  page->settle();
  EXPECT_EQ(help(),
            "Tap the centre of the cross the way you'd normally tap a control: target 1 of 9, tap "
            "1 of 3.");
  EXPECT_EQ(place(), "left: 10%; top: 12%");
  // Puts the fixture's count back in step with the emptied samples.
  taps_ = 0;
  for (int i = 0; i < 27; ++i) accepted(2, -3);
  // Drops the lines logged by the 27 taps, so that the comparison below sees only what Apply
  // writes.
  page->logged.clear();
  const auto buttons = page->shell.query_all(".cv-touch-cal-result button");
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(page->shell.text(buttons[0]), "Apply");
  page->shell.dispatch(buttons[0], "click");
  page->settle();
  // The stored (1, 1) plus the mean (2, -3).
  EXPECT_EQ(store.peek().touch_offset, (std::pair{3.0f, -2.0f}));
  EXPECT_EQ(
      page->logged,
      (std::vector<std::string>{"touch calibration: offset (1, 1) \u2192 (3, -2) (spread 0.0)"}));
  // Apply also calls on_close, which clears the flag app renders from.
  EXPECT_FALSE(open.peek());
}

TEST(CalibrationResult, MeanSpreadAndWords) {
  // The dx values sum to 4 and the dy values to 0, so the mean is (1, 0). The squared distances
  // from it are 1, 5, 13 and 9, which sum to 28, and the spread is the root of 28 / 4, about 2.65.
  const auto r = calibration_result({{1, 1}, {3, -1}, {-1, 3}, {1, -3}});
  EXPECT_DOUBLE_EQ(r.mean_dx, 1);
  EXPECT_DOUBLE_EQ(r.mean_dy, 0);
  EXPECT_DOUBLE_EQ(r.spread, std::sqrt((0 + 1 + 4 + 1 + 4 + 9 + 0 + 9) / 4.0));
  EXPECT_EQ(
      result_text({-0.26, 0, 1.04}, {0, -2.5f}),
      "Your taps land 0.3 pt right of and 0.0 pt above where you aim (spread 1.0 pt), with the "
      "current offset 0.0, -2.5 applied.");
}

}  // namespace
}  // namespace ui::touch
