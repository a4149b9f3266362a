// The link messages read and written as the other side expects them.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "src/shm/link.hpp"

namespace shm {
namespace {

// Builds a Chain line nested exactly `levels` deep, for more than 4 levels. nested(128) puts 124
// arrays under "x", inside the objects for the line, To, msg and Chain.
std::string nested(int levels) {
  // Four objects down to the chain's fields, then arrays under a key the reader skips.
  std::string open, close;
  for (int i = 0; i < levels - 4; ++i) {
    open += "[";
    close += "]";
  }
  return R"({"To":{"member":1,"msg":{"Chain":{"width":1,"inserts":[],"x":)" + open + close + "}}}}";
}

TEST(Link, WholeLineExamplesRoundTrip) {
  // Spelled just as the writer does, with its key order, explicit nulls and 120.0, because the
  // test compares text with text.
  const std::string lines[] = {
      R"({"To":{"member":4,"msg":"Capture"}})",
      R"({"From":{"member":4,"msg":{"Editors":[[0,"Floating"],[2,"Embedded"]]}}})",
      R"({"Pong":17})",
      R"({"To":{"member":4,"msg":{"Chain":{"width":2,"inserts":[null,{"TestDelay":480}],"states":[],"refeed":null,"glide_ms":null}}}})",
      R"({"From":{"member":18446744073709551615,"msg":{"Loaded":{"slot":3,"kind":{"TestDelay":5},"result":{"Ok":["CV Gain",480]}}}}})",
      R"({"From":{"member":1,"msg":{"Loaded":{"slot":0,"kind":{"TestDelay":5},"result":{"Err":"not a bundle"}}}}})",
      R"({"Log":"line\nfeed"})",
      R"({"Tempo":120.0})",
  };
  for (const auto& l : lines) {
    // The prefix picks the reader. A sample of another ToProcess message, such as Attach, would
    // need its own prefix here.
    if (l.starts_with(R"({"To")") || l.starts_with(R"({"Tempo")")) {
      auto m = read_to_process(l);
      ASSERT_TRUE(m) << l << ": " << m.error();
      EXPECT_EQ(serde::to_json(*m), l);
    } else {
      auto m = read_from_process(l);
      ASSERT_TRUE(m) << l << ": " << m.error();
      EXPECT_EQ(serde::to_json(*m), l);
    }
  }
}

TEST(Link, ReaderRulesAndDefaults) {
  using to_host::Chain;
  auto capture = read_to_process(R"({"To":{"member":4,"msg":{"Capture":null}}})");
  ASSERT_TRUE(capture);
  EXPECT_TRUE(std::holds_alternative<to_host::Capture>(std::get<to_process::To>(*capture).msg));

  // Keys in reverse order, and the three defaulted ones left out.
  auto chain = read_to_process(R"({"To":{"member":1,"msg":{"Chain":{"inserts":[],"width":1}}}})");
  ASSERT_TRUE(chain);
  const auto& c = std::get<Chain>(std::get<to_process::To>(*chain).msg);
  EXPECT_TRUE(c.states.empty());
  EXPECT_FALSE(c.refeed);
  EXPECT_FALSE(c.glide_ms);

  auto running = read_from_process(
      R"({"From":{"member":2,"msg":{"Running":{"epoch":3,"latency":64,"width":2}}}})");
  ASSERT_TRUE(running);
  const auto& r = std::get<from_host::Running>(std::get<from_process::From>(*running).msg);
  EXPECT_TRUE(r.after.empty());
  EXPECT_EQ(r.feed, 0);

  // An unknown key is skipped along with its value. An array may stand for the record, its
  // elements taken in field order, and a trailing carriage return changes nothing.
  auto detach = read_to_process(R"({"Detach":{"member":3,"spare":[1,2]}})");
  ASSERT_TRUE(detach);
  EXPECT_EQ(std::get<to_process::Detach>(*detach).member, 3u);
  EXPECT_EQ(read_to_process(R"({"Detach":[3]})"), detach);
  EXPECT_EQ(read_to_process("{\"Detach\":[3]}\r"), detach);

  auto tempo = read_to_process(R"({"Tempo":120})");
  ASSERT_TRUE(tempo);
  EXPECT_EQ(std::get<to_process::Tempo>(*tempo).bpm.value, 120.0f);
  // Infinity doesn't survive the trip: it is written as null, which the reader refuses.
  const ToProcess inf{to_process::Tempo{{std::numeric_limits<float>::infinity()}}};
  EXPECT_EQ(serde::to_json(inf), R"({"Tempo":null})");
  EXPECT_FALSE(read_to_process(serde::to_json(inf)));

  // The largest 64-bit value must arrive exactly; a double on the way would round it.
  auto big =
      read_to_process(R"({"Attach":{"member":18446744073709551615,"shm":"/cv-1-1","gather":2}})");
  ASSERT_TRUE(big);
  EXPECT_EQ(std::get<to_process::Attach>(*big).member, 18446744073709551615ull);
}

TEST(Link, LinesThatAreErrorsAsAWhole) {
  // One fault is enough to reject the line; no partly filled message comes back.
  const char* bad[] = {
      R"("Capture")",                                               // ToProcess has no unit variant
      R"({"Ping":1,"Pong":2})",                                     // two keys
      R"({"To":{"member":1,"msg":{"Chain":{"width":1}}}})",         // inserts missing
      R"({"To":{"member":1,"msg":{"CloseEditor":{"slot":256}}}})",  // u8 range
      R"({"To":{"member":1,"msg":{"CloseEditor":{"slot":-1}}}})",
      R"({"To":{"member":1,"msg":{"CloseEditor":{"slot":3.0}}}})",  // integers have no fraction
      R"({"To":{"member":1,"msg":{"Burn":"x"}}})",
      R"({"To":{"member":1,"msg":"Burn"}})",  // payload given as a string
      R"({"Tempo":null})",
      R"({"Detach":{"member":3,"member":4}})",  // a key given twice
      R"({"Detach":[]})",                       // array shorter than required
      R"({"Attach":{"member":18446744073709551616,"shm":"x","gather":1}})",
      R"({"Ping":1} x)",
      R"({"ping":1})",
      "",
  };
  for (const char* l : bad) EXPECT_FALSE(read_to_process(l)) << l;
  // Both fail on the shape of the pair: the first lacks its second element, the second isn't
  // wrapped in a list. The correct form is checked last, which shows that the rest of the line is
  // acceptable.
  const char* bad_from[] = {
      R"({"From":{"member":1,"msg":{"Editors":[[0]]}}})",
      R"({"From":{"member":1,"msg":{"Editors":[0,"Floating"]}}})",
  };
  for (const char* l : bad_from) EXPECT_FALSE(read_from_process(l)) << l;
  EXPECT_TRUE(read_from_process(R"({"From":{"member":1,"msg":{"Editors":[[0,"Floating"]]}}})"));
}

// Tests both sides of the limit. The arrays sit under an unknown key, so depth counts even in
// skipped content.
TEST(Link, NestingStopsAt128Levels) {
  EXPECT_TRUE(read_to_process(nested(128))) << read_to_process(nested(128)).error();
  EXPECT_FALSE(read_to_process(nested(129)));
}

TEST(Link, WriterEscapesAndKeepsEveryKey) {
  // Zero and the empty optional are still written, as 0 and null, in the order of the field list.
  const FromProcess m{from_process::From{
      7, FromHost{from_host::Glided{1, proto::InsertKind{proto::insert::TestDelay{2}}, 0,
                                    std::nullopt}}}};
  EXPECT_EQ(
      serde::to_json(m),
      R"({"From":{"member":7,"msg":{"Glided":{"slot":1,"kind":{"TestDelay":2},"moved":0,"why":null}}}})");
  const FromProcess log{from_process::Log{std::string("a\"b\\\x01\n")}};
  EXPECT_EQ(serde::to_json(log), R"({"Log":"a\"b\\\u0001\n"})");
}

}  // namespace
}  // namespace shm
