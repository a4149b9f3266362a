// The help icon of a setting label and the window's tooltip, with the page's measurement held
// back to play a pointer faster than the answer.
#include "src/ui/settings_screen/labels.hpp"

#include <gtest/gtest.h>

#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "src/ui/fader/widget_page.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {
namespace {

using shared_ui::components::tooltip::TooltipState;

TooltipState::Store* g_tips = nullptr;
rx::Signal<bool>* g_shown = nullptr;

vdom::VNode app() {
  vdom::use_context_provider<TooltipState::Store>([] { return *g_tips; });
  return vdom::el("div").child(vdom::when(g_shown->get(), [] {
    return vdom::component(setting_label,
                           setting_labelProps{.label = "Receive Polling", .help = "Why it helps"});
  }));
}

TEST(SettingLabel, TheTooltipShowsOnlyIfThePointerStayedForTheRectangle) {
  TooltipState::Store tips;
  rx::Signal<bool> shown{true};
  g_tips = &tips;
  g_shown = &shown;
  fader::testing::WidgetPage page(vdom::component(app), {{".setting-help", {100, 40, 16, 16}}});
  // In and out before the answer: nothing.
  page.shell.hold_rects();
  page.send(".setting-help", "mouseenter");
  page.send(".setting-help", "mouseleave");
  page.shell.release_rects();
  page.settle();
  EXPECT_FALSE(tips.peek().visible);
  // Staying: the help at the icon's centre, between its top and bottom.
  page.send(".setting-help", "mouseenter");
  const auto t = tips.peek();
  EXPECT_TRUE(t.visible);
  EXPECT_EQ(t.text, "Why it helps");
  EXPECT_EQ(t.center_x, 108.0f);
  EXPECT_EQ(t.top_y, 40.0f);
  EXPECT_EQ(t.bottom_y, 56.0f);
  // Leaving hides it, whoever wrote it last.
  tips.field<&TooltipState::text>().set("another control's");
  page.send(".setting-help", "mouseleave");
  EXPECT_FALSE(tips.peek().visible);
  // Unmounted while hovered: hidden; unmounted while not hovered: left alone.
  page.send(".setting-help", "mouseenter");
  ASSERT_TRUE(tips.peek().visible);
  shown.set(false);
  page.settle();
  EXPECT_FALSE(tips.peek().visible);
  shown.set(true);
  page.settle();
  tips.field<&TooltipState::visible>().set(true);
  shown.set(false);
  page.settle();
  EXPECT_TRUE(tips.peek().visible);
}

TEST(FieldLabel, NoIconNoListeners) {
  fader::testing::WidgetPage page(vdom::component(field_label, field_labelProps{.text = "Name"}));
  EXPECT_EQ(page.shell.text(page.at(".label")), "Name");
  EXPECT_FALSE(page.shell.query(".setting-help"));
  EXPECT_EQ(page.shell.html().find('@'), std::string::npos);
}

}  // namespace
}  // namespace ui::settings_screen
