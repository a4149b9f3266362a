// What of the template editor only the whole root does: its Escape closes the look popup, then
// the editor.
#include <gtest/gtest.h>

#include "src/ui/templates/page/page.hpp"
#include "src/ui/templates/page/templates_root_desk_testing.hpp"

namespace ui::templates {
namespace {

struct Editor : testing::TemplatesRootDesk {
  void SetUp() override {
    TemplatesRootDesk::SetUp();
    page();
  }
  bool popup() { return shell.query(".cv-template-popup").has_value(); }
};

TEST_F(Editor, EscapeClosesTheLookThenTheEditor) {
  click("Edit");
  shell.dispatch(shell.query_all(".cv-opens").at(0), "click");
  settle();
  ASSERT_EQ(values->look.open.peek(), std::optional(Look::Colour));
  key("Escape");
  EXPECT_FALSE(values->look.open.peek());
  EXPECT_TRUE(popup());
  key("Escape");
  EXPECT_FALSE(popup());
  EXPECT_FALSE(close_template_editor(values->settings, values->look));
}

}  // namespace
}  // namespace ui::templates
