// The catalogue, the labels, descriptions and short names on the test desk.
#include <gtest/gtest.h>

#include "src/ui/soft/soft_testing.hpp"
#include "src/ui/soft/words.hpp"

namespace ui::soft {
namespace {

using namespace testing;
namespace t = proto::target;
using proto::StripId;

// Checks the catalogue, the labels, the one-line descriptions and the short names against a small
// desk that desk() builds afresh for each test that needs one. Most checks are tables of cases run
// in a loop, where the streamed text tells which row failed. The two helpers here flatten a
// catalogue or a group to plain strings, so one comparison covers both the wording and the order.
// Where a test changes the desk, the later expectations depend on that change.
std::vector<std::string> titles(const Catalogue& c) {
  std::vector<std::string> out;
  for (const auto& g : c) out.push_back(g.title);
  return out;
}
std::vector<std::string> labels(const Group& g) {
  std::vector<std::string> out;
  for (const auto& e : g.entries) out.push_back(e.label);
  return out;
}

TEST(Offers, ConsoleGroupsAndLayers) {
  auto s = desk();
  auto c = offers(s, what::Console{});
  EXPECT_EQ(titles(c), (std::vector<std::string>{"Solo", "Scenes", "Input", "Layers", "Recorder",
                                                 "Vantorell", "Go to", "Home view", "Rotaries"}));
  // 9 fixed entries, then a named layer and a blank one by its number.
  ASSERT_EQ(c[3].entries.size(), 11u);
  // Fixed entries fill indexes 0 to 8, so the desk's own layers start at 9.
  EXPECT_EQ(labels(c[3])[9], "Band");
  EXPECT_EQ(labels(c[3])[10], "Layer 2");
  // The target holds the layer's index from zero while the label counts from one: index 1 reads
  // "Layer 2".
  EXPECT_EQ(c[3].entries[10].target, proto::Target(t::Layer{proto::layer_to::Layer{1}, true}));
  // The label has a true minus sign (U+2212), not a hyphen, so a plain "-10 s" would not match.
  EXPECT_EQ(labels(c[4])[5], "\u221210 s");
  s.layers.clear();
  EXPECT_EQ(offers(s, what::Console{})[3].entries.size(), 9u);
}

TEST(Offers, StripCatalogues) {
  const auto s = desk();
  struct Case {
    What what;
    std::vector<std::string> level;
    // How many entries the second, third and fourth groups must hold.
    std::size_t stages, slots, pages;
  } cases[] = {
      {what::Selected{}, {"Mute", "Input A/B", "Solo", "Spill", "Mix on faders"}, 5, 5, 14},
      {what::Strip{StripId{99}}, {"Mute", "Input A/B", "Solo", "Spill", "Mix on faders"}, 5, 5, 14},
      {what::Strip{StripId{2}}, {"Mute", "Input A/B", "Solo", "Mix on faders"}, 5, 5, 14},
      {what::Strip{StripId{6}}, {"Mute", "Spill"}, 1, 1, 1},  // shares Comp and slot 1
  };
  for (const auto& c : cases) {
    const auto cat = offers(s, c.what);
    // An assertion, because the lines below index groups 0 to 3 and must not run on a shorter
    // catalogue.
    ASSERT_EQ(titles(cat),
              (std::vector<std::string>{"Level", "Stages on", "Slots on", "Go to Edit"}));
    EXPECT_EQ(labels(cat[0]), c.level) << debug_text(c.what);
    EXPECT_EQ(cat[1].entries.size(), c.stages) << debug_text(c.what);
    EXPECT_EQ(cat[2].entries.size(), c.slots) << debug_text(c.what);
    EXPECT_EQ(cat[3].entries.size(), c.pages) << debug_text(c.what);
  }
  // A slot with a plug-in adds its name after a middle dot; an empty one shows its number alone.
  const auto vocal = offers(s, what::Strip{StripId{2}});
  EXPECT_EQ(labels(vocal[2]), (std::vector<std::string>{"Slot 1", "Slot 2 \u00b7 Test delay",
                                                        "Slot 3 \u00b7 Verb", "Slot 4", "Slot 5"}));
  // A catalogue for a given strip binds its entries to that strip, not to whichever one is
  // selected.
  EXPECT_EQ(vocal[0].entries[0].target, proto::Target(t::Mute{who(2)}));
  EXPECT_EQ(labels(offers(s, what::Strip{StripId{6}})[1]), std::vector<std::string>{"Compressor"});
  EXPECT_EQ(labels(offers(s, what::Strip{StripId{6}})[3]), std::vector<std::string>{"Strip"});
}

TEST(Label, Rows) {
  auto s = desk();
  // With a take loaded and not paused, the PlayPause row in the table reads "Pause".
  s.playback.take = "t1";
  const std::optional<StripId> vocal = StripId{2};
  struct Case {
    proto::Target target;
    std::optional<StripId> selected;
    Label want;
  } cases[] = {
      {t::Mute{who(99)}, {}, {"Mute", "?"}},
      {t::Mute{proto::who::Selected{}}, {}, {"Mute", "Selected"}},
      {t::Mute{proto::who::Selected{}}, vocal, {"Mute", "Sel \u00b7 Vocal"}},
      {t::StageOn{who(1), strip_dsp::params::Stage::DeEsser}, {}, {"De-ess", "Kick"}},
      {t::Layer{proto::layer_to::Layer{0}, false}, {}, {"Band", "Screen"}},
      {t::Layer{proto::layer_to::Layer{5}, true}, {}, {"Layer 6", ""}},
      {t::Layer{proto::layer_to::Next{}, true}, {}, {"Layer \u25b8", ""}},
      {t::InputAB{who(1)}, {}, {"In A", "Kick"}},
      {t::InputAB{proto::who::Selected{}}, {}, {"A/B", "Selected"}},
      {t::Tap{}, {}, {"TAP", "120"}},
      {t::Player{proto::Player::PlayPause}, {}, {"\u275a\u275a Pause", "Player"}},
      {t::Send{who(1), StripId{99}}, {}, {"\u2192 ?", "Kick"}},
      {t::Plugin{who(2), 2, 7, 0}, {}, {"Slot 3 param", "Vocal"}},
      {t::Plugin{proto::who::Selected{}, 2, 7, 0}, {}, {"Slot 3 param", "Selected"}},
      {t::Record{}, {}, {"\u25cf Record", ""}},
      {t::Cue{proto::CueAction::Play}, {}, {"Play", ""}},
      {t::Screen{proto::Screen::Recorder}, {}, {"\u2192 Record", ""}},
      {t::Page{who(1), proto::page::Slot{0}}, {}, {"\u2192 Slot 1", "Kick"}},
      {t::Stock{who(1), proto::param::Mix{strip_dsp::params::Stage::Comp}},
       {},
       {"Comp Mix", "Kick"}},
  };
  // The GO text "Next" appears in no expected label, since no row holds a scene GO target.
  for (const auto& c : cases)
    EXPECT_EQ(label(s, c.selected, c.target, "Next"), c.want) << describe(s, c.target);
  // Changed only after the table has run, because its rows expect a running player and input A.
  s.playback.paused = true;
  EXPECT_EQ(label(s, {}, t::Player{proto::Player::PlayPause}, "").top, "\u25b6 Play");
  run(s, proto::cmd::SetInputSlot{proto::InputSlot::Secondary});
  EXPECT_EQ(label(s, {}, t::InputAB{who(1)}, "").top, "In B")
      << "a Follow strip follows the console";
  EXPECT_EQ(describe(s, t::Solo{who(2)}), "Solo \u00b7 Vocal");
  EXPECT_EQ(describe(s, t::Link{}), "Link \u00b7 Surface");
  EXPECT_EQ(describe(s, t::Marker{}), "Marker");
  EXPECT_EQ(describe(s, t::ConsoleAB{}), "Input: Primary / Secondary");
  EXPECT_EQ(describe(s, t::SceneGo{}), "GO: the next scene");
}

// The trailing number is given its room first: "Input 12" at 5 keeps "12" and has 3 characters
// left, so "Input" loses its later vowels and is cut to "Inp". A leading vowel stays, as in
// "Ovrh". Text that already fits keeps its vowels ("Vocal" at 6), and the limit counts characters,
// not bytes, so the two-byte first letter of the accented case counts once.
TEST(ShortName, Cases) {
  struct Case {
    const char* text;
    std::size_t m;
    const char* want;
  } cases[] = {
      {"Comp Thresh", 4, "CmpT"},
      {"Input 12", 5, "Inp12"},
      {"  Vocal ", 6, "Vocal"},
      {"Overhead", 4, "Ovrh"},
      {"12345678", 4, "1234"},
      {"Vocal", 0, ""},
      {"Kick", 3, "Kck"},
      {"\u00c9cho 2", 3, "\u00c9c2"},
      // White space of any kind is dropped as a space is.
      {"Vocal\u3000Lead", 6, "VclLd"},
      {"\u00a0Snare\u2003Top\u00a012\u3000", 6, "SnrT12"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_name(c.text, c.m), c.want) << c.text;
}

}  // namespace
}  // namespace ui::soft
