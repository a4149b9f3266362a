// The text field's element and callbacks, on the fake page; its page scripts run in the
// browser tests.
#include "shared-ui/src/components/text_input/text_input.hpp"

#include <gtest/gtest.h>

#include "shared-ui/src/testing/page.hpp"

namespace shared_ui::components::text_input {
namespace {

using namespace ui::vdom;
using testing::Page;

struct Field {
  static inline text_inputProps props;
  static inline std::vector<std::string> log;
  static VNode app() { return component(text_input, props); }
};

TEST(TextInput, AMaskedFieldIsAPasswordUntilThePageConfirmsDiscs) {
  for (const char* answer : {"true", "false", "1"}) {
    Field::props = {.value = "secret", .masked = true};
    Page page(component(Field::app), true, [&](ui::shell::FakeShell& s) {
      s.set_script_answer("-webkit-text-security", answer);
    });
    const bool yes = std::string(answer) == "true";
    EXPECT_EQ(page.attr("input", "type"), yes ? "text" : "password") << answer;
    EXPECT_EQ(page.attr("input", "class"), yes ? " masked" : "") << answer;
    EXPECT_EQ(page.attr("input", "spellcheck"), "false");
    EXPECT_EQ(page.attr("input", "autocorrect"), "off");
  }
  Field::props = {.value = "", .placeholder = "Name"};
  Page plain(component(Field::app));
  EXPECT_EQ(plain.attr("input", "type"), "text");
  EXPECT_EQ(plain.attr("input", "placeholder"), "Name");
  for (const char* absent : {"spellcheck", "autocorrect", "autocapitalize", "inputmode"})
    EXPECT_EQ(plain.attr("input", absent), "<none>") << absent;
  for (const auto& s : plain.shell.scripts())
    EXPECT_EQ(s.find("-webkit-text-security"), std::string::npos) << "no query when not masked";
}

TEST(TextInput, EditsReportTheWholeTextAndKeysCallBackOutsideCompositions) {
  Field::log.clear();
  Field::props = {.value = "ab",
                  .onchange = [](std::string v) { Field::log.push_back("change " + v); },
                  .onenter = [] { Field::log.push_back("enter"); },
                  .onescape = [] { Field::log.push_back("escape"); },
                  .decimal = true};
  Page page(component(Field::app));
  EXPECT_EQ(page.attr("input", "inputmode"), "decimal");
  page.shell.input("input", "ab ");
  page.shell.input("input", "");
  ui::vdom::wire::EventData key;
  key.key = "Enter";
  key.composing = true;
  page.shell.dispatch(page.q("input"), "keydown", key);
  key.composing = false;
  page.shell.dispatch(page.q("input"), "keydown", key);
  key.key = "Escape";
  page.shell.dispatch(page.q("input"), "keydown", key);
  EXPECT_EQ(Field::log, (std::vector<std::string>{"change ab ", "change ", "enter", "escape"}));
}

TEST(TextInput, IdsComeFromOneCounter) {
  Field::props = {.value = ""};
  Page page(component(+[] { return el("div").child(Field::app()).child(Field::app()); }));
  auto ids = page.shell.query_all("input");
  ASSERT_EQ(ids.size(), 2u);
  const auto a = *page.shell.attribute(ids[0], "id"), b = *page.shell.attribute(ids[1], "id");
  EXPECT_EQ(a.rfind("text-input-", 0), 0u);
  EXPECT_EQ(std::stoul(b.substr(11)), std::stoul(a.substr(11)) + 1);
}

}  // namespace
}  // namespace shared_ui::components::text_input
