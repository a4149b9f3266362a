/*
 * Compares two text builders with complete expected results, so a change of wording, order or
 * spacing shows up here. routes_text is run against a small console of channels and two
 * connections, processing against a single strip whose stages are switched on step by step.
 */
#include "src/ui/app/texts/template_texts.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"

namespace ui::templates {
namespace {

namespace rt = proto::routing_testing;
using proto::ConnId;
using proto::StripId;

// Closes each text that lists something; with nothing to list, the tests expect no text at all
// instead of this remark alone.
constexpr const char* kRemark =
    "No output is removed. An output removed by hand comes back, even if the channel now "
    "reaches there through a group.";

// Strip 1 "Vox" feeds; strips 10… are destinations; 20 takes pre-fader sends.
proto::MixerState console() {
  proto::MixerState s;
  s.strips.push_back(rt::channel(1, "Vox"));
  // Made without a name, these appear in the expected texts as "S" and their id, such as S10.
  for (std::uint32_t i = 10; i < 19; ++i) s.strips.push_back(rt::channel(i));
  auto pre = rt::channel(20, "Verb");
  pre.takes = proto::SendKind::Pre;
  s.strips.push_back(pre);
  // Connection 7 ends at strip 11, while 8 ends at a device port and so has no destination strip
  // to name.
  s.connections.push_back(rt::route(7, 10, 11));
  s.connections.push_back(rt::to_port(8, 10, rt::port("dev", 0)));
  return s;
}

TEST(RoutesText, SectionsLinesAndEndings) {
  const auto s = console();
  // Nine destinations, 10 to 18, are one more than the line spells out: eight names, then "and 1
  // more". With the last argument false the source "Vox" isn't written.
  std::vector<std::pair<StripId, StripId>> nine;
  for (std::uint32_t i = 10; i < 19; ++i) nine.emplace_back(StripId{1}, StripId{i});
  EXPECT_EQ(app::texts::routes_text(s, nine, {}, false),
            std::string("New direct outputs, playing at unity at once:\n"
                        "S10, S11, S12, S13, S14, S15, S16, S17 and 1 more\n\n") +
                kRemark);

  // Sections in their order whatever the pairs' order; a gone strip is "?"; a move whose
  // connection is gone or ends at a port is left out.
  const std::vector<std::pair<StripId, StripId>> adds{{StripId{1}, StripId{99}},
                                                      {StripId{1}, StripId{20}}};
  // Of these three only 7 leaves a line, since 8 ends at a port and 55 doesn't exist.
  const std::vector<std::pair<ConnId, StripId>> moves{
      {ConnId{7}, StripId{1}}, {ConnId{8}, StripId{1}}, {ConnId{55}, StripId{1}}};
  // The pair to 99 is given first, yet the section for strip 20 leads because it takes pre-fader
  // sends. The missing strip 99 is listed with the ones at unity.
  EXPECT_EQ(app::texts::routes_text(s, adds, moves, true),
            std::string("New direct outputs, starting at \u2212\u221e:\nVox \u2192 Verb\n\n"
                        "New direct outputs, playing at unity at once:\nVox \u2192 ?\n\n"
                        "Existing outputs moved onto a shared send strip, keeping their levels:\n"
                        "Vox \u2192 S11\n\n") +
                kRemark);
  EXPECT_EQ(app::texts::routes_text(s, {}, moves, false),
            std::string("Existing outputs moved onto a shared send strip, keeping their levels:\n"
                        "S11\n\n") +
                kRemark);

  EXPECT_EQ(app::texts::routes_text(s, {}, {}, true), std::nullopt);
  // The moves aren't empty here, but each one drops out, which has to count as nothing to say.
  EXPECT_EQ(
      app::texts::routes_text(s, {}, {{ConnId{8}, StripId{1}}, {ConnId{55}, StripId{1}}}, true),
      std::nullopt);
}

TEST(Processing, StagesInTheStripsOrder) {
  auto strip = rt::channel(1);
  EXPECT_TRUE(app::texts::processing(strip).empty());
  strip.section.eq.on = true;
  strip.section.sat.on = true;
  // Without a name the label comes from the file name, "/p/Alpha.vst3" giving "Alpha"; a name wins
  // over the path, so B.vst3 reads "Beta". The empty slot between them adds nothing.
  strip.inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/p/Alpha.vst3"}}, std::nullopt,
                   proto::InsertKind{proto::insert::Vst3{.path = "/p/B.vst3", .name = "Beta"}}};
  using strip_dsp::params::Stage;
  // Saturation stands before EQ to show that the strip's order decides. The fader is in the order
  // too but is never listed, and stages that are off are skipped.
  strip.order = {Stage::Inserts, Stage::Sat,  Stage::Fader,  Stage::Gate,
                 Stage::Eq,      Stage::Comp, Stage::DeEsser};
  EXPECT_EQ(app::texts::processing(strip),
            (std::vector<std::string>{"Alpha", "Beta", "Saturation", "EQ"}));
  // EQ and saturation are still on from above, so all five stages appear; with no inserts left,
  // the Inserts stage adds no entry.
  strip.section.gate.on = strip.section.comp.on = strip.section.deess.on = true;
  strip.inserts.clear();
  EXPECT_EQ(app::texts::processing(strip),
            (std::vector<std::string>{"Saturation", "Gate", "EQ", "Compressor", "De-esser"}));
}

}  // namespace
}  // namespace ui::templates
