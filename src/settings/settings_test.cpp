/*
 * Checks the text form of the settings record without touching the disk. The tests parse small
 * hand-written texts to fix what is accepted, refused or filled in by default, then write records
 * out to fix the names, the order and the layout. Texts with older names are taken through both
 * directions, since they must load and yet not be written again.
 */
#include "src/settings/settings.hpp"

#include <gtest/gtest.h>

namespace {

using settings::Settings;
namespace section = settings::section;
using strip_dsp::params::Stage;

// An absent field takes its default, so empty parentheses are a complete record, with or without
// the type name, extra space or a trailing comment.
TEST(SettingsFile, AnEmptyRecordIsTheDefaults) {
  for (const char* text : {"()", "Settings()", "  (\n)  // trailing comment\n"}) {
    auto s = settings::from_text(text);
    ASSERT_TRUE(s) << text << ": " << s.error();
    EXPECT_EQ(*s, Settings{});
  }
  // The comparison above would follow any change of a default, so the values that matter at first
  // start are spelled out here.
  const Settings d;
  EXPECT_TRUE(d.dark_mode);
  EXPECT_EQ(d.view, settings::View::Console);
  EXPECT_EQ(d.section, settings::Section{section::Input{}});
  EXPECT_EQ(d.home_page, settings::Section{section::Stage{Stage::Eq}});
  EXPECT_EQ(d.settings_part, settings::SettingsPart::General);
  EXPECT_EQ(d.general_section, settings::GeneralSection::Engine);
}

TEST(SettingsFile, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
    // Left empty for accepted texts and for refusals whose wording is not fixed by this test.
    const char* error_has;  // part of the error text when refused
  };
  // Number cases sit one past the limit: 256 for the 8-bit slot, 65536 for the 16-bit layer. A
  // controller may give its host alone, but may not leave the host out, as that field has no
  // default in a file. Unknown fields are skipped, while a repeated known field is an error.
  const Case cases[] = {
      {"(view: Strips)", true, ""},
      {"(layout_tab: ControlGroups)", true, ""},
      {"(view: Mixer)", false, "`Strips`"},  // the refusal lists the older names too
      {"(newer_field: [1, (a: 2)], layer: 3)", true, ""},
      {"(layer: 1, layer: 2)", false, "duplicate field named `layer`"},
      {"(controllers: [(host: \"192.168.1.40\")])", true, ""},
      {"(controllers: [(kind: XTouchExtender, strips: Last8, filter: Low, enabled: false)])",
       false, "missing field `host`"},
      {"(home_page: Automix)", true, ""},
      {"(home_page: Insert(3))", true, ""},
      {"(section: Insert(256))", false, ""},
      {"(layer: 65536)", false, ""},
      {"(touch_offset: (1.0, 2.0, 3.0))", false, "too many elements"},
      {"(dark_mode: 1)", false, ""},
      {"Other()", false, ""},
      {"", false, ""},
      {"() ()", false, ""},
      {"(settings_controller: 5)", true, ""},
  };
  for (const auto& c : cases) {
    auto s = settings::from_text(c.text);
    // The parser's message is added only when there is one, as a successful result holds no error
    // to read.
    EXPECT_EQ(s.has_value(), c.ok) << c.text << (s ? "" : ": " + s.error());
    if (!s && *c.error_has) {
      EXPECT_NE(s.error().find(c.error_has), std::string::npos) << c.text << ": " << s.error();
    }
  }
}

// Follows one text through a load and a save: older names become the current ones, and the unknown
// field is dropped on reading, so it cannot be written back.
TEST(SettingsFile, OlderNamesAndUnknownFieldsAreGoneAfterTheNextSave) {
  auto s = settings::from_text(
      "(view: Strips, layout_tab: ControlGroups, newer: true, settings_controller: 5,"
      " controllers: [(host: \"10.0.0.2\")], home_page: Insert(3))");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->view, settings::View::Layout);
  EXPECT_EQ(s->layout_tab, settings::LayoutTab::ControlStrips);
  EXPECT_EQ(s->settings_controller, 5u);
  ASSERT_EQ(s->controllers.size(), 1u);
  // Only the host was given, so the kind, strips, filter and enabled state must come from the
  // defaults.
  EXPECT_EQ(s->controllers[0], (settings::Controller{.host = "10.0.0.2"}));
  EXPECT_EQ(s->home_page, settings::Section{section::Insert{3}});
  auto text = settings::to_text(*s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("view: Layout,"), std::string::npos) << *text;
  EXPECT_NE(text->find("layout_tab: ControlStrips,"), std::string::npos);
  EXPECT_EQ(text->find("newer"), std::string::npos);
  EXPECT_NE(text->find("home_page: Insert(3),"), std::string::npos);
  // Reading the new text gives the same record, so the renaming loses nothing.
  EXPECT_EQ(settings::from_text(*text), *s);
}

TEST(SettingsFile, WritesEveryFieldInOrderWithNoHeader) {
  Settings s;
  // Without a unit the list would be empty and the nested fields checked below would not appear.
  s.controllers.push_back({.host = "192.168.1.40"});
  auto text = settings::to_text(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->front(), '(');
  EXPECT_EQ(text->back(), ')');
  const char* fields[] = {"dark_mode",       "selected_strip",  "selected_slot",
                          "view",            "section",         "layer",
                          "empty_slot",      "params_view",     "display",
                          "touch_offset",    "qwertz",          "sends_on_fader",
                          "controllers",     "rotary_mode",     "home_view",
                          "home_page",       "eight_faders",    "half",
                          "layout_tab",      "levels_tab",      "layout_template",
                          "layout_automix",  "settings_part",   "general_section",
                          "settings_device", "settings_controller", "settings_group"};
  // Each search starts where the previous field was found, so a field written too early counts as
  // missing.
  std::size_t at = 0;
  for (const char* f : fields) {
    // The line break and indent tie the match to the start of a line at the outer level; without
    // them `section: ` would also match inside `general_section: `.
    const auto pos = text->find(std::string("\n    ") + f + ": ", at);
    ASSERT_NE(pos, std::string::npos) << f << " missing or out of order in\n" << *text;
    at = pos;
  }
  for (const char* f : {"kind: XTouchExtender", "host: \"192.168.1.40\"", "strips: First8",
                        "filter: Medium", "enabled: true"})
    EXPECT_NE(text->find(f), std::string::npos) << f;
  // A section with a value is written as its name around that value; this one is the default home
  // page.
  EXPECT_NE(text->find("home_page: Stage(Eq),"), std::string::npos) << *text;
}

}  // namespace
