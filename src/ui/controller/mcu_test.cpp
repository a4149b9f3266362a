// Mackie Control messages against the byte tables: decoding, the hand-computed answers to the
// host-connection query, and scribble-strip text with its folding.

#include "src/ui/controller/mcu.hpp"

#include <gtest/gtest.h>

namespace ui::controller::mcu {
namespace {

using B = std::vector<std::uint8_t>;

// Comparing the debug text checks the chosen alternative and all its fields in one string. Many
// rows sit on either side of a limit: status 0xE7 and 0xE8, notes 0x67 and 0x68, 0x6F and 0x70.
TEST(McuParse, Table) {
  struct Row {
    B msg;
    const char* want;
  };
  // Note 0x0A is 1 * 8 + 2, so Solo on strip 2. The releases with status 0x80 carry velocity 0x7F
  // to show that the velocity is ignored there. The refused queries each break one rule: 17 or 19
  // bytes long, device 0x10, a last byte of 0xF6, or 0x67 as the fourth byte.
  const std::vector<Row> rows = {
      {{0xE0, 0x7F, 0x7F}, "Some(Fader { strip: 0, pos: 16383 })"},
      {{0xE7, 0x01, 0x02}, "Some(Fader { strip: 7, pos: 257 })"},
      {{0xE8, 0x00, 0x40}, "None"},
      {{0x90, 0x68, 0x00}, "Some(Touch { strip: 0, on: false })"},
      {{0x90, 0x6F, 0x7F}, "Some(Touch { strip: 7, on: true })"},
      {{0x80, 0x68, 0x7F}, "Some(Touch { strip: 0, on: false })"},
      {{0x90, 0x1F, 0x7F}, "Some(Button { kind: Select, strip: 7, on: true })"},
      {{0x90, 0x00, 0x01}, "Some(Button { kind: Rec, strip: 0, on: true })"},
      {{0x90, 0x0A, 0x7F}, "Some(Button { kind: Solo, strip: 2, on: true })"},
      {{0x80, 0x13, 0x7F}, "Some(Button { kind: Mute, strip: 3, on: false })"},
      {{0x90, 0x28, 0x7F}, "None"},
      {{0x90, 0x67, 0x7F}, "None"},
      {{0x90, 0x70, 0x7F}, "None"},
      {{0x91, 0x1F, 0x7F}, "None"},
      {{0x90, 0x25, 0x7F}, "Some(Push { strip: 5, on: true })"},
      {{0xB0, 0x10, 0x41}, "Some(Encoder { strip: 0, delta: -1 })"},
      {{0xB0, 0x17, 0x05}, "Some(Encoder { strip: 7, delta: 5 })"},
      {{0xB0, 0x10, 0x40}, "None"},
      {{0xB0, 0x10, 0x00}, "None"},
      {{0xB0, 0x18, 0x01}, "None"},
      {{0xB1, 0x10, 0x01}, "None"},
      {{0x90, 0x1F}, "None"},
      {{0xF0, 0, 0, 0x66, 0x15, 0x01, 1, 2, 3, 4, 5, 6, 7, 10, 20, 30, 40, 0xF7},
       "Some(Query { device: 21, serial: [1, 2, 3, 4, 5, 6, 7], challenge: [10, 20, 30, 40] })"},
      {{0xF0, 0, 0, 0x66, 0x14, 0x01, 1, 2, 3, 4, 5, 6, 7, 10, 20, 30, 0xF7}, "None"},
      {{0xF0, 0, 0, 0x66, 0x14, 0x01, 1, 2, 3, 4, 5, 6, 7, 10, 20, 30, 40, 50, 0xF7}, "None"},
      {{0xF0, 0, 0, 0x66, 0x10, 0x01, 1, 2, 3, 4, 5, 6, 7, 10, 20, 30, 40, 0xF7}, "None"},
      {{0xF0, 0, 0, 0x66, 0x14, 0x01, 1, 2, 3, 4, 5, 6, 7, 10, 20, 30, 40, 0xF6}, "None"},
      {{0xF0, 0, 0, 0x67, 0x14, 0x01, 1, 2, 3, 4, 5, 6, 7, 10, 20, 30, 40, 0xF7}, "None"},
      {{0xF0, 0, 0, 0x66, 0x14, 0x03, 1, 2, 3, 4, 5, 6, 7, 0xF7}, "Some(Confirmed)"},
      {{0xF0, 0, 0, 0x66, 0x15, 0x04, 1, 2, 3, 4, 5, 6, 7, 0xF7}, "Some(Refused)"},
      {{0xF0, 0, 0, 0x66, 0x15, 0x05, 1, 2, 3, 4, 5, 6, 7, 0xF7}, "None"},
      {{0xF0, 0, 0, 0x66, 0x15, 0x03, 1, 2, 3, 4, 5, 6, 0xF7}, "None"},
      {{}, "None"},
  };
  for (const Row& r : rows) EXPECT_EQ(debug(parse(r.msg)), r.want);
}

// Worked out by hand from the four rules, in 8-bit arithmetic:
//   l = 12 34 56 78: r1 = 12 + (34^0A) - 78 = 12 + 3E - 78 = D8 -> 58; r2 = 05 ^ 8A = 8F -> 0F;
//   r3 = (78 - 58) ^ (12|34) = 20 ^ 36 = 16; r4 = 34 - 56 + (F0 ^ 80) = 34 - 56 + 70 = 4E.
//   l = 00 00 00 00: r1 = 0A; r2 = 00; r3 = 00; r4 = F0 -> 70.
//   l = 7F 7F 7F 7F: r1 = 7F + 75 - 7F = 75; r2 = 07 ^ FE = F9 -> 79;
//   r3 = (7F - FC) ^ 7F = 83 ^ 7F = FC -> 7C; r4 = 00 + (F0 ^ F0) = 00.
TEST(McuReply, HandComputed) {
  // Seven different values, so a serial copied in the wrong order would fail.
  const std::array<std::uint8_t, 7> serial = {1, 2, 3, 4, 5, 6, 7};
  const B head = {0xF0, 0x00, 0x00, 0x66};
  // Builds the whole expected message around the four computed bytes, so the framing, device and
  // serial are checked along with the arithmetic.
  const auto want = [&](std::uint8_t dd, B r) {
    B m = head;
    m.push_back(dd);
    m.push_back(0x02);
    m.insert(m.end(), serial.begin(), serial.end());
    m.insert(m.end(), r.begin(), r.end());
    m.push_back(0xF7);
    return m;
  };
  EXPECT_EQ(reply(0x15, serial, {0x12, 0x34, 0x56, 0x78}), want(0x15, {0x58, 0x0F, 0x16, 0x4E}));
  EXPECT_EQ(reply(0x14, serial, {0, 0, 0, 0}), want(0x14, {0x0A, 0x00, 0x00, 0x70}));
  // Device 0x00 would be refused by parse, but reply copies whatever id it is given. The second
  // and third results here also need the top bit dropped.
  EXPECT_EQ(reply(0x00, serial, {0x7F, 0x7F, 0x7F, 0x7F}), want(0x00, {0x75, 0x79, 0x7C, 0x00}));
}

TEST(McuLcd, FoldsAndPlaces) {
  struct Row {
    std::uint8_t strip;
    bool lower;
    std::string text;
    // Padded to all seven cells, because lcd fills the rest of the row with spaces.
    std::string shown;
    // Strip modulo 8 times 7, plus 56 for the lower row: strip 7 lower is 49 + 56 = 105.
    std::uint8_t offset;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: the `d`
  // after \xB3 would become part of the number. In the row for strip 5 the infinity sign starts in
  // the last cell, so only its `i` fits. In the last row the lone 0xFF byte still takes one cell,
  // as `?`.
  const std::vector<Row> rows = {
      {0, false, "\xC3\x89ric", "Eric   ", 0},
      {1, true,
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "Lodz   ", 63},
      {2, false, "\xE2\x88\x92\xE2\x88\x9E", "-inf   ", 14},
      {3, false, "\xC3\x90", "?      ", 21},
      {4, false,
       "a\xE2\x86\x92"
       "b",
       "a?b    ", 28},
      {9, false, "", "       ", 7},
      {9, true, "abcdefghij", "abcdefg", 63},
      {7, true, "\xC3\x97\xC3\x9F\xC3\xBF\xC5\xB8\xE2\x80\x93\x7F\x01", "?syY-??", 105},
      {5, false, "abcdef\xE2\x88\x9E", "abcdefi", 35},
      {6, false, "\xC3\xA6\xC5\x92\xC3\xB0\xC2\xA9\xFF", "aO???  ", 42},
  };
  for (const Row& r : rows) {
    B want = {0xF0, 0x00, 0x00, 0x66, 0x15, 0x12, r.offset};
    want.insert(want.end(), r.shown.begin(), r.shown.end());
    want.push_back(0xF7);
    // The expected text is printed on failure, which tells the row apart from the others.
    EXPECT_EQ(lcd(0x15, r.strip, r.lower, r.text), want) << r.shown;
  }
}

}  // namespace
}  // namespace ui::controller::mcu
