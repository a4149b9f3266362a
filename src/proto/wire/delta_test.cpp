/*
 * Pins down the JSON form of deltas from four sides: what is written survives a read, the written
 * text matches fixed strings, looser input forms read to the same canonical text, and malformed
 * input fails with an exact message. Deltas have no equality, so the checks compare serialized
 * text, or the shared pointers where sharing is the point. The case tables feed small loops that
 * print the offending JSON when a case fails.
 */
#include "src/proto/wire/delta.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/mp11/algorithm.hpp>

#include "src/proto/records/sessions/state.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;

// The reader's text without the position it adds.
std::string what(const std::string& error) {
  return error.substr(0, error.rfind(" at line "));
}

StripId sid(std::uint32_t v) {
  return StripId{v};
}

// Deltas are never compared; one that reads back writes the same text again.
void expect_round_trip(const Delta& d) {
  const std::string json = serde::to_json(d);
  auto back = serde::from_json<Delta>(json);
  // Ends only this helper, not the calling test, so the later deltas are still tried. It also
  // keeps the lines below from dereferencing a failed read.
  ASSERT_TRUE(back) << json << ": " << back.error();
  EXPECT_EQ(delta_name(*back), delta_name(d));
  // Equal text shows that reading lost nothing the writer puts out, not that the text is the
  // protocol's; the fixed strings in WritesTheProtocolsShapes cover that.
  EXPECT_EQ(serde::to_json(*back), json);
}

// Builds the list the unknown-variant error ends with, "`InputSlot`, `Controls`, ...", from a
// default delta of each index, so a new variant needs no edit in the expected messages.
std::string all_names() {
  std::string names;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kDeltaCount>>([&](auto I) {
    if (!names.empty()) names += ", ";
    names += "`" + std::string(delta_name(Delta{std::in_place_index<I>})) + "`";
  });
  return names;
}

TEST(Delta, EveryVariantRoundTrips) {
  // Default payloads: lists are empty, optionals absent, and the pointers in Loaded and Benchmark
  // null, yet each must read back. This uses the in-place constructor.
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kDeltaCount>>(
      [](auto I) { expect_round_trip(Delta{std::in_place_index<I>}); });

  MixerState state;
  state.tempo_bpm = 120.0f;
  state.strips.push_back(Strip{});
  state.strips.back().id = sid(12);
  const auto shared_state = std::make_shared<const MixerState>(state);
  ParamList params;
  params.strip = sid(12);
  params.slot = 1;
  Benchmark bench;
  bench.error = "no device";
  LinkWant want;
  want.link = 2;
  want.leeway = 96;
  want.late = std::pair{std::vector<StripId>{sid(12)}, Late{late::Ms{2.5f}}};
  MenuItem item;
  item.index = 2;
  item.title = "Bypass";
  item.submenu = std::vector<MenuItem>{MenuItem{}};
  // Fills what the defaults leave empty: nested batches, present and absent optionals, a menu with
  // a submenu. The elements convert implicitly from their alternatives, so they also exercise both
  // build parts: Slot is index 12, in the part below 46, and Offer is index 46, the first of the
  // other part.
  const Delta rich[] = {
      delta::Batch{{delta::LayerAdded{}, delta::Tempo{120.5f},
                    delta::Batch{{delta::Stopping{}, delta::StripRemoved{sid(7)}}}}},
      delta::Slot{2, 5, sid(7)},
      delta::Loaded{shared_state},
      delta::SessionPeek{"Tour/Friday", shared_state, std::nullopt},
      delta::SessionPeek{"Tour/Friday", std::nullopt, "made by a newer build"},
      delta::Matched{sid(3), match_target::Slot{1}, match_outcome::Err{"too quiet"}},
      delta::Offer{"Raise the budget", {{0, 5.0f}, {2, 7.5f}}, want},
      delta::Params{sid(12), 1, std::make_shared<const ParamList>(params)},
      delta::Params{sid(12), 1, std::nullopt},
      delta::ParamValues{sid(12), 1, {{4, 0.5, "-3 dB"}}},
      delta::Benchmark{std::make_shared<const Benchmark>(bench)},
      delta::Menu{sid(12), 1, 7, {10.5f, 20.0f}, {item}},
      delta::Markers{"2024/show", {{48000, "Intro"}}},
      delta::Peaks{"2024/show", 12.5f, {0, 128, 255}},
      delta::DeviceBlocks{{{"dev-1", device_block::Frames{64}}, {"dev-2", device_block::Own{}}}},
      delta::Health{{{sid(12), health::Running{}}}},
      delta::DiskFree{1u << 30},
      delta::Scene{SceneScope{}},
  };
  for (const auto& d : rich) expect_round_trip(d);
}

TEST(Delta, CopiesShareTheLargePayloads) {
  const Delta loaded = delta::Loaded{std::make_shared<const MixerState>()};
  // Must stay a real copy; a reference would make the comparison below hold trivially.
  const Delta copy = loaded;  // NOLINT(performance-unnecessary-copy-initialization)
  // Compares the addresses the two pointers hold, not the states, so a deep copy would fail even
  // with equal contents.
  EXPECT_EQ(std::get<delta::Loaded>(copy).state, std::get<delta::Loaded>(loaded).state);
}

TEST(Delta, WritesTheProtocolsShapes) {
  struct Case {
    Delta delta;
    std::string json;
  };
  // One or more cases per shape: a unit is a bare string, a newtype wraps its value, a tuple is an
  // array, a record an object in declared field order. An absent optional is written as null, not
  // left out, and a whole float keeps its ".0". The Limiter and Loaded cases take the payload's
  // text from the serializer, so they check only the wrapping.
  const Case cases[] = {
      {delta::LayerAdded{}, R"("LayerAdded")"},
      {delta::StripRemoved{sid(7)}, R"({"StripRemoved":7})"},
      {delta::Slot{2, 5, std::nullopt}, R"({"Slot":{"layer":2,"slot":5,"strip":null}})"},
      {delta::Limiter{0, Limiter{}}, R"({"Limiter":[0,)" + serde::to_json(Limiter{}) + "]}"},
      {delta::Batch{}, R"({"Batch":[]})"},
      {delta::Batch{{delta::LayerAdded{}, delta::Tempo{120.5f}}},
       R"({"Batch":["LayerAdded",{"Tempo":120.5}]})"},
      {delta::Matched{sid(3), match_target::Stage{Stage::Comp}, match_outcome::Ok{1.5f}},
       R"({"Matched":{"strip":3,"target":{"Stage":"Comp"},"gain_db":{"Ok":1.5}}})"},
      {delta::Matched{sid(3), match_target::Slot{0}, match_outcome::Err{"no signal"}},
       R"({"Matched":{"strip":3,"target":{"Slot":0},"gain_db":{"Err":"no signal"}}})"},
      {delta::Offer{"t", {{1, 2.5f}}, std::nullopt},
       R"({"Offer":{"text":"t","raise":[[1,2.5]],"then":null}})"},
      {delta::Peaks{"a", 1.0f, {0, 255}},
       R"({"Peaks":{"take":"a","seconds":1.0,"points":[0,255]}})"},
      {delta::Loaded{std::make_shared<const MixerState>()},
       R"({"Loaded":)" + serde::to_json(MixerState{}) + "}"},
      {delta::SessionPeek{"P", std::nullopt, std::nullopt},
       R"({"SessionPeek":{"path":"P","peek":null,"error":null}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serde::to_json(c.delta), c.json);
}

TEST(Delta, ReadsEveryFormOfAPayload) {
  struct Case {
    std::string json;
    // The canonical text the accepted input must turn into when written again.
    std::string written;
  };
  // Fields may come in any order or as an array by position, unknown fields are skipped with all
  // they nest, and a missing optional reads as absent. Offer may also drop `then` from the end of
  // its array, as the header gives that field a default. An integer is accepted for a float: [1,2]
  // is written back as [1,2.0].
  const Case cases[] = {
      {R"({"LayerAdded":null})", R"("LayerAdded")"},
      {R"( "Stopping" )", R"("Stopping")"},
      {R"({"Slot":{"layer":2,"slot":5}})", R"({"Slot":{"layer":2,"slot":5,"strip":null}})"},
      {R"({"Slot":{"strip":7,"future":{"x":[1,{}]},"slot":5,"layer":2}})",
       R"({"Slot":{"layer":2,"slot":5,"strip":7}})"},
      {R"({"Slot":[2,5,null]})", R"({"Slot":{"layer":2,"slot":5,"strip":null}})"},
      {R"({"Offer":["t",[]]})", R"({"Offer":{"text":"t","raise":[],"then":null}})"},
      {R"({"Offer":{"text":"t","raise":[[1,2]]}})",
       R"({"Offer":{"text":"t","raise":[[1,2.0]],"then":null}})"},
      {R"({"Batch":[{"Batch":[{"Batch":[]}]},"LayerAdded"]})",
       R"({"Batch":[{"Batch":[{"Batch":[]}]},"LayerAdded"]})"},
      {R"({"SessionPeek":{"path":"P"}})",
       R"({"SessionPeek":{"path":"P","peek":null,"error":null}})"},
  };
  for (const auto& c : cases) {
    auto d = serde::from_json<Delta>(c.json);
    // Ends the whole test at the first case that does not read, unlike the mismatch check below,
    // which lets the loop go on.
    ASSERT_TRUE(d) << c.json << ": " << d.error();
    EXPECT_EQ(serde::to_json(*d), c.written) << c.json;
  }
}

TEST(Delta, RefusesWholeDeltasThatDoNotRead) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Marks the limits of the leniency above: names are case-sensitive, a repeated field is an
  // error, and an object holds exactly one variant. Slot's array needs its third element even when
  // null, since only Offer's `then` may be dropped. A number past its type is refused, not
  // wrapped: 256 does not fit a u8, whose largest value is 255.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"7", "expected value"},
      {R"("StripRemoved")", "invalid type: unit variant, expected newtype variant"},
      {R"("Slot")", "invalid type: unit variant, expected struct variant"},
      {R"("Limiter")", "invalid type: unit variant, expected tuple variant"},
      {R"({"stripremoved":7})", "unknown variant `stripremoved`, expected one of " + all_names()},
      {R"({"LayerAdded":1})", "invalid type: integer `1`, expected unit"},
      {R"({"LayerAdded":{}})", "invalid type: map, expected unit"},
      {R"({"Slot":{"layer":2}})", "missing field `slot`"},
      {R"({"Slot":{"layer":2,"layer":3,"slot":1}})", "duplicate field `layer`"},
      {R"({"Slot":[2,5]})",
       "invalid length 2, expected struct variant Delta::Slot with 3 elements"},
      {R"({"Slot":[2,5,null,1]})", "trailing characters"},
      {R"({"Slot":5})", "invalid type: integer `5`, expected struct variant Delta::Slot"},
      {R"({"Slot":{"layer":2,"slot":5},"Tempo":1})", "expected value"},
      {R"({"Offer":["t"]})",
       "invalid length 1, expected struct variant Delta::Offer with 3 elements"},
      {R"({"Limiter":[0]})",
       "invalid length 1, expected tuple variant Delta::Limiter with 2 elements"},
      {R"({"Limiter":{"n":0}})", "invalid type: map, expected tuple variant Delta::Limiter"},
      {R"({"Limiter":[256,{}]})", "invalid value: integer `256`, expected u8"},
      // One bad element refuses the whole batch, the good ones before it included.
      {R"({"Batch":["LayerAdded",{"Tempo":1},{"Nope":1}]})",
       "unknown variant `Nope`, expected one of " + all_names()},
      {R"({"Batch":["LayerAdded",{"Tempo":1},{"Tempo":null}]})",
       "invalid type: null, expected f32"},
      {R"({"Batch":{"a":"LayerAdded"}})", "invalid type: map, expected a sequence"},
      {R"({"Peaks":{"take":"a","seconds":null,"points":[]}})", "invalid type: null, expected f32"},
      {R"({"Peaks":{"take":"a","seconds":1,"points":"abc"}})",
       R"(invalid type: string "abc", expected a sequence)"},
      {R"({"Peaks":{"take":"a","seconds":1,"points":[256]}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"Matched":{"strip":1,"target":{"Slot":0},"gain_db":1.5}})", "expected value"},
      {R"({"Matched":{"strip":1,"target":{"Slot":0},"gain_db":{"ok":1.5}}})",
       "unknown variant `ok`, expected one of `Ok`, `Err`"},
  };
  for (const auto& c : cases) {
    auto d = serde::from_json<Delta>(c.json);
    // The error may be taken only from a failed read, so a case that reads by mistake stops here.
    ASSERT_FALSE(d) << c.json;
    EXPECT_EQ(what(d.error()), c.error) << c.json;
  }
}

}  // namespace
}  // namespace proto
