/*
 * Pins how Who and Target are written and read as JSON, text and debug text, and how a target
 * reports or replaces the strip it acts on. every_target supplies one sample of each alternative
 * in variant order; the round-trip test and the strip-bound count both walk that list, so a new
 * alternative needs its sample there at its own position. The remaining tests fix single wire
 * forms and refusal texts. Checks against "(read)" leave the wording of the refusal open.
 */
#include "src/proto/records/routing/target.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;
using test::json_error;

const Who kSelected = who::Selected{};
// The implicit conversion of the parameter turns an alternative such as target::Mute into a
// Target, so the calls under test see the variant type and not the bare alternative.
Target T(Target t) {
  return t;
}
Who strip(std::uint32_t id) {
  return who::Strip{StripId{id}};
}

TEST(Who, Forms) {
  EXPECT_EQ(serde::to_json(kSelected), R"("Selected")");
  EXPECT_EQ(serde::to_json(strip(12)), R"({"Strip":12})");
  EXPECT_EQ(serde::to_debug(strip(12)), "Strip(StripId(12))");
  // A variant without payload is written as a bare string but is also read from an object whose
  // value is null.
  EXPECT_EQ(test::json<Who>(R"({"Selected":null})"), kSelected);
  EXPECT_EQ(test::json<Who>(R"({"Strip":0})"), strip(0));
  // The largest 32-bit id has to survive both directions without being narrowed or turned
  // negative.
  test::expect_round_trip(strip(4294967295u));
  EXPECT_HAS(json_error<Who>(R"("Strip")"), "invalid type: unit variant");
  // An object for a variant holds exactly one key, so a second key is refused even when the first
  // is valid.
  EXPECT_NE(json_error<Who>(R"({"Strip":12,"x":1})"), "(read)");
  EXPECT_HAS(json_error<Who>(R"({"strip":12})"),
             "unknown variant `strip`, expected one of `Strip`, `Selected`");
  for (const char* other : {"3", "[]", "null", "true"})
    EXPECT_NE(json_error<Who>(other), "(read)") << other;
  // Id 0 is an ordinary strip and must not be taken for "no strip" or for the selected one.
  EXPECT_NE(Who{strip(0)}, kSelected);
}

// One of each of the 34 targets, in variant order.
std::vector<Target> every_target() {
  return {
      target::Mute{strip(12)},
      target::Solo{kSelected},
      target::StageOn{kSelected, Stage::Comp},
      target::SlotOn{strip(3), 2},
      target::Spill{strip(40)},
      target::ConsoleAB{},
      target::ClearSolo{},
      target::SceneGo{},
      target::ScenePrev{},
      target::SceneNext{},
      target::Screen{Screen::Sessions},
      target::HomeView{HomeView::Stock},
      target::RotaryMode{RotaryMode::Custom},
      target::Page{strip(5), page::Stage{Stage::Eq}},
      target::Layer{layer_to::Next{}, false},
      target::Link{},
      target::EndSpill{},
      target::Tap{},
      target::MuteAll{},
      target::InputAB{kSelected},
      target::FaderFlip{},
      target::AllFaders{},
      target::Fader{strip(12)},
      target::Pan{kSelected},
      target::Send{strip(3), StripId{7}},
      target::Stock{strip(2), param::BandQ{3}},
      target::Plugin{strip(3), 0, 17, std::numeric_limits<std::uint64_t>::max()},
      target::SendsOnFader{},
      target::Record{},
      target::Marker{},
      target::MarkerNamed{},
      target::Player{Player::MarkerNext},
      target::Cue{CueAction::StopAll},
      target::StripSend{strip(8)},
  };
}

TEST(Target, EveryVariantRoundTrips) {
  const auto all = every_target();
  // ASSERT ends the test here on a wrong count, since one missing sample would shift each later
  // index and bury the cause in failures.
  ASSERT_EQ(all.size(), std::variant_size_v<Target::variant>);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The count alone would let two swapped samples pass; comparing each position with its variant
    // index does not.
    EXPECT_EQ(all[i].index(), i);
    test::expect_round_trip(all[i]);
    // The debug text tells targets apart exactly when equality does.
    for (std::size_t j = 0; j < all.size(); ++j)
      EXPECT_EQ(serde::to_debug(all[i]) == serde::to_debug(all[j]), i == j);
  }
}

// The payload decides the JSON shape: none gives a bare string, a single field is written directly
// as the value, and several fields become an object keyed by field name.
TEST(Target, Forms) {
  EXPECT_EQ(serde::to_json(T(target::ClearSolo{})), R"("ClearSolo")");
  EXPECT_EQ(serde::to_json(T(target::Mute{kSelected})), R"({"Mute":"Selected"})");
  EXPECT_EQ(serde::to_json(T(target::Fader{strip(12)})), R"({"Fader":{"Strip":12}})");
  EXPECT_EQ(serde::to_json(T(target::StageOn{kSelected, Stage::Comp})),
            R"({"StageOn":{"who":"Selected","stage":"Comp"}})");
  EXPECT_EQ(serde::to_json(T(target::Layer{layer_to::Next{}, false})),
            R"({"Layer":{"to":"Next","surfaces":false}})");
  EXPECT_EQ(serde::to_json(T(target::Plugin{strip(3), 0, 17, 77})),
            R"({"Plugin":{"who":{"Strip":3},"slot":0,"id":17,"plugin":77}})");
  EXPECT_EQ(serde::to_json(T(target::Player{Player::MarkerNext})), R"({"Player":"MarkerNext"})");
  EXPECT_EQ(*serde::to_text(T(target::Player{Player::MarkerNext})), "Player(MarkerNext)");
  EXPECT_EQ(serde::to_debug(T(target::Mute{strip(12)})), "Mute(Strip(StripId(12)))");
  EXPECT_EQ(serde::to_debug(T(target::Send{strip(3), StripId{7}})),
            "Send { who: Strip(StripId(3)), to: StripId(7) }");
  // The largest 64-bit value must keep all its digits. On a way through a double it would round to
  // 18446744073709551616.
  EXPECT_EQ(serde::to_json(T(target::Plugin{kSelected, 1, 2, 18446744073709551615ull})),
            R"({"Plugin":{"who":"Selected","slot":1,"id":2,"plugin":18446744073709551615}})");
}

TEST(Target, Reading) {
  EXPECT_EQ(test::json<Target>(R"({"ClearSolo":null})"), T(target::ClearSolo{}));
  // Several fields may also come as an array, matched by declaration order: "Selected" goes to who
  // and 2 to slot.
  EXPECT_EQ(test::json<Target>(R"({"SlotOn":["Selected",2]})"), (T(target::SlotOn{kSelected, 2})));
  EXPECT_EQ(test::json<Target>(R"({"StageOn":["Selected","Eq"]})"),
            (T(target::StageOn{kSelected, Stage::Eq})));
  // Named fields may come in any order, and the unknown "note" is skipped without a refusal.
  EXPECT_EQ(
      test::json<Target>(R"({"Plugin":{"plugin":9,"id":17,"slot":0,"who":"Selected","note":"x"}})"),
      (T(target::Plugin{kSelected, 0, 17, 9})));
  EXPECT_HAS(json_error<Target>(R"("Mute")"),
             "invalid type: unit variant, expected newtype variant");
  EXPECT_HAS(json_error<Target>(R"("StageOn")"), "expected struct variant");
  EXPECT_NE(json_error<Target>(R"({"Mute":"Selected","Solo":"Selected"})"), "(read)");
  // A missing field is refused by name, not filled with zero, so an incomplete plugin target
  // cannot point at a wrong parameter.
  EXPECT_HAS(json_error<Target>(R"({"Plugin":{"who":"Selected","slot":0,"id":17}})"),
             "missing field `plugin`");
  EXPECT_HAS(
      json_error<Target>(R"({"Plugin":{"who":"Selected","slot":0,"slot":1,"id":1,"plugin":1}})"),
      "duplicate field `slot`");
  EXPECT_HAS(json_error<Target>(R"({"StageOn":["Selected"]})"),
             "expected struct variant Target::StageOn with 2 elements");
  // The array form needs all its elements: three are given here, and the refusal names the four
  // that Plugin takes.
  EXPECT_HAS(json_error<Target>(R"({"Plugin":["Selected",0,1]})"),
             "expected struct variant Target::Plugin with 4 elements");
  // One past the 8-bit range: 256 has to be refused, because wrapping would turn it into slot 0.
  EXPECT_HAS(json_error<Target>(R"({"SlotOn":{"who":"Selected","slot":256}})"),
             "invalid value: integer `256`");
  EXPECT_HAS(json_error<Target>(R"({"Volume":1})"), "unknown variant `Volume`");
  EXPECT_NE(json_error<Target>("3"), "(read)");
  EXPECT_NE(json_error<Target>("null"), "(read)");
  // The file reader takes named fields only.
  EXPECT_EQ(test::text<Target>("StageOn(who: Selected, stage: Comp)"),
            (T(target::StageOn{kSelected, Stage::Comp})));
  EXPECT_HAS(test::text_error<Target>("StageOn(who: Selected)"), "missing field `stage`");
}

TEST(Target, Equality) {
  // Both hold the same strip, so only the alternative tells them apart.
  EXPECT_NE(T(target::Mute{strip(1)}), T(target::Solo{strip(1)}));
  EXPECT_EQ(T(target::Mute{kSelected}), T(target::Mute{kSelected}));
  EXPECT_NE(T(target::Mute{kSelected}), T(target::Mute{strip(1)}));
  EXPECT_NE(T(target::Page{kSelected, page::Stage{Stage::Eq}}),
            (T(target::Page{kSelected, page::Stage{Stage::Comp}})));
}

TEST(Target, StripAndWithWho) {
  EXPECT_EQ(T(target::Mute{strip(12)}).strip(), StripId{12});
  // Selected names no fixed strip, so strip() is empty although Mute does act on one.
  EXPECT_FALSE(T(target::Mute{kSelected}).strip());
  // Send holds two strip ids; strip() reports who (3), not the destination (7).
  EXPECT_EQ(T(target::Send{strip(3), StripId{7}}).strip(), StripId{3});
  for (const Target t : {T(target::Layer{layer_to::Prev{}, true}), T(target::ClearSolo{}),
                         T(target::Cue{CueAction::Play})}) {
    EXPECT_FALSE(t.strip());
    // A target without a who comes back from with_who unchanged.
    EXPECT_EQ(t.with_who(StripId{9}), t);
  }
  EXPECT_EQ(T(target::Plugin{kSelected, 1, 5, 77}).with_who(StripId{9}),
            (T(target::Plugin{strip(9), 1, 5, 77})));
  EXPECT_EQ(T(target::Stock{strip(2), param::GateHold{}}).with_who(StripId{9}),
            (T(target::Stock{strip(9), param::GateHold{}})));
  // Only who is replaced: 2 becomes 9, while the destination 7 stays.
  EXPECT_EQ(T(target::Send{strip(2), StripId{7}}).with_who(StripId{9}),
            (T(target::Send{strip(9), StripId{7}})));

  // Exactly thirteen targets act on a strip.
  int bound = 0;
  for (const Target& t : every_target()) {
    const bool b = t.strip_bound();
    bound += b;
    // Putting a fixed strip in first makes strip() depend on the kind of target alone. Without
    // with_who, samples that hold Selected would report no strip and look unbound.
    EXPECT_EQ(t.with_who(StripId{1}).strip().has_value(), b) << serde::to_debug(t);
  }
  EXPECT_EQ(bound, 13);
}

}  // namespace
}  // namespace proto
