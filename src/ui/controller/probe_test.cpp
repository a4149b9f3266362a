// The probe's command language as tables: the messages of each command, the errors in the
// order the checks run, and the fader positions of a glide.

#include "src/ui/controller/probe.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

namespace ui::controller::probe {
namespace {

using B = std::vector<std::uint8_t>;

// Splits on whitespace and knows no quotes, so a table row can't hold an argument with a space in
// it.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

TEST(ProbeMessages, Table) {
  struct Row {
    std::string line;
    std::vector<B> want;
  };
  std::vector<B> faders, mutes, meters14;
  // The "all" rows expect one message per strip in rising order. 20000 is past the 14-bit range,
  // so each fader gets 16383, sent as 7F 7F.
  for (std::uint8_t s = 0; s < 8; ++s) {
    faders.push_back({static_cast<std::uint8_t>(0xE0 + s), 0x7F, 0x7F});
    mutes.push_back({0x90, static_cast<std::uint8_t>(0x10 + s), 0x01});
  }
  // A position goes out low seven bits first: 300 is 2 * 128 + 44, so 2C 02. A ring value is held
  // at 11, so 15 spread centre is 0x40 | 0x30 | 0x0B = 0x7B. A meter byte has the strip index in
  // the high nibble and a level of at most 12 in the low one: 200 on strip 3 is 0x2C. hello
  // addresses both devices, whatever the argument.
  const std::vector<Row> rows = {
      {"fader all 20000", faders},
      {"fader 2 300", {{0xE1, 0x2C, 0x02}}},
      {"fader +8 0", {{0xE7, 0x00, 0x00}}},
      {"led select 8 on", {{0x90, 0x1F, 0x7F}}},
      {"led rec 1 off", {{0x90, 0x00, 0x00}}},
      {"led mute all blink", mutes},
      {"ring 2 15 spread centre", {{0xB0, 0x31, 0x7B}}},
      {"ring 2 5 dot center", {{0xB0, 0x31, 0x05}}},
      {"ring 1 3 fill", {{0xB0, 0x30, 0x23}}},
      {"ring 8 11 boost", {{0xB0, 0x37, 0x1B}}},
      {"meter 3 200", {{0xD0, 0x2C}}},
      {"meter 8 5", {{0xD0, 0x75}}},
      {"meteron 1", {{0xF0, 0x00, 0x00, 0x66, 0x15, 0x20, 0x00, 0x07, 0xF7}}},
      {"raw F0 00 00 66 14 09 00 F7", {{0xF0, 0x00, 0x00, 0x66, 0x14, 0x09, 0x00, 0xF7}}},
      {"raw +a 0ff", {{0x0A, 0xFF}}},
      {"hello", {{0xF0, 0, 0, 0x66, 0x14, 0x00, 0xF7}, {0xF0, 0, 0, 0x66, 0x15, 0x00, 0xF7}}},
      {"color", {{0xF0, 0, 0, 0x66, 0x15, 0x72, 1, 2, 3, 4, 5, 6, 7, 0, 0xF7}}},
  };
  for (const Row& r : rows) {
    const auto got = messages(words(r.line), 0x15);
    ASSERT_TRUE(got) << r.line << ": " << got.error();
    EXPECT_EQ(*got, r.want) << r.line;
  }
  // Under device 14.
  const auto on = messages(words("meteron all"), 0x14);
  ASSERT_TRUE(on);
  ASSERT_EQ(on->size(), 8u);
  for (std::uint8_t s = 0; s < 8; ++s)
    EXPECT_EQ((*on)[s], (B{0xF0, 0x00, 0x00, 0x66, 0x14, 0x20, s, 0x07, 0xF7}));
}

// The sixteen messages alternate upper and lower line, strip by strip. The position byte is 7 *
// strip index, plus 56 on the lower line: strip 2 has 7 and 63, strip 8 ends at 56 + 49 = 105. A
// given word is padded with spaces to the seven characters of a strip.
TEST(ProbeMessages, Lcd) {
  const auto all = messages({"lcd"}, 0x15);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 16u);
  EXPECT_EQ((*all)[0],
            (B{0xF0, 0, 0, 0x66, 0x15, 0x12, 0, '1', '2', '3', '4', '5', '6', '7', 0xF7}));
  EXPECT_EQ((*all)[15],
            (B{0xF0, 0, 0, 0x66, 0x15, 0x12, 105, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 0xF7}));
  const auto one = messages({"lcd", "Hi"}, 0x14);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[2],
            (B{0xF0, 0, 0, 0x66, 0x14, 0x12, 7, 'H', 'i', ' ', ' ', ' ', ' ', ' ', 0xF7}));
  EXPECT_EQ((*one)[3],
            (B{0xF0, 0, 0, 0x66, 0x14, 0x12, 63, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 0xF7}));
}

// Rows with several mistakes pin the order of the checks: led looks at the button, then the state,
// then the strip. A wrong count of words quotes the whole line back, with quotes and backslashes
// escaped. 70000 fails because it doesn't fit 16 bits, whereas 20000 fits and is clamped.
TEST(ProbeMessages, Errors) {
  struct Row {
    std::string line, error;
  };
  const std::vector<Row> rows = {
      {"fader 0 100", "strip \"0\": 1-8 or all"},
      {"fader 9 100", "strip \"9\": 1-8 or all"},
      {"fader 1 70000", "\"70000\" isn't a number"},
      {"fader x y", "\"y\" isn't a number"},  // the value before the strips
      {"fader 1 -5", "\"-5\" isn't a number"},
      {"fader 1 +", "\"+\" isn't a number"},
      {"fader 1", "what is \"fader 1\""},
      {"led solo 2", "what is \"led solo 2\""},
      {"led pan x y", "button \"pan\""},
      {"led mute x y", "led state \"y\""},
      {"led mute x on", "strip \"x\": 1-8 or all"},
      {"ring x 256 dot", "\"256\" isn't a number"},
      {"ring x 3 wave", "ring mode \"wave\""},
      {"ring x 3 dot", "strip \"x\": 1-8 or all"},
      {"ring 1 2 dot centre more", "what is \"ring 1 2 dot centre more\""},
      {"meter x 1.5", "\"1.5\" isn't a number"},
      {"meteron 0", "strip \"0\": 1-8 or all"},
      {"raw 90 1FF 00", "\"1FF\" isn't hex"},
      {"raw 0x14", "\"0x14\" isn't hex"},
      {"raw", "what is \"raw\""},
      {"lcd a b c", "what is \"lcd a b c\""},
      {"hello there", "what is \"hello there\""},
      {"FADER 1 100", "what is \"FADER 1 100\""},
      {"say \"hi\\", "what is \"say \\\"hi\\\\\""},
  };
  for (const Row& r : rows) {
    const auto got = messages(words(r.line), 0x15);
    ASSERT_FALSE(got) << r.line;
    EXPECT_EQ(got.error(), r.error) << r.line;
  }
}

TEST(ProbeWords, StripsAndNumbers) {
  EXPECT_EQ(*strips("all"), (B{0, 1, 2, 3, 4, 5, 6, 7}));
  // Leading zeros are accepted, and 256 must fail instead of wrapping round in eight bits.
  EXPECT_EQ(*strips("008"), (B{7}));
  EXPECT_FALSE(strips("256"));
  EXPECT_EQ(*number("4294967295", 32), 4294967295u);
  EXPECT_FALSE(number("4294967296", 32));
  EXPECT_EQ(*number("+255", 8), 255u);
  EXPECT_FALSE(number("256", 8));
  EXPECT_EQ(*number("65535", 16), 65535u);
  EXPECT_FALSE(number(" 1", 16));
}

// The count of writes is ms / step, at least 1: 1000 / 20 is 50, while 10 / 20 is 0 and becomes 1.
// The step is 20 ms when left out, and 1000000 ms at a step of 1 stops at 60000 writes.
TEST(ProbeGlide, Lines) {
  struct Row {
    std::string line;
    std::string error;  // or the plan: strip from to step writes
    Glide plan;
  };
  const std::vector<Row> rows = {
      {"glide 1 0 16383 1000", "", {0, 0, 16383, 20, 50}},
      {"glide 1 0 16383 10 20", "", {0, 0, 16383, 20, 1}},
      {"glide 1 0 100 1000000 1", "", {0, 0, 100, 1, 60000}},
      {"glide 8 4 0 8 1", "", {7, 4, 0, 1, 8}},
      {"glide 2 0 0 0", "", {1, 0, 0, 20, 1}},
      {"glide all 0 1 10", "glide moves one strip", {}},
      {"glide 1 0 1 10 0", "a step of 0 ms", {}},
      {"glide 9 x 1 10 0", "a step of 0 ms", {}},  // the step is read first
      {"glide 9 x 1 10", "strip \"9\": 1-8 or all", {}},
      {"glide 1 70000 1 10", "\"70000\" isn't a number", {}},
      {"glide 1 0 1 -10", "\"-10\" isn't a number", {}},
      {"glide 1 0 1", "glide <strip> <from> <to> <ms> [step ms]", {}},
      {"glide 1 0 1 10 20 30", "glide <strip> <from> <to> <ms> [step ms]", {}},
  };
  for (const Row& r : rows) {
    const auto got = glide_args(words(r.line));
    if (!r.error.empty()) {
      ASSERT_FALSE(got) << r.line;
      EXPECT_EQ(got.error(), r.error) << r.line;
      // An error row has an empty plan, which must not reach the comparison below.
      continue;
    }
    ASSERT_TRUE(got) << r.line << ": " << got.error();
    // Glide has no operator==, so its fields are compared as tuples of references.
    EXPECT_EQ(std::tie(got->strip, got->from, got->to, got->step_ms, got->writes),
              std::tie(r.plan.strip, r.plan.from, r.plan.to, r.plan.step_ms, r.plan.writes))
        << r.line;
  }
}

// Write k of n is from + (to - from) * k / n with halves rounded up, so the first entry is already
// one step along. From 4 to 0 in 8 writes the raw values 3.5, 3, 2.5 become 4, 3, 3.
TEST(ProbeGlide, Positions) {
  struct Row {
    std::uint16_t from, to;
    std::uint32_t n;
    std::vector<std::uint16_t> want;
  };
  const std::vector<Row> rows = {
      {0, 4, 4, {1, 2, 3, 4}},   {4, 0, 8, {4, 3, 3, 2, 2, 1, 1, 0}}, {0, 16383, 1, {16383}},
      {10, 10, 3, {10, 10, 10}}, {0, 65535, 2, {32768, 65535}},
  };
  for (const Row& r : rows) EXPECT_EQ(glide(r.from, r.to, r.n), r.want);
  // With far more writes than positions the values repeat, yet the count must hold and the last
  // must be exactly the end.
  const auto many = glide(0, 100, 60000);
  EXPECT_EQ(many.size(), 60000u);
  EXPECT_EQ(many.back(), 100);
}

}  // namespace
}  // namespace ui::controller::probe
