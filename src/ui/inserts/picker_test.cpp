// The plug-in picker: scores, order, categories, status lines and the Intel mark as pure
// views, then typing, a category and a pick on the Edit screen against real deltas.
#include "src/ui/inserts/picker.hpp"

#include <gtest/gtest.h>

#include "src/ui/inserts/inserts_screen_desk_testing.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using proto::StripId;
using Entries = std::vector<std::pair<proto::InsertKind, std::string>>;

// Prepares both sides as picker_view does, so the table covers the lower-casing and word splitting
// along with the scoring.
std::optional<std::uint64_t> score(const std::string& label, const std::string& query) {
  return match_score(lower_points(label), query_words(query));
}

// "te" on "Tape Echo" takes t at 0 and e at 3, two characters skipped inside the word: 4. "oe"
// fails because no e follows the only o. "EQ" on "Channel EQ" takes the e of "Channel" at 5, then
// q at 9, so 5 + 2 * 3 = 11, although a later start would score 8. "été" on "écho été" starts at 0
// and skips five characters to the t, which gives 10. Lower-casing leaves ß as one character, so
// "ss" finds no second s.
TEST(PickerScore, Table) {
  struct Case {
    const char* label;
    const char* query;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"Tape Echo", "echo", 7},
      {"Tape Echo", "te", 4},
      {"Fab Compressor", "comp fab", 4},
      {"Tape Echo", "oe", std::nullopt},
      {"Tape Echo", "eo", 3 + 2 * 4},
      {"Tape Echo", "   ", 0},
      {"Channel EQ", "EQ", 11},
      {"Channel EQ", "eq", 11},
      // Full Unicode lower-casing, scored over code points: "É" is one character.
      {"ÉCHO Été", "été", 10},
      {"Straße", "SS", std::nullopt},
      // Each ill-formed sequence is one U+FFFD on both sides.
      {"A\xFF"
       "B",
       "\xFE"
       "b",
       1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(score(c.label, c.query), c.want) << c.label << " / " << c.query;
}

std::vector<std::string> rows(const PickerView& v) {
  std::vector<std::string> out;
  for (const auto& r : v.rows) out.push_back(r.text);
  return out;
}

TEST(PickerView, OrderCategoriesAndLines) {
  // The entries cover an empty category, a literal "Other" and a lower-case name, which sorts
  // after the capitals.
  const Entries e = {{vst("/a.vst3", "Alpha Echo"), "reverb"},
                     {vst("/b.vst3", "Beta"), ""},
                     {vst("/c.vst3", "Chorus Echo"), "Other"},
                     {vst("/d.vst3", "Delta EQ"), "EQ"},
                     {vst("/e.vst3", "Echo"), "EQ"}};
  const std::vector<std::string> intel = {"/c.vst3"};
  auto v = picker_view(e, intel, false, "", std::nullopt);
  EXPECT_EQ(v.categories, (std::vector<std::string>{"EQ", "Other", "reverb"}));
  EXPECT_EQ(rows(v), (std::vector<std::string>{"Alpha Echo", "Beta", "Chorus Echo \u00b7 aarch64",
                                               "Delta EQ", "Echo", "Test delay"}));
  EXPECT_FALSE(v.scanning || v.none_found || v.no_match);
  // Sorted by score, equal scores in list order; typing drops the test delay.
  v = picker_view(e, intel, false, "echo", std::nullopt);
  // The scores are 0 for "Echo", 6 for "Alpha Echo" and 7 for "Chorus Echo", the number of
  // characters before the first e.
  EXPECT_EQ(rows(v),
            (std::vector<std::string>{"Echo", "Alpha Echo", "Chorus Echo \u00b7 aarch64"}));
  // The query would fit the test delay's own label, yet that row isn't searched: it shows only
  // without a filter.
  v = picker_view(e, intel, false, "test", std::nullopt);
  EXPECT_TRUE(rows(v).empty());
  EXPECT_TRUE(v.no_match);
  // An empty category and "Other" are one; a category drops the test delay.
  v = picker_view(e, intel, false, " ", std::string("Other"));
  // A query of one space counts as blank, so only the category filters here, and both rows keep
  // their list order.
  EXPECT_EQ(rows(v), (std::vector<std::string>{"Beta", "Chorus Echo \u00b7 aarch64"}));
  // A category that no entry has, as when a new scan drops its last plug-in, leaves no rows and
  // counts as no match.
  v = picker_view(e, intel, false, "", std::string("gone"));
  EXPECT_TRUE(rows(v).empty());
  EXPECT_TRUE(v.no_match);
  // No plugins: the rescan line and the test delay, scanning or not.
  v = picker_view({}, {}, false, "", std::nullopt);
  EXPECT_TRUE(v.categories.empty());
  EXPECT_EQ(rows(v), std::vector<std::string>{"Test delay"});
  EXPECT_TRUE(v.none_found);
  EXPECT_FALSE(v.no_match);
  v = picker_view({}, {}, true, "", std::nullopt);
  EXPECT_TRUE(v.scanning);
  // While a scan runs, an empty list doesn't yet mean that nothing was found.
  EXPECT_FALSE(v.none_found);
  EXPECT_EQ(rows(v), std::vector<std::string>{"Test delay"});
  // A filter over an empty list reports no match during a scan, since none_found is held back
  // until it ends.
  v = picker_view({}, {}, true, "x", std::nullopt);
  EXPECT_TRUE(v.scanning && v.no_match);
}

struct Picker : InsertsScreenDesk {
  // Scoped to the pane because the head is a cv-device-grid too, and its category cells use the
  // same name class.
  std::vector<std::string> row_texts() {
    return texts(".cv-pane-rows .cv-device-grid .cv-device-name");
  }
  std::vector<std::string> cells() { return texts(".cv-device-head .cv-device-box"); }
  std::vector<std::string> lines() { return texts(".cv-pane-rows .cv-device-lines .label"); }
  // Unless exactly one cell is selected, returns the count in angle brackets, such as "<0>", so a
  // failed check shows what was there.
  std::string selected() {
    const auto t = texts(".cv-device-head .cv-device-box.selected");
    return t.size() == 1 ? t[0] : "<" + std::to_string(t.size()) + ">";
  }
};

TEST_F(Picker, TypeChooseAndPick) {
  show(1, 0);
  EXPECT_EQ(cells(), (std::vector<std::string>{"All", "Delay", "Dynamics", "reverb"}));
  EXPECT_EQ(selected(), "All");
  // insert_state() lists Tape Echo first. picker_view keeps the given order for a blank query, so
  // this order by name is already in the entries it receives.
  EXPECT_EQ(row_texts(), (std::vector<std::string>{"Fab Compressor", "Old Verb \u00b7 aarch64",
                                                   "Tape Echo", "Test delay"}));
  const auto rows = shell.query_all(".cv-pane-rows .cv-device-grid .cv-device-box");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(shell.attribute(rows[1], "title"),
            std::optional<std::string>("Old Verb \u00b7 aarch64"));
  EXPECT_TRUE(lines().empty());

  shell.input(".cv-device-head input", "comp fab");
  settle();
  EXPECT_EQ(row_texts(), std::vector<std::string>{"Fab Compressor"});
  // Cleared so that the next check filters by category alone.
  shell.input(".cv-device-head input", "");
  settle();
  click_text(".cv-device-head .cv-device-box", "reverb");
  EXPECT_EQ(selected(), "reverb");
  EXPECT_EQ(row_texts(), std::vector<std::string>{"Old Verb \u00b7 aarch64"});
  // A scan finishing keeps the query and the category.
  auto s = state;
  s.plugin_list.scanning = true;
  snapshot(s);
  EXPECT_EQ(selected(), "reverb");
  EXPECT_EQ(lines(), std::vector<std::string>{"Scanning plugins\u2026"});
  // Back to "All", as Tape Echo is in "Delay" and has no row under "reverb".
  click_text(".cv-device-head .cv-device-box", "All");

  click_text(".cv-pane-rows .cv-device-name", "Tape Echo");
  const auto sent_strips = set_strips();
  // The earlier snapshot() emptied the sent list, and typing or choosing a category sends no
  // strip, so the pick accounts for the only one.
  ASSERT_EQ(sent_strips.size(), 1u);
  ASSERT_EQ(sent_strips[0].inserts.size(), 1u);
  const auto* v = sent_strips[0].inserts[0]->vst3();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->path, kEcho);
  EXPECT_EQ(v->name, std::optional<std::string>("Tape Echo"));
  // The page follows the delta: a filled slot shows no picker.
  EXPECT_TRUE(shell.query_all(".cv-device-head").empty());
}

TEST_F(Picker, TheTestDelayRowAndNoPlugins) {
  auto s = state;
  s.plugin_list = {};
  snapshot(s);
  show(2, 4);  // past the strip's list: the picker as for an empty entry
  // Without plug-ins there are no categories, and "All" stands alone.
  EXPECT_EQ(cells(), std::vector<std::string>{"All"});
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "No plugins found: Settings \u203a General \u203a Plugins can rescan"});
  click_text(".cv-pane-rows .cv-device-name", "Test delay");
  const auto sent_strips = set_strips();
  ASSERT_EQ(sent_strips.size(), 1u);
  // Slot 4 lies past the end of an empty list, so the strip is sent with four empty entries before
  // the new insert; the slot number stays the position in the list.
  EXPECT_EQ(sent_strips[0].inserts,
            (proto::Inserts{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            proto::InsertKind{proto::insert::TestDelay{0}}}));
}

TEST_F(Picker, HostileNamesStayText) {
  auto s = state;
  s.plugin_list.bundles.push_back(bundle("/x.vst3", {{"<img src=x onerror=alert(1)>", "<b>"}}));
  snapshot(s);
  show(1, 0);
  // The name starts with "<", which sorts before the letters, so this row comes first. Its text
  // must equal the name character for character, not be read as markup.
  EXPECT_EQ(row_texts().front(), "<img src=x onerror=alert(1)>");
  expect_no_injected_image();
}

}  // namespace
}  // namespace ui::edit
