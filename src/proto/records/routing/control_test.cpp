/*
 * Pins down how control bindings are written and read, how places are ordered and hashed, and what
 * tidy changes. The helper binding builds a record from its parts with the same defaults as an
 * untouched Control, so a test states only what matters to it. The list from bindings is held
 * against golden files in both notations, while the tidy cases compare the returned flag and the
 * record left behind.
 */
#include "src/proto/records/routing/control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;
using test::json_error;

Control binding(Place place, Target target, bool momentary = false, bool invert = false,
                std::string name = {}) {
  return Control{std::move(place), std::move(target), momentary, invert, std::move(name)};
}

// Uses each of the four kinds of place, with names that are empty, plain and beyond ASCII. An edit
// here changes both golden files.
std::vector<Control> bindings() {
  return {
      binding(place::Rotary{0}, target::Stock{who::Selected{}, param::Gain{Stage::Comp}}, false,
              false, "Comp gain"),
      binding(place::Rotary{1}, target::Plugin{who::Strip{StripId{3}}, 0, 17, 0xfc17bb83ee075471},
              false, false, "Delay mix"),
      binding(place::Push{2}, target::Mute{who::Strip{StripId{12}}}, true, true, "Talkback"),
      binding(place::Push{3}, target::Page{who::Selected{}, page::Slot{1}}),
      binding(place::Soft{0}, target::Layer{layer_to::Layer{2}, true}, false, false, "Drums"),
      binding(place::Soft{15}, target::Cue{CueAction::Play}, false, false, "Go ▶"),
      binding(place::Rec{4}, target::FaderFlip{}, true, false),
  };
}

TEST(Control, GoldenList) {
  const auto list = bindings();
  const std::string json = serde::to_json(list) + "\n";
  const std::string text = *serde::to_text(list) + "\n";
  EXPECT_EQ(json, test::golden("strip/controls.json", json));
  EXPECT_EQ(text, test::golden("strip/controls.txt", text));
  // Reading the golden text must give back the same list, so a change that alters writer and
  // reader alike is still noticed.
  EXPECT_EQ(test::json<std::vector<Control>>(test::golden("strip/controls.json", json)), list);
  EXPECT_EQ(test::text<std::vector<Control>>(test::golden("strip/controls.txt", text)), list);
}

TEST(Control, Reading) {
  const Control two = binding(place::Push{3}, target::ClearSolo{});
  // Fields may come in any order, and the three left out take their defaults.
  EXPECT_EQ(test::json<Control>(R"({"target":"ClearSolo","place":{"Push":3}})"), two);
  // By position, place and target are enough; the other three elements may be missing from the
  // end.
  EXPECT_EQ(test::json<Control>(R"([{"Push":3},"ClearSolo"])"), two);
  // The unknown field is skipped together with its nested value.
  EXPECT_EQ(test::json<Control>(R"({"place":{"Push":3},"target":"ClearSolo","colour":[1]})"), two);
  EXPECT_EQ(test::text<Control>("(place: Push(3), target: ClearSolo)"), two);
  // Defaults are left out when reading but not when writing: all five fields appear, even an empty
  // name.
  EXPECT_EQ(serde::to_json(two),
            R"({"place":{"Push":3},"target":"ClearSolo","momentary":false,"invert":false,)"
            R"("name":""})");
  EXPECT_HAS(json_error<Control>(R"({"place":{"Push":3},"target":"ClearSolo","name":"a",)"
                                 R"("name":"b"})"),
             "duplicate field `name`");
  EXPECT_HAS(json_error<Control>(R"({"place":{"Push":3}})"), "missing field `target`");
  EXPECT_HAS(json_error<Control>(R"({"target":"ClearSolo"})"), "missing field `place`");
  // One element leaves target without a value. It is required, so the record is refused.
  EXPECT_HAS(json_error<Control>(R"([{"Push":3}])"),
             "invalid length 1, expected struct Control with 5 elements");
  EXPECT_HAS(json_error<Control>("3"), "expected struct Control");
  EXPECT_HAS(json_error<Place>(R"("Push")"), "invalid type: unit variant");
  EXPECT_HAS(json_error<Place>(R"({"Knob":1})"),
             "unknown variant `Knob`, expected one of `Rotary`, `Push`, `Soft`, `Rec`");
  // The number is one byte, so 256 fails in the reader itself, unlike 16 in the next check, which
  // still fits.
  EXPECT_HAS(json_error<Place>(R"({"Push":256})"), "invalid value: integer `256`");
  EXPECT_EQ(test::json<Place>(R"({"Push":16})"), Place{place::Push{16}});  // read, refused later
  EXPECT_EQ(serde::to_debug(Place{place::Push{3}}), "Push(3)");
}

TEST(Control, PlacesAreOrderedByKindThenNumber) {
  std::vector<Place> places{place::Soft{0}, place::Rotary{5}, place::Push{2}, place::Rotary{1}};
  // The kind is compared before the number, so Rotary 5 comes ahead of Push 2.
  std::stable_sort(places.begin(), places.end());
  EXPECT_EQ(places, (std::vector<Place>{place::Rotary{1}, place::Rotary{5}, place::Push{2},
                                        place::Soft{0}}));
  // Equal numbers of different kinds must stay apart. The hash gives Push 2 the value 1 * 256 + 2
  // = 258 and Soft 2 the value 514.
  std::unordered_set<Place> seen{place::Push{2}, place::Soft{2}};
  EXPECT_TRUE(seen.contains(place::Push{2}));
  EXPECT_FALSE(seen.contains(place::Rec{2}));
}

// A mute or link target keeps both flags, an action or level loses them, and FaderFlip is forced
// to momentary and not inverted. The padded name has 26 characters and loses its last two spaces
// to the length limit, not to trimming; its leading spaces stay.
TEST(Control, Tidy) {
  const struct {
    Control in;
    Control want;
    bool changed;
  } cases[] = {
      {binding(place::Push{0}, target::Mute{who::Selected{}}, true, true, "short"),
       binding(place::Push{0}, target::Mute{who::Selected{}}, true, true, "short"), false},
      {binding(place::Push{0}, target::SceneGo{}, true), binding(place::Push{0}, target::SceneGo{}),
       true},
      {binding(place::Rotary{0}, target::Fader{who::Selected{}}, false, true),
       binding(place::Rotary{0}, target::Fader{who::Selected{}}), true},
      {binding(place::Push{0}, target::FaderFlip{}),
       binding(place::Push{0}, target::FaderFlip{}, true), true},
      {binding(place::Push{0}, target::FaderFlip{}, true, true),
       binding(place::Push{0}, target::FaderFlip{}, true), true},
      {binding(place::Push{0}, target::FaderFlip{}, true),
       binding(place::Push{0}, target::FaderFlip{}, true), false},
      {binding(place::Soft{0}, target::Link{}, true, true),
       binding(place::Soft{0}, target::Link{}, true, true), false},
      {binding(place::Soft{0}, target::Player{Player::Stop}, false, true),
       binding(place::Soft{0}, target::Player{Player::Stop}), true},
      // 24 characters stay; the 25th goes, however many bytes each takes.
      {binding(place::Soft{0}, target::Tap{}, false, false, "ééééééééééééééééééééééé€"),
       binding(place::Soft{0}, target::Tap{}, false, false, "ééééééééééééééééééééééé€"), false},
      {binding(place::Soft{0}, target::Tap{}, false, false, "éééééééééééééééééééééééé€"),
       binding(place::Soft{0}, target::Tap{}, false, false, "éééééééééééééééééééééééé"), true},
      {binding(place::Soft{0}, target::Tap{}, false, false, "  padded name kept as is  "),
       binding(place::Soft{0}, target::Tap{}, false, false, "  padded name kept as is"), true},
  };
  for (const auto& c : cases) {
    // tidy changes the record in place, so it runs on a copy and c.in can still be printed as it
    // was.
    Control t = c.in;
    EXPECT_EQ(t.tidy(), c.changed) << serde::to_debug(c.in);
    EXPECT_EQ(t, c.want);
  }
  // Names are compared exactly, with upper and lower case kept apart.
  EXPECT_NE(binding(place::Soft{0}, target::Tap{}, false, false, "Go"),
            binding(place::Soft{0}, target::Tap{}, false, false, "go"));
}

}  // namespace
}  // namespace proto
