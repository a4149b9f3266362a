/*
 * Checks the icon catalogue against the id table on disk, the SVG files it points to, and worked
 * examples of lookup, word splitting and scoring. The first three tests read files under the
 * source directory, so the source tree must be present at run time; the others compare against
 * constants. The scoring examples pair what suggest returns with what score gives for the same
 * name, so one comparison covers the choice, the order and the numbers.
 */
#include "src/ui/strip_icons/strip_icons.hpp"
#include "platform/testing/source_dir.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace ui::strip_icons {
namespace {

// Keeps the order suggest returned, so an expected list with the right icons in another order
// fails.
std::vector<std::pair<std::string, int>> scored(std::string_view name) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto* icon : suggest(name)) out.emplace_back(icon->name, score(*icon, name));
  return out;
}

TEST(StripIcons, TheCatalogueMatchesTheCommittedIdTable) {
  // id, name and file of every icon, as stored sessions know them: never renumbered.
  std::ifstream f(std::string(::platform::testing::source_dir()) + "/src/ui/strip_icons/ids.tsv");
  // Ends the test when the table cannot be opened, instead of reporting 175 missing ids.
  ASSERT_TRUE(f);
  std::string line;
  std::set<int> seen;
  while (std::getline(f, line)) {
    // Blank and comment lines must go before the parsing below, since std::stoi throws on text
    // without a number.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string id, name, file;
    std::getline(row, id, '\t');
    std::getline(row, name, '\t');
    std::getline(row, file, '\t');
    const auto found = find(static_cast<std::uint8_t>(std::stoi(id)));
    ASSERT_TRUE(found) << id;
    EXPECT_EQ(found->second->name, name) << id;
    EXPECT_EQ(found->second->asset.url(), "assets/strip-icons/" + file) << id;
    seen.insert(std::stoi(id));
  }
  // A set counts a repeated id once, so the table must hold 175 different ids. The categories are
  // summed separately: an icon added to the catalogue but not to the table shows in one of the two
  // counts.
  EXPECT_EQ(seen.size(), ICON_COUNT);
  std::size_t total = 0;
  for (const auto& c : CATEGORIES) total += c.icons.size();
  EXPECT_EQ(total, ICON_COUNT);
}

TEST(StripIcons, EveryFileIsPackaged) {
  for (const auto& c : CATEGORIES)
    for (const auto& icon : c.icons)
      EXPECT_TRUE(std::filesystem::is_regular_file(
          std::filesystem::path(::platform::testing::source_dir()) / "src/ui" / icon.asset.url()))
          << icon.asset.url();
}

TEST(StripIcons, EveryFileIsADrawingInTheThemesInk) {
  // The themes invert the icons' black (corvalune-theme.css): any other colour, or text, would
  // not follow the dark theme and the coloured name tiles.
  const auto ink = [](const std::string& svg) {
    // The = straight after the word keeps attributes such as stroke-width out of the match; group
    // 2 is the colour.
    static const std::regex paint(R"re(\b(fill|stroke)="([^"]*)")re");
    std::string bad;
    for (std::sregex_iterator m(svg.begin(), svg.end(), paint), end; m != end; ++m)
      if ((*m)[2] != "currentColor" && (*m)[2] != "none") bad += m->str() + " ";
    if (svg.find("<text") != std::string::npos) bad += "<text> ";
    // A style could set a colour in a form the pattern above does not read, so the word is refused
    // anywhere in the drawing.
    if (svg.find("style") != std::string::npos) bad += "style ";
    return bad;
  };
  for (const auto& c : CATEGORIES)
    for (const auto& icon : c.icons) {
      std::ifstream f(std::filesystem::path(::platform::testing::source_dir()) / "src/ui" /
                      icon.asset.url());
      // A file that cannot be read gives an empty string, which fails the opening tag and view box
      // checks.
      const std::string svg{std::istreambuf_iterator<char>(f), {}};
      // Searching backwards from position 0 can match only at the very start, so anything before
      // the svg tag fails.
      EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << icon.asset.url();
      EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos) << icon.asset.url();
      EXPECT_EQ(ink(svg), "") << icon.asset.url();
    }
}

TEST(StripIcons, Find) {
  // Ids do not follow category order: 37 lies in category 1 while 9 lies in category 10.
  const auto hihat = find(37);
  ASSERT_TRUE(hihat);
  EXPECT_EQ(hihat->first, 1u);
  EXPECT_STREQ(CATEGORIES[hihat->first].name, "Drums");
  EXPECT_STREQ(hihat->second->name, "Hi-hat");
  const auto wireless = find(9);
  EXPECT_EQ(wireless->first, 10u);
  EXPECT_STREQ(wireless->second->name, "Wireless");
  EXPECT_EQ(wireless->second->asset.url(), "assets/strip-icons/radio.svg");
  // 175 is the first id past the catalogue and 255 the largest the parameter can hold.
  EXPECT_FALSE(find(175));
  EXPECT_FALSE(find(255));
}

TEST(StripIcons, NameWords) {
  // The digits are dropped, both alone and at the end of a word, and "In" goes as a stop word,
  // which leaves two words.
  EXPECT_EQ(name_words("Vox2 12 Kick In"), (std::vector<std::string>{"vox", "kick"}));
  EXPECT_EQ(name_words("ÉCHO/Déjà"), (std::vector<std::string>{"écho", "déjà"}));
  EXPECT_EQ(name_words("Кик-барабан"), (std::vector<std::string>{"кик", "барабан"}));
  // \xFF never occurs in UTF-8, and \xE2\x82 begins a three-byte character that is cut short. Both
  // separate words, and the S after the cut is kept.
  EXPECT_EQ(name_words("Vox\xFFKick\xE2\x82Snare"),
            (std::vector<std::string>{"vox", "kick", "snare"}));
}

TEST(StripIcons, Suggest) {
  using V = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(scored("Kick In"), (V{{"Kick", 100}}));
  EXPECT_EQ(scored("Hi Hat"), (V{{"Hi-hat", 300}, {"Rack Tom", 60}, {"Headset", 20}}));
  EXPECT_EQ(scored("Gtr 2"),
            (V{{"Guitar", 100}, {"Acoustic", 100}, {"Electric", 100}, {"Amp", 100}}));
  EXPECT_EQ(scored("Lead Vox"), (V{{"Lead", 250}, {"Vocal", 140}, {"Backing", 140}}));
  EXPECT_EQ(scored("Bass DI"),
            (V{{"Bass", 150}, {"Bass Cab", 150}, {"DI", 100}, {"Disc", 60}, {"Drive", 60}}));
  EXPECT_EQ(scored("OH L"), (V{{"Overheads", 100}}));
  EXPECT_EQ(scored("SM58"), (V{{"Measure", 60}}));
  EXPECT_TRUE(suggest("L").empty());
  EXPECT_TRUE(suggest("Ch 12").empty());
  EXPECT_TRUE(suggest("").empty());
  // More than twelve match: the twelve best stay, and the five brass icons at 100 lose to the
  // seven percussion icons at 100 before them in the catalogue.
  const V best{{"Mic", 150},        {"Reverb", 140},  {"Hall", 140},   {"Plate", 140},
               {"Spring", 140},     {"Congas", 100},  {"Bongos", 100}, {"Djembe", 100},
               {"Tambourine", 100}, {"Cowbell", 100}, {"Shaker", 100}, {"Mallets", 100}};
  // One icon at 150, four at 140 and seven at 100 fill the twelve places.
  EXPECT_EQ(scored("Mic Perc Brass Verb"), best);
}

}  // namespace
}  // namespace ui::strip_icons
