// The pick list alone on the fake page.
#include "src/ui/app/texts/pick.hpp"

#include <gtest/gtest.h>

#include "src/ui/fader/widget_page.hpp"

namespace ui::app::texts {
namespace {

std::vector<std::string>* g_picked = nullptr;
device_pickProps g_props;

vdom::VNode app() {
  auto p = g_props;
  p.on_pick = [](std::string v) { g_picked->push_back(std::move(v)); };
  return vdom::component(device_pick, p);
}

TEST(DevicePick, CaptionsStayOneQuotedStringAndDuplicatesBothLight) {
  std::vector<std::string> picked;
  g_picked = &picked;
  g_props = {.caption = "it's a\\b\nc",
             .value = "2",
             .options = {{"2", "Two"}, {"2", "Also"}, {"3", "Three"}}};
  fader::testing::WidgetPage page(vdom::component(app));
  const auto root = page.at(".cv-pick");
  EXPECT_EQ(page.shell.attribute(root, "class"), "cv-session-name cv-pick ");
  EXPECT_EQ(page.shell.attribute(root, "style"), "--cv-caption: 'it\\'s a\\\\b\\a c'");
  EXPECT_EQ(page.shell.text(page.shell.query_all(".cv-pick button").front()), "Two");
  page.send(".cv-pick button", "click");
  const auto items = page.shell.query_all(".cv-session-menu button");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_NE(page.shell.attribute(items[0], "class")->find("toggled"), std::string::npos);
  EXPECT_NE(page.shell.attribute(items[1], "class")->find("toggled"), std::string::npos);
  page.shell.dispatch(items[2], "click");
  page.settle();
  EXPECT_EQ(picked, (std::vector<std::string>{"3"}));
  EXPECT_FALSE(page.shell.query(".cv-session-menu"));
  OPEN_PICK().reset();
}

TEST(DevicePick, NoMatchShowsThePlaceholder) {
  std::vector<std::string> picked;
  g_picked = &picked;
  g_props = {.caption = "Budget", .value = "9", .options = {}, .placeholder = "None"};
  fader::testing::WidgetPage page(vdom::component(app));
  EXPECT_EQ(page.shell.text(page.shell.query_all(".cv-pick button").front()), "None");
  page.send(".cv-pick button", "click");
  EXPECT_TRUE(page.shell.query(".cv-session-menu"));
  EXPECT_TRUE(page.shell.query_all(".cv-session-menu button").empty());
  EXPECT_TRUE(close_device_pick());
  EXPECT_FALSE(close_device_pick());
}

}  // namespace
}  // namespace ui::app::texts
