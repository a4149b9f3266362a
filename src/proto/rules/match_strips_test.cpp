/*
 * Checks which console strip each incoming strip lands on, by building two short lists, running
 * match_strips and comparing the result as one line of text.
 */
#include "src/proto/rules/match_strips.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using check_testing::strip;

// Having a group is what makes a strip a control strip for matching.
Strip control(std::uint32_t id, std::string name) {
  Strip s = strip(id, std::move(name));
  s.group = Group{};
  return s;
}

// "id<-source" for a match by id, "id~source" by name, "-source" unmatched.
std::string shown(const Matches& ms) {
  std::string out;
  for (const auto& m : ms) {
    if (!out.empty()) out += " ";
    if (m.target)
      out += std::to_string(m.target->value) + (m.by_name ? "~" : "<-");
    else
      out += "-";
    out += std::to_string(m.source.value);
  }
  return out;
}

// Id matches are settled for the whole list before names are tried. Console strip 2 stays free
// because its name differs from that of incoming strip 2, so incoming 9 can take it by the name
// "Snare".
TEST(MatchStrips, IdWithTheSameNameFirstThenAUniqueName) {
  const std::vector<Strip> console{strip(1, "Kick"), strip(2, "Snare"), strip(3, "Bass")};
  // 2 is here under another name: not matched by id; its name finds strip 3 instead.
  const std::vector<Strip> other{strip(1, "Kick"), strip(2, "Bass"), strip(9, "Snare")};
  EXPECT_EQ(shown(match_strips(console, other)), "1<-1 3~2 2~9");
}

TEST(MatchStrips, NamesThatAreNotUniqueStayUnmatched) {
  struct Case {
    const char* what;
    std::vector<Strip> console;
    std::vector<Strip> other;
    const char* want;
  };
  // Uniqueness is counted over the whole incoming list, including strips already matched by id.
  // That is why strip 8 stays unmatched though console strip 2 is free: "Vox" occurs twice in the
  // incoming list. The repeated id fails the same way, as its target is taken and "A" counts
  // twice.
  const Case cases[] = {
      {"twins in the list brought in",
       {strip(1, "Vox")},
       {strip(7, "Vox"), strip(8, "Vox")},
       "-7 -8"},
      {"twins on the console", {strip(1, "Vox"), strip(2, "Vox")}, {strip(7, "Vox")}, "-7"},
      {"one twin taken by id leaves the other",
       {strip(1, "Vox"), strip(2, "Vox")},
       {strip(1, "Vox"), strip(7, "Gtr"), strip(8, "Vox")},
       "1<-1 -7 -8"},
      {"a channel and a control strip never meet", {control(1, "VCA")}, {strip(1, "VCA")}, "-1"},
      {"control strips match each other", {control(4, "VCA")}, {control(5, "VCA")}, "4~5"},
      {"a repeated id gives one console strip once",
       {strip(1, "A")},
       {strip(1, "A"), strip(1, "A")},
       "1<-1 -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(match_strips(c.console, c.other)), c.want) << c.what;
}

// A send strip or a plain template editor gets no entry at all, so mapped finds none for id 2 even
// with the same list on both sides.
TEST(MatchStrips, SendStripsAndTemplateEditorsAreNoKeys) {
  Strip send = strip(2, "Send");
  send.send_of = StripId{1};
  Strip editor = strip(3, "Tpl");
  editor.edits = 1;
  Strip control_editor = control(4, "C");
  control_editor.edits = 2;  // a control strip counts whatever else it is
  const std::vector<Strip> both{strip(1, "Ch"), send, editor, control_editor};
  EXPECT_EQ(shown(match_strips(both, both)), "1<-1 4<-4");
  EXPECT_FALSE(mapped(match_strips(both, both), StripId{2}));
  EXPECT_EQ(mapped(match_strips(both, both), StripId{4}), StripId{4});
}

}  // namespace
}  // namespace proto
