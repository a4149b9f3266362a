/*
 * Pins the JSON form of a ping from both sides: the exact bytes written, the datagrams accepted
 * and the error text for those refused. The last two walk tables, printing the datagram on failure
 * to identify its row.
 */
#include "discovery/ping.hpp"

#include <gtest/gtest.h>

#include <string>

#include "src/proto/wire/hello.hpp"

namespace discovery {
namespace {

// The reader's text without the position it adds.
std::string what(const std::string& error) {
  // Cuts at the last match, so the same words inside a quoted input survive; without a match, npos
  // keeps the whole text.
  return error.substr(0, error.rfind(" at line "));
}

TEST(Ping, CarriesTheProtocolNumber) {
  // kVersion is a literal of its own, so changing only one of the two protocol numbers fails here.
  EXPECT_EQ(kVersion, proto::kProtocolText);
  // The version comes from the member's default; the exact string also fixes field order and the
  // absence of spaces.
  EXPECT_EQ(write_ping(Ping{.name = "Stage left", .port = 27421}),
            R"({"name":"Stage left","port":27421,"version":"223"})");
}

TEST(Ping, ReadsDatagrams) {
  const Ping a{.name = "A", .port = 27421, .version = "223"};
  struct Case {
    std::string bytes;
    Ping ping;
  };
  // Object fields may come in any order and an unknown one is skipped, but the array form goes by
  // declaration order.
  const Case cases[] = {
      {R"({"name":"A","port":27421,"version":"223"})", a},
      {R"({"port":27421,"version":"223","name":"A"})", a},
      {R"({"name":"A","port":27421,"version":"223","extra":[1,2]})", a},
      {R"(["A",27421,"223"])", a},
      {" \t{\"name\":\"A\",\"port\":27421,\"version\":\"223\"}\n", a},
      // The version is carried, not judged.
      {R"({"name":"B","port":1,"version":"224"})", {"B", 1, "224"}},
      {R"({"name":"\u00e9t\u00e9","port":0,"version":""})", {"été", 0, ""}},
  };
  for (const auto& c : cases) {
    auto p = read_ping(c.bytes);
    ASSERT_TRUE(p) << c.bytes << ": " << p.error();
    EXPECT_EQ(*p, c.ping) << c.bytes;
  }
  const std::string long_name(100, 'x');
  auto p = read_ping(write_ping(Ping{.name = long_name, .port = 27421}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, long_name);  // kept whole; the listener cuts what it shows
}

TEST(Ping, RefusesWhatIsNotAPing) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // 70000 is just past the u16 limit of 65535. A fourth array element is reported as trailing
  // characters, whereas a missing third is a length error.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {R"("A")", R"(invalid type: string "A", expected struct Ping)"},
      {"27421", "invalid type: integer `27421`, expected struct Ping"},
      {R"({"name":"A","version":"223"})", "missing field `port`"},
      {R"({"name":"A","port":1,"port":2,"version":"223"})", "duplicate field `port`"},
      {R"(["A",27421])", "invalid length 2, expected struct Ping with 3 elements"},
      {R"(["A",27421,"223",0])", "trailing characters"},
      {R"({"name":"A","port":70000,"version":"223"})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"name":"A","port":-1,"version":"223"})", "invalid value: integer `-1`, expected u16"},
      {R"({"name":"A","port":"27421","version":"223"})",
       R"(invalid type: string "27421", expected u16)"},
      {R"({"name":"A","port":27421,"version":223})",
       "invalid type: integer `223`, expected a string"},
      {R"({"name":"A","port":27421,"version":"223"}x)", "trailing characters"},
      {"{\"name\":\"\xff\",\"port\":1,\"version\":\"223\"}", "invalid unicode code point"},
  };
  for (const auto& c : cases) {
    auto p = read_ping(c.bytes);
    // Stops the test here on success, since error() below needs a failed result.
    ASSERT_FALSE(p) << c.bytes;
    EXPECT_EQ(what(p.error()), c.error) << c.bytes;
  }
}

}  // namespace
}  // namespace discovery
