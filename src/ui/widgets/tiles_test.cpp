// The typed entry widgets and the arming guard on the fake page, on the manual UI clock.
#include "src/ui/widgets/tiles.hpp"

#include <chrono>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "src/ui/fader/widget_page.hpp"

namespace ui::input_page {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;
using fader::testing::WidgetPage;

// Covers the decimal comma, the U+2212 minus, Unicode white space around the number, ties rounded
// away from zero, clamping at 24, and texts that must give no value.
TEST(TypedDb, Cases) {
  struct Case {
    const char* text;
    std::optional<float> want;
  };
  const Case cases[] = {
      {" -3,25 ", -3.3f}, {"2.25", 2.3f},   {"\u221212", -12.0f}, {"\u00a0+4.04\u3000", 4.0f},
      {"30", 24.0f},      {"-100", -24.0f}, {"1e3", 24.0f},       {"0.05", 0.1f},
      {"-0.05", -0.1f},   {"", {}},         {"abc", {}},          {"nan", {}},
      {"inf", {}},        {"1,5,5", {}},    {"3 dB", {}},         {"- 3", {}},
      {"1e99", {}},       {"1e-50", 0.0f},  {"-1e-50", 0.0f},
  };
  // The comparison is by ==, under which -0.0 equals 0.0, so "-1e-50" passes whichever sign its
  // zero has.
  for (const auto& c : cases) EXPECT_EQ(typed_db(c.text, 24), c.want) << c.text;
  // A limit of 0 is allowed and leaves 0 as the one possible result.
  EXPECT_EQ(typed_db("5", 0), 0.0f);
}

TEST(TypedDb, RandomTextsNeverGiveANonFiniteOrOutOfRangeValue) {
  // The fixed seed makes each run draw the same texts, so a failure can be repeated.
  std::mt19937 rng(61);
  // Characters are drawn byte by byte, so the bytes of U+2212 and U+00A0 at the end also turn up
  // alone or out of order, as broken UTF-8.
  const std::string alphabet = "0123456789+-.,eE nNaIiFf\xe2\x88\x92\xc2\xa0";
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    // Lengths run from 0 to 11, so the empty text is drawn as well.
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    const auto v = typed_db(s, 24);
    if (!v) continue;
    ASSERT_TRUE(std::isfinite(*v)) << s;
    ASSERT_LE(std::abs(*v), 24.0f) << s;
  }
}

// Stands in for the parent of a typed box. `calls` logs the callbacks in order, which lets a test
// compare a whole stretch of typing at once; `number` is a signal so that a test can change it
// while the page is up.
struct BoxParent {
  rx::Signal<std::string> number{std::string("-3")};
  std::optional<std::string> aside;
  std::vector<std::string> calls;
};
// box_app takes no arguments and its callbacks capture nothing, so they reach the parent through
// this pointer. It serves one BoxPage at a time.
BoxParent* g_box = nullptr;

VNode box_app() {
  auto& p = *g_box;
  return el("div").child(
      component(typed_box,
                typed_boxProps{.caption = "Trim",
                               .text = "\u22123.0 dB",
                               .number = p.number.get(),
                               .aside = p.aside,
                               .onopen = [] { g_box->calls.push_back("open"); },
                               .ontext = [](std::string t) { g_box->calls.push_back("text " + t); },
                               .oncancel = [] { g_box->calls.push_back("cancel"); },
                               .ondone = [] { g_box->calls.push_back("done"); }}));
}

struct BoxPage : WidgetPage {
  // The comma expression sets `g_box` before the base class receives the component, since box_app
  // dereferences it on its first render.
  explicit BoxPage(BoxParent& p) : WidgetPage((g_box = &p, component(box_app))) {}
  bool typing() { return shell.query(".cv-typed-field input").has_value(); }
  void key(const char* k) {
    vdom::wire::EventData d;
    d.key = k;
    send(".cv-typed-field input", "keydown", d);
  }
  void type(std::string v) {
    shell.input(".cv-typed-field input", std::move(v));
    settle();
  }
};

TEST(TypedBox, EveryStretchOfTypingEndsWithOneCancelOrDone) {
  BoxParent p;
  BoxPage page(p);
  const auto tile = page.at(".cv-typed-field");
  EXPECT_EQ(page.shell.attribute(tile, "data-press"), "true");
  EXPECT_EQ(page.shell.text(page.at(".cv-pick-value")), "\u22123.0 dB");
  EXPECT_FALSE(page.shell.query(".cv-pick-aside"));

  page.send(".cv-typed-field", "click");
  ASSERT_TRUE(page.typing());
  EXPECT_EQ(page.shell.attribute(tile, "data-press"), std::nullopt);
  EXPECT_FALSE(page.shell.query(".cv-pick-value"));
  const auto field = page.at(".cv-typed-field input");
  EXPECT_EQ(page.shell.attribute(field, "inputmode"), "decimal");
  EXPECT_EQ(page.shell.attribute(field, "type"), "text");
  // This click must leave no trace: a second "open" would show up in the list compared below.
  page.send(".cv-typed-field input", "click");  // a click while typing
  page.type("1");
  page.type("12");
  page.type("12.");
  // Enter ends it; the focus-out that follows finds the flag down.
  page.key("Enter");
  EXPECT_FALSE(page.typing());
  page.send(".cv-typed-field", "focusout");
  EXPECT_EQ(p.calls, (std::vector<std::string>{"open", "text 1", "text 12", "text 12.", "done"}));

  p.calls.clear();
  page.send(".cv-typed-field", "click");
  // After Escape the log must end at "cancel", with no "done" from the focusout sent next.
  page.key("Escape");
  page.send(".cv-typed-field", "focusout");
  EXPECT_EQ(p.calls, (std::vector<std::string>{"open", "cancel"}));

  p.calls.clear();
  page.send(".cv-typed-field", "click");
  // Sent to the field, not the tile: the tile's own listener has to catch it as it bubbles.
  page.send(".cv-typed-field input", "focusout");  // a click away
  EXPECT_FALSE(page.typing());
  // A second focusout after the typing has ended must add nothing to the log.
  page.send(".cv-typed-field", "focusout");
  EXPECT_EQ(p.calls, (std::vector<std::string>{"open", "done"}));
}

TEST(TypedBox, ANewNumberWhileTypingLeavesTheFieldAlone) {
  BoxParent p;
  p.aside = "dB";
  BoxPage page(p);
  page.send(".cv-typed-field", "click");
  const auto field = page.at(".cv-typed-field input");
  // The aside follows the field.
  const auto kids = page.shell.children(page.at(".cv-typed-field"));
  // The children are the caption, the field and the aside, so index 2 is the aside.
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(page.shell.attribute(kids[2], "class"), "cv-pick-aside");
  page.type("7");
  // Renders the box again with another number while the field is open, as a change from the
  // console would.
  p.number.set("-4.5");
  page.settle();
  // The same field, told not to adopt the value while it has focus.
  EXPECT_EQ(page.at(".cv-typed-field input"), field);
  // The new number reaches the field through a script, so the last one sent shows both the value
  // and the rule for adopting it.
  ASSERT_FALSE(page.shell.scripts().empty());
  const auto& last = page.shell.scripts().back();
  EXPECT_NE(last.find("value = \"-4.5\""), std::string::npos) << last;
  EXPECT_NE(last.find("follow = false"), std::string::npos) << last;
  EXPECT_NE(last.find("entered || el !== document.activeElement"), std::string::npos);
}

VNode slider_app() {
  return el("div").child(component(
      slider_box,
      slider_boxProps{.caption = "Width", .text = "100 %", .position = 0.5, .off = true}));
}

// Checks that one `off` reaches both the tile and the fader under it, and that the value text
// stays readable.
TEST(SliderBox, OffMarksTileAndFader) {
  WidgetPage page(component(slider_app));
  EXPECT_EQ(page.shell.attribute(page.at(".cv-slide-value"), "class"),
            "cv-pick-field readonly cv-slide-value off");
  EXPECT_TRUE(page.shell.query(".cv-span-2.off"));
  EXPECT_EQ(page.shell.text(page.at(".cv-slide-value .cv-pick-value")), "100 %");
}

}  // namespace
}  // namespace ui::input_page
