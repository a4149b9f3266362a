/*
 * Pins down how routes are written and read, when two of them compare equal, and what gain they
 * give. The helper route fills in the id and the two ends and leaves the rest at their defaults;
 * routes builds the shared list from it. The example and equality tests take the second entry of
 * that list by index, so its order matters to them as well as to the golden files.
 */
#include "src/proto/records/routing/connection.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;
using test::json_error;
using test::text_error;

// Leaves slot, on, pan and width untouched; callers change them afterwards, as routes does through
// list.back().
Connection route(std::uint32_t id, Source from, Dest to) {
  Connection c;
  c.id = ConnId{id};
  c.from = std::move(from);
  c.to = std::move(to);
  return c;
}

// Every kind of source and destination, and every optional part set and unset.
std::vector<Connection> routes() {
  std::vector<Connection> list;
  list.push_back(
      route(1, source::Hw{{"BuiltInMicrophoneDevice", 0, Width::Stereo}}, dest::Strip{StripId{3}}));
  list.back().slot = InputSlot::Primary;
  list.push_back(route(12, source::Strip{StripId{3}, send::Post{-10.0f}}, dest::Strip{StripId{5}}));
  list.back().pan = -0.5f;
  // Sets what the other entries leave at their defaults, on and width, together with a Pre send
  // taken after a stage.
  list.push_back(route(
      13, source::Strip{StripId{3}, send::Pre{tap::AfterStage{Stage::Comp}, -90.0f, true, true}},
      dest::Hw{{"aoip:2", 6, Width::Mono}}));
  list.back().on = false;
  list.back().width = 0.25f;
  list.push_back(route(14, source::Strip{StripId{5}, send::Group{}}, dest::Hw{{"link:1", 0}}));
  list.push_back(route(15, source::Solo{0}, dest::Strip{StripId{7}}));
  list.back().slot = InputSlot::Secondary;
  // The largest 32-bit id, to show that it survives writing and reading.
  list.push_back(route(4294967295u, source::Osc{1}, dest::Strip{StripId{0}}));
  return list;
}

TEST(Connection, GoldenList) {
  const auto list = routes();
  const std::string json = serde::to_json(list) + "\n";
  const std::string text = *serde::to_text(list) + "\n";
  EXPECT_EQ(json, test::golden("strip/connections.json", json));
  EXPECT_EQ(text, test::golden("strip/connections.txt", text));
  // The stored text is read back as well, so the reader is tested against the golden form and not
  // only against the writer's latest output.
  EXPECT_EQ(test::json<std::vector<Connection>>(test::golden("strip/connections.json", json)),
            list);
  EXPECT_EQ(test::text<std::vector<Connection>>(test::golden("strip/connections.txt", text)), list);
  test::expect_round_trip(list);
}

TEST(Connection, TheExampleRoute) {
  const Connection c = routes()[1];
  EXPECT_EQ(serde::to_json(c),
            R"({"id":12,"from":{"Strip":{"id":3,"send":{"Post":{"level_db":-10.0}}}},)"
            R"("to":{"Strip":5},"slot":null,"on":true,"pan":-0.5,"width":1.0})");
  // The text form writes ids as bare numbers and an empty slot as None. The debug form below keeps
  // the type names, as in ConnId(12).
  EXPECT_EQ(*serde::to_text(c, serde::Layout::Compact),
            "(id:12,from:Strip(id:3,send:Post(level_db:-10.0)),to:Strip(5),slot:None,on:true,"
            "pan:-0.5,width:1.0)");
  EXPECT_EQ(serde::to_debug(c.id), "ConnId(12)");
  EXPECT_EQ(serde::to_debug(c.to), "Strip(StripId(5))");
  // The reader also takes the struct name, spaces and missing defaults: slot, on and width are
  // left out here and the result still equals c.
  EXPECT_EQ(test::text<Connection>(
                "Connection(id: 12, from: Strip(id: 3, send: Post(level_db: -10.0)), to: Strip(5),"
                " pan: -0.5)"),
            c);
}

TEST(Connection, MissingFieldsAndDefaults) {
  const Connection minimal = route(7, source::Solo{0}, dest::Strip{StripId{2}});
  // Three spellings of one route: by name in another order with an unknown field, by position with
  // the last four fields left out, and by position with an explicit null slot.
  for (const char* json : {R"({"to":{"Strip":2},"id":7,"from":{"Solo":0},"note":[1,{}]})",
                           R"([7,{"Solo":0},{"Strip":2}])", R"([7,{"Solo":0},{"Strip":2},null])"}) {
    auto c = serde::from_json<Connection>(json);
    ASSERT_TRUE(c) << json << ": " << c.error();
    EXPECT_EQ(*c, minimal) << json;
  }
  EXPECT_EQ(test::text<Connection>("(id: 7, from: Solo(0), to: Strip(2))"), minimal);
  EXPECT_FALSE(minimal.slot);
  EXPECT_TRUE(minimal.on);
  EXPECT_EQ(minimal.width, 1.0f);

  EXPECT_HAS(json_error<Connection>(R"({"id":7,"from":{"Solo":0}})"), "missing field `to`");
  EXPECT_HAS(json_error<Connection>(R"({"to":{"Strip":2}})"), "missing field `id`");
  EXPECT_HAS(text_error<Connection>("(from: Solo(0), to: Strip(2))"), "missing field `id`");
  EXPECT_HAS(
      json_error<Connection>(R"({"id":7,"from":{"Solo":0},"to":{"Strip":2},"pan":0,"pan":1})"),
      "duplicate field `pan`");
  // By position the first three elements are required, as they have no default, though the message
  // counts all seven fields.
  EXPECT_HAS(json_error<Connection>(R"([7,{"Solo":0}])"),
             "invalid length 2, expected struct Connection with 7 elements");
  // Eight elements for seven fields: the last one is refused as trailing, not ignored.
  EXPECT_HAS(json_error<Connection>(R"([7,{"Solo":0},{"Strip":2},null,true,0,1,8])"), "trailing");
  EXPECT_HAS(json_error<Connection>(R"("route")"), "expected struct Connection");
}

TEST(Connection, Ends) {
  const Source grouped = source::Strip{StripId{4}, send::Group{}};
  EXPECT_EQ(test::json<Source>(R"({"Strip":{"send":"Group","id":4}})"), grouped);
  // A strip source can also be given by position, id first and then send.
  EXPECT_EQ(test::json<Source>(R"({"Strip":[4,"Group"]})"), grouped);
  EXPECT_HAS(json_error<Source>(R"({"Strip":{"id":4}})"), "missing field `send`");
  EXPECT_HAS(json_error<Source>(R"({"Strip":4})"), "expected struct variant Source::Strip");
  EXPECT_HAS(json_error<Source>(R"({"Strip":[4]})"),
             "expected struct variant Source::Strip with 2 elements");
  EXPECT_EQ(test::json<Dest>(R"({"Strip":4})"), Dest{dest::Strip{StripId{4}}});
  EXPECT_HAS(json_error<Source>(R"("Solo")"), "invalid type: unit variant");
  // The bus is held in one byte, so 255 is the highest number that can be read.
  EXPECT_HAS(json_error<Source>(R"({"Solo":256})"), "invalid value: integer `256`");
  EXPECT_HAS(json_error<Source>(R"({"Bus":1})"),
             "unknown variant `Bus`, expected one of `Hw`, `Strip`, `Solo`, `Osc`");
  // Solo is a source but not a destination, and the message names the two kinds that are.
  EXPECT_HAS(json_error<Dest>(R"({"Solo":1})"), "expected one of `Hw`, `Strip`");
}

TEST(Connection, Equality) {
  Connection a = routes()[1];
  Connection b = a;
  // Floats are compared exactly, with no tolerance, so a width of 0.999 makes a different route.
  b.width = 0.999f;
  EXPECT_NE(a, b);
  b = a;
  b.pan = 0.0f;
  // Zero and negative zero compare equal as floats, so the sign alone does not tell two routes
  // apart.
  a.pan = -0.0f;
  EXPECT_EQ(a, b);
}

// Covers each way through gain. The level of -90 dB gives exactly 0, while -89.9 dB still goes
// through the formula and gives about 0.000032.
TEST(Connection, Gain) {
  auto from = [](Source src, bool on = true) {
    Connection c = route(1, std::move(src), dest::Strip{StripId{2}});
    c.on = on;
    return c.gain();
  };
  const auto post = [](float db) { return source::Strip{StripId{1}, send::Post{db}}; };
  EXPECT_EQ(from(post(-90.0f)), 0.0f);
  EXPECT_FLOAT_EQ(from(post(-89.9f)), std::pow(10.0f, -89.9f / 20.0f));
  EXPECT_FLOAT_EQ(from(post(-6.0f)), 0.5011872f);
  // 0 dB on a Pre send gives 1 through the level, whereas the Group, Solo and Osc kinds have no
  // level to convert.
  EXPECT_FLOAT_EQ(from(source::Strip{StripId{1}, send::Pre{tap::Input{}, 0.0f, false, false}}),
                  1.0f);
  EXPECT_EQ(from(source::Strip{StripId{1}, send::Group{}}), 1.0f);
  EXPECT_EQ(from(source::Solo{0}), 1.0f);
  EXPECT_EQ(from(source::Osc{0}, false), 0.0f);
}

TEST(Connection, PairsOnTheWire) {
  // The same id twice is kept: the levels are a list of pairs, not a map, so both order and
  // duplicates survive the round trip.
  const SendLevels levels{{ConnId{3}, -6.5f}, {ConnId{3}, 0.0f}};
  EXPECT_EQ(serde::to_json(levels), "[[3,-6.5],[3,0.0]]");
  test::expect_round_trip(levels);
  EXPECT_HAS(json_error<SendLevels>(R"([{"3":1}])"), "a tuple of size 2");
  const ConnMeters meters{{ConnId{9}, {-20.0f, -18.5f}}};
  EXPECT_EQ(serde::to_json(meters), "[[9,[-20.0,-18.5]]]");
  // Each route needs both meter values; a single one is refused, not filled up with zero.
  EXPECT_HAS(json_error<ConnMeters>("[[9,[1.0]]]"), "an array of length 2");
}

}  // namespace
}  // namespace proto
