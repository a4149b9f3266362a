// The spectrum overlay, the pot group and the side-chain cut field and lane on the fake page.
#include "src/ui/stock/parts.hpp"

#include <gtest/gtest.h>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/fader/widget_page.hpp"
#include "src/ui/stock/key_filter.hpp"

namespace ui::stock {
namespace {

using namespace ui::vdom;
using fader::testing::WidgetPage;

std::string attr(WidgetPage& page, std::string_view sel, const std::string& a) {
  return page.shell.attribute(page.at(sel), a).value_or("<none>");
}

VNode overlay_app() {
  return el("div").child(rta_layer(proto::StripId{7}, "Eq", 12, 96, 4.5)).child(rta_scale());
}
// A negative top and a whole-number tilt, to cover how both are written out.
VNode lane_overlay_app() {
  return el("div").child(rta_layer(proto::StripId{12}, "Gate", -20, 60, 3.0));
}

TEST(StockParts, SpectrumOverlayAndItsScale) {
  WidgetPage page(component(overlay_app));
  EXPECT_EQ(attr(page, "svg.cv-rta-layer", "viewBox"), "0 0 1000 1000");
  EXPECT_EQ(attr(page, "svg.cv-rta-layer", "preserveAspectRatio"), "none");
  EXPECT_EQ(attr(page, "linearGradient", "id"), "cv-rta-fade");
  EXPECT_EQ(attr(page, "linearGradient", "y1"), "250");
  EXPECT_EQ(attr(page, "stop.rta-to", "offset"), "1");
  EXPECT_EQ(attr(page, "g", "data-rta"), "7:Eq");
  EXPECT_EQ(attr(page, "g", "data-rta-top"), "12");
  EXPECT_EQ(attr(page, "g", "data-rta-range"), "96");
  EXPECT_EQ(attr(page, "g", "data-rta-tilt"), "4.5");
  std::vector<std::string> paths;
  // Document order matters here as well as the names, since it decides which path is painted over
  // which.
  for (auto n : page.shell.query_all("g path")) {
    paths.push_back(*page.shell.attribute(n, "class"));
    EXPECT_EQ(page.shell.attribute(n, "d"), "");
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"rta-fill", "rta-pre", "rta-post", "rta-hold"}));
  std::vector<std::pair<std::string, std::string>> labels;
  for (auto n : page.shell.query_all(".cv-graph-label.rta"))
    labels.emplace_back(page.shell.text(n), *page.shell.attribute(n, "style"));
  // Each offset is (12 − dB) / 96: 32 / 96, 52 / 96 and 72 / 96. The long decimals are the
  // shortest text that reads back as the same double.
  EXPECT_EQ(labels, (std::vector<std::pair<std::string, std::string>>{
                        {"\u221220", "top:33.33333333333333%"},
                        {"\u221240", "top:54.166666666666664%"},
                        {"\u221260", "top:75%"}}));

  WidgetPage lane(component(lane_overlay_app));
  EXPECT_EQ(attr(lane, "g", "data-rta"), "12:Gate");
  EXPECT_EQ(attr(lane, "g", "data-rta-top"), "-20");
  // 3.0 is written without a decimal part.
  EXPECT_EQ(attr(lane, "g", "data-rta-tilt"), "3");
}

VNode pots_app() {
  return component(pot_group, pot_groupProps{.caption = "Dynamic",
                                             .columns = 6,
                                             .content = children_of({el("span").cls("item")})});
}

// The group is told 6 columns but given one item, so the style is seen to follow the prop and not
// the content.
TEST(StockParts, PotGroup) {
  WidgetPage page(component(pots_app));
  EXPECT_EQ(attr(page, ".cv-pot-group", "style"), "--n:6");
  EXPECT_EQ(attr(page, ".cv-pot-group-row", "style"), "--n:6");
  EXPECT_EQ(page.shell.text(page.at(".cv-pot-group-caption")), "Dynamic");
  EXPECT_TRUE(page.shell.query(".cv-pot-group-row .cv-device-pane.cv-head-picks .item"));
}

// --- the typed cut field ------------------------------------------------------------------

struct BoxParent {
  // A signal, so that setting it renders the field again. The bounds below are plain numbers and
  // reach the field with the next render.
  rx::Signal<Cut> value{Cut{}};
  // About 20000 / 1.1, the low cut's upper limit while the high cut is off.
  double min = 20, max = 18181.8;
  std::vector<Cut> changes;
};
// The app is a plain function without captures, so it finds its parent here. The parent must
// outlive the page.
BoxParent* g_box = nullptr;

VNode box_app() {
  return component(key_filter_box,
                   key_filter_boxProps{.caption = "Low cut",
                                       .value = g_box->value.get(),
                                       .min = g_box->min,
                                       .max = g_box->max,
                                       .on_change = [](Cut v) { g_box->changes.push_back(v); }});
}

struct BoxPage : WidgetPage {
  // The comma expression sets g_box before the base constructor runs; mounting calls box_app,
  // which dereferences it.
  explicit BoxPage(BoxParent& p) : WidgetPage((g_box = &p, component(box_app))) {}
  void open() { send(".cv-typed-field", "click"); }
  void type(std::string v) {
    shell.input(".cv-typed-field input", std::move(v));
    settle();
  }
  void escape() {
    vdom::wire::EventData d;
    d.key = "Escape";
    send(".cv-typed-field input", "keydown", d);
  }
  std::string shown() { return shell.text(at(".cv-pick-value")); }
};

TEST(KeyFilterBox, TypedValuesWithinTheBoundsTakeEffectAsTyped) {
  BoxParent p;
  BoxPage page(p);
  EXPECT_EQ(page.shown(), "Off");
  page.open();
  // A cut that is off opens as an empty text, not as the word "Off" shown in the closed field.
  EXPECT_EQ(page.shell.property(page.at(".cv-typed-field input"), "defaultValue"),
            std::optional(vdom::wire::PropValue(vdom::wire::prop::Text{""})));
  // Both are prefixes of 120 that lie under the minimum of 20. They are passed over without a
  // report rather than raised to the limit.
  page.type("1");
  page.type("12");
  EXPECT_TRUE(p.changes.empty()) << "below the minimum";
  page.type("120");
  EXPECT_EQ(p.changes, std::vector<Cut>{120.0});
  // Cleared: off; cancelled: the value from before typing (none).
  p.value.set(120.0);
  page.settle();
  page.type("");
  page.escape();
  // The two nullopts have different causes: the first is the cleared text, the second is Escape
  // putting back the value held when the field was opened. The 120 set in between does not replace
  // that value.
  EXPECT_EQ(p.changes, (std::vector<Cut>{120.0, std::nullopt, std::nullopt}));

  p.changes.clear();
  // Set before the signal, whose change triggers the render that picks up both bounds.
  p.min = 22;
  p.max = 20000;
  p.value.set(1500.0);
  page.settle();
  // The closed field shows the rounded kHz text while the input starts from the plain number, so
  // opening it loses no precision.
  EXPECT_EQ(page.shown(), "1.50 kHz");
  page.open();
  EXPECT_EQ(page.shell.property(page.at(".cv-typed-field input"), "defaultValue"),
            std::optional(vdom::wire::PropValue(vdom::wire::prop::Text{"1500"})));
  // 21 and 20001 miss the bounds by one, 1e9 is far above them, and the rest are not valid
  // numbers, including the one with a space inside. None is clamped to a bound.
  for (const char* t : {"21", "20001", "abc", "nan", "1e9", "5 0"}) page.type(t);
  EXPECT_TRUE(p.changes.empty());
  // Both bounds are inclusive, and spaces around a number are ignored. Escape then reports 1500,
  // the value from before all the typing.
  for (const char* t : {"22", "20000", " 500 "}) page.type(t);
  page.escape();
  EXPECT_EQ(p.changes, (std::vector<Cut>{22.0, 20000.0, 500.0, 1500.0}));
}

TEST(KeyFilterBox, FrequencyTexts) {
  BoxParent p;
  BoxPage page(p);
  // The unit is chosen by the value before rounding: 999.6 is below 1000, so it stays in Hz
  // although it prints as 1000. From 1000 on the text is in kHz with two decimals.
  for (const auto& [v, shown] :
       {std::pair{999.6, "1000 Hz"}, {1000.0, "1.00 kHz"}, {12345.0, "12.35 kHz"}}) {
    p.value.set(v);
    page.settle();
    EXPECT_EQ(page.shown(), shown);
  }
}

// --- the lane -----------------------------------------------------------------------------

struct LaneParent {
  rx::Signal<Cut> low{Cut{}};
  rx::Signal<Cut> high{Cut{}};
  // Kept apart so that a test can tell which handle reported. The reports are not written back to
  // the signals; a test does that itself when it needs to.
  std::vector<Cut> lows, highs;
};
LaneParent* g_lane = nullptr;

// The lane covers three decades, 20 Hz to 20 kHz, so a width of 900 makes each decade 300 px.
VNode lane_app() {
  return component(key_filter_handles,
                   key_filter_handlesProps{.low = g_lane->low.get(),
                                           .high = g_lane->high.get(),
                                           .on_low = [](Cut v) { g_lane->lows.push_back(v); },
                                           .on_high = [](Cut v) { g_lane->highs.push_back(v); },
                                           .width = 900,
                                           .strip = proto::StripId{3},
                                           .stage = strip_dsp::params::Stage::Comp});
}

struct LanePage : WidgetPage {
  // As with the box page, g_lane has to be set before the base constructor mounts the app.
  explicit LanePage(LaneParent& p) : WidgetPage((g_lane = &p, component(lane_app))) {}
  // Text and style of both value labels in document order: the low cut's comes first and the high
  // cut's last.
  std::vector<std::string> values() {
    std::vector<std::string> out;
    for (auto n : shell.query_all(".cv-freq-value"))
      out.push_back(shell.text(n) + " " + *shell.attribute(n, "style"));
    return out;
  }
  // Presses at x = 100, moves in two equal steps and releases at the end point. The moves go to
  // the drag overlay, while the press and the release go to the handle itself.
  void drag(const char* handle, double dx) {
    send(handle, "mousedown", mouse(100, 0));
    send(".cv-drag-overlay", "mousemove", mouse(100 + dx / 2, 0));
    send(".cv-drag-overlay", "mousemove", mouse(100 + dx, 0));
    send(handle, "mouseup", mouse(100 + dx, 0, false, 0));
  }
};

TEST(KeyFilterHandles, BothCutsOffSpanTheLane) {
  LaneParent p;
  LanePage page(p);
  EXPECT_EQ(attr(page, ".cv-handle.low", "class"), "cv-handle cut low off");
  EXPECT_EQ(attr(page, ".cv-handle.low", "style"), "left:0%");
  EXPECT_EQ(attr(page, ".cv-handle.high", "class"), "cv-handle cut high off");
  EXPECT_EQ(attr(page, ".cv-handle.high", "style"), "left:100%");
  EXPECT_EQ(attr(page, ".cv-freq-pass", "style"), "left:0%;width:100%");
  // Cuts that are off rest at the lane's ends, and their labels are turned inwards so that they do
  // not stick out.
  EXPECT_EQ(page.values(),
            (std::vector<std::string>{"Off left:0%;transform:translateX(5px)",
                                      "Off left:100%;transform:translateX(calc(-100% - 5px))"}));
  std::vector<std::string> scale;
  for (auto n : page.shell.query_all(".cv-freq-label"))
    scale.push_back(page.shell.text(n) + "|" + *page.shell.attribute(n, "class") + "|" +
                    *page.shell.attribute(n, "style"));
  ASSERT_EQ(scale.size(), 10u);
  EXPECT_EQ(scale[0], "20 Hz|cv-freq-label first|left:0%");
  // Places are logarithmic: 200 Hz is one of the three decades above 20 Hz, hence a third of the
  // width.
  EXPECT_EQ(scale[3], "200|cv-freq-label|left:33.33333333333333%");
  EXPECT_EQ(scale[9], "20k|cv-freq-label last|left:100%");
  EXPECT_EQ(attr(page, ".cv-freq-rta g", "data-rta"), "3:Comp");
  EXPECT_EQ(page.shell.text(page.at(".cv-handle.low")), "LC");
}

TEST(KeyFilterHandles, EachRangeFollowsTheOtherCut) {
  struct Case {
    Cut low, high;
    double low_min, low_max, high_min, high_max;
  };
  // The handles keep a factor of 1.1 between them: with both off, the low one ends at 20000 / 1.1
  // and the high one starts at 20 × 1.1 = 22. Where that leaves no room, the range shrinks to a
  // sliver instead of turning over: a low cut of 18500 puts the high minimum at 20350, so its
  // maximum becomes 20350 × 1.001. A high cut of 21 would put the low maximum near 19.1, so 20 ×
  // 1.001 is used.
  const Case cases[] = {
      {{}, {}, 20, 20000 / 1.1, 22, 20000},
      {18500.0, {}, 20, 20000 / 1.1, 20350, 20350 * 1.001},
      {{}, 21.0, 20, 20.02, 22, 20000},
      {100.0, 1000.0, 20, 1000 / 1.1, 110.00000000000001, 20000},
  };
  for (const auto& c : cases) {
    const auto [l, h] = key_scales(c.low, c.high);
    EXPECT_DOUBLE_EQ(l.min, c.low_min);
    EXPECT_DOUBLE_EQ(l.max, c.low_max);
    EXPECT_DOUBLE_EQ(h.min, c.high_min);
    EXPECT_DOUBLE_EQ(h.max, c.high_max);
    // The defaults are the lane's ends, the places where each cut counts as off, whatever the
    // other cut is.
    EXPECT_EQ(l.default_, 20.0);
    EXPECT_EQ(h.default_, 20000.0);
    EXPECT_TRUE(l.log && h.log && l.step == 1 && h.step == 1);
  }
  EXPECT_NEAR(20350 * 1.001, 20370.35, 1e-9);
  // The whole lane for a range of 20 Hz..20 kHz.
  EXPECT_DOUBLE_EQ(key_travel(rotary::Scale{.min = 20, .max = 20000}, 900), 900);
  // Labels: beside the handle, inside the lane near its ends.
  EXPECT_EQ(low_label_transform(5), "translateX(5px)");
  // At 12% there is room to the left, so the label moves to the handle's outer side. The high
  // samples mirror these: 95 and 88 are 5 and 12 from the right end.
  EXPECT_EQ(low_label_transform(12), "translateX(calc(-100% - 37px))");
  EXPECT_EQ(high_label_transform(95), "translateX(calc(-100% - 5px))");
  EXPECT_EQ(high_label_transform(88), "translateX(37px)");
}

TEST(KeyFilterHandles, DraggingTheLowHandle) {
  LaneParent p;
  p.low.set(80.0);
  LanePage page(p);
  EXPECT_EQ(attr(page, ".cv-handle.low", "class"), "cv-handle cut low");
  // 80 Hz lies at log(4) / log(1000), about 20% of the lane, far enough in for the label to sit on
  // the left.
  EXPECT_EQ(page.values().front(), "80 Hz left:" + shared_ui::shortest(lane_pos(80)) +
                                       "%;transform:translateX(calc(-100% - 37px))");
  // To the left end: off.
  page.drag(".cv-handle.low", -400);
  ASSERT_FALSE(p.lows.empty());
  EXPECT_EQ(p.lows.back(), std::nullopt);
  // The parent's part is done by hand: the reported value is written back and the log emptied, so
  // the next checks see the second drag alone.
  p.low.set(std::nullopt);
  p.lows.clear();
  page.settle();
  // From off to the place of 80 Hz: the range 20..18181.8 Hz spans 887.6 px of the lane.
  const auto [ls, hs] = key_scales(std::nullopt, std::nullopt);
  // The pixels from 20 to 80 Hz are the range's travel times the logarithmic share: 887.6 × log(4)
  // / log(909.09), about 180.6.
  const double px = key_travel(ls, 900) * std::log(80.0 / 20.0) / std::log(ls.max / 20.0);
  page.drag(".cv-handle.low", px);
  ASSERT_FALSE(p.lows.empty());
  EXPECT_EQ(p.lows.back(), Cut(80.0));
  // While dragging the labels follow the pointer, before the parent writes anything.
  page.send(".cv-handle.low", "mousedown", WidgetPage::mouse(0, 0));
  // p.low is still off at this point, so the "80 Hz" below can come only from the drag in
  // progress.
  page.send(".cv-drag-overlay", "mousemove", WidgetPage::mouse(px, 0));
  EXPECT_EQ(page.values().front().substr(0, 6), "80 Hz ");
  page.send(".cv-handle.low", "mouseup", WidgetPage::mouse(px, 0, false, 0));
  EXPECT_TRUE(p.highs.empty());
}

TEST(KeyFilterHandles, AHighCutAboveTheLowRangeOnlyReportsOff) {
  LaneParent p;
  p.low.set(18500.0);
  p.high.set(std::nullopt);
  LanePage page(p);
  // With the low cut at 18500, the high range is 20350 to 20370.35, wholly above the lane's 20 kHz
  // end. Any place in it means off, so a drag may report nothing or nullopt, but no number.
  page.drag(".cv-handle.high", -300);
  for (const auto& h : p.highs) EXPECT_EQ(h, std::nullopt);
  EXPECT_EQ(page.values().back().substr(0, 4), "Off ");
}

}  // namespace
}  // namespace ui::stock
