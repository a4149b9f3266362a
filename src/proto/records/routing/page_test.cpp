/*
 * Checks the JSON forms and round trips of the pages and screens a control can open, and of
 * MatchTarget from the strip records, whose Slot and Stage are written the same way. Each test
 * sets accepted values beside refused ones.
 */
#include "src/proto/records/routing/page.hpp"

#include <gtest/gtest.h>

#include "src/proto/records/strip/match_target.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;
using test::json_error;

TEST(Page, Forms) {
  // Holds one value per alternative, so a page added to the variant needs an entry here; 255 is
  // the largest slot that fits in 8 bits.
  for (const Page p : {Page{page::Input{}}, Page{page::Stage{Stage::Sat}}, Page{page::Slot{255}},
                       Page{page::Outputs{}}, Page{page::Strip{}}, Page{page::Automix{}}})
    test::expect_round_trip(p);
  EXPECT_EQ(serde::to_json(Page{page::Stage{Stage::Comp}}), R"({"Stage":"Comp"})");
  EXPECT_EQ(serde::to_json(Page{page::Slot{2}}), R"({"Slot":2})");
  EXPECT_EQ(serde::to_json(Page{page::Outputs{}}), R"("Outputs")");
  EXPECT_EQ(test::json<Page>(R"({"Stage":"Gate"})"), Page{page::Stage{Stage::Gate}});
  // Stage carries data, so the bare name that is enough for Outputs is refused.
  EXPECT_HAS(json_error<Page>(R"("Stage")"), "invalid type: unit variant");
  // One past the 8-bit range is an error, not a wrap to slot 0.
  EXPECT_HAS(json_error<Page>(R"({"Slot":256})"), "invalid value: integer `256`");
  EXPECT_HAS(json_error<Page>(R"({"Slot":"2"})"), "invalid type");
  EXPECT_HAS(json_error<Page>(R"("Home")"), "unknown variant `Home`");
}

TEST(Screen, Forms) {
  for (const Screen s : {Screen::Home, Screen::Layout, Screen::Automix, Screen::Sessions,
                         Screen::Recorder, Screen::Settings})
    test::expect_round_trip(s);
  EXPECT_EQ(test::json<Screen>(R"({"Home":null})"), Screen::Home);
  // Variant names are matched with case.
  EXPECT_HAS(json_error<Screen>(R"("home")"), "unknown variant `home`");
}

TEST(MatchTarget, Forms) {
  EXPECT_EQ(serde::to_json(MatchTarget{match_target::Slot{0}}), R"({"Slot":0})");
  EXPECT_EQ(serde::to_json(MatchTarget{match_target::Stage{Stage::Eq}}), R"({"Stage":"Eq"})");
  test::expect_round_trip(MatchTarget{match_target::Stage{Stage::Eq}});
  EXPECT_HAS(json_error<MatchTarget>(R"("Stage")"), "invalid type: unit variant");
  EXPECT_HAS(json_error<MatchTarget>(R"({"Slot":"2"})"), "invalid type");
  EXPECT_HAS(json_error<MatchTarget>(R"({"Slot":256})"), "invalid value: integer `256`");
  EXPECT_HAS(json_error<MatchTarget>(R"({"Insert":1})"), "expected one of `Slot`, `Stage`");
}

}  // namespace
}  // namespace proto
