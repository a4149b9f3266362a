/*
 * Checks the big-endian reads, writes and appends against one table of values and their expected
 * bytes. Small helpers pick the 16, 32 or 64 bit function from a case's width, so one test body
 * serves all three. The offset forms call the pointer forms, so both are exercised together.
 */
#include "src/serde/big_endian.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace serde::be {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Also proves that reading works in a constant expression; the temporary array lives until the
// whole expression has been evaluated.
static_assert(read32(std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0x78}.data()) == 0x12345678u);

struct Case {
  int width;  // bytes
  std::uint64_t value;
  // Must hold exactly width entries, as the test sizes its buffer from it.
  Bytes bytes;  // most significant first
};

// The values sit where a wrong shift or a sign extension would show: 0x00FF against 0x0100 for the
// byte border, 0x7FFF against 0x8000 for the top bit.
const Case kCases[] = {
    {2, 0, {0x00, 0x00}},
    {2, 0x00FF, {0x00, 0xFF}},
    {2, 0x0100, {0x01, 0x00}},
    {2, 0x7FFF, {0x7F, 0xFF}},
    {2, 0x8000, {0x80, 0x00}},
    {2, 0xFFFF, {0xFF, 0xFF}},
    {4, 0, {0x00, 0x00, 0x00, 0x00}},
    {4, 0x000000FF, {0x00, 0x00, 0x00, 0xFF}},
    {4, 0x0000FFFF, {0x00, 0x00, 0xFF, 0xFF}},
    {4, 0x00010000, {0x00, 0x01, 0x00, 0x00}},
    {4, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
    {4, 0x80000000, {0x80, 0x00, 0x00, 0x00}},
    {4, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    {8, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {8, 0x00000000FFFFFFFF, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    {8, 0x0000000100000000, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {8, 0x0123456789ABCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    {8, 0x8000000000000000, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    {8, 0xFFFFFFFFFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

// A width other than 2 or 4 reads eight bytes, so b must hold that many from at on.
std::uint64_t read_at(const Bytes& b, std::size_t at, int width) {
  return width == 2 ? read16(b, at) : width == 4 ? read32(b, at) : read64(b, at);
}
void write_at(Bytes& b, std::size_t at, int width, std::uint64_t v) {
  if (width == 2) write16(b, at, static_cast<std::uint16_t>(v));
  if (width == 4) write32(b, at, static_cast<std::uint32_t>(v));
  if (width == 8) write64(b, at, v);
}
template <class Out>
void append(Out& out, int width, std::uint64_t v) {
  if (width == 2) append16(out, static_cast<std::uint16_t>(v));
  if (width == 4) append32(out, static_cast<std::uint32_t>(v));
  if (width == 8) append64(out, v);
}

// Each value is written as its bytes, most significant first, between untouched neighbours,
// appended the same to a byte vector and to a string, and read back as itself.
TEST(BigEndian, RoundTripsAndBoundaryValues) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " bytes, 0x" << std::hex << c.value);
    // A two-byte case becomes AA, two bytes, AA; a write that strays to either side changes a
    // guard byte.
    Bytes framed(c.bytes.size() + 2, 0xAA);
    write_at(framed, 1, c.width, c.value);
    EXPECT_EQ(Bytes(framed.begin() + 1, framed.end() - 1), c.bytes);
    EXPECT_EQ(framed.front(), 0xAA);
    EXPECT_EQ(framed.back(), 0xAA);
    EXPECT_EQ(read_at(framed, 1, c.width), c.value);
    EXPECT_EQ(read_at(c.bytes, 0, c.width), c.value);

    // The byte already present shows that appending keeps earlier content.
    Bytes appended = {0x55};
    append(appended, c.width, c.value);
    EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), c.bytes);
    std::string text;
    append(text, c.width, c.value);
    // Where char is signed, 0xFF is stored as -1, and the conversion to an unsigned byte gives
    // 0xFF again.
    EXPECT_EQ(Bytes(text.begin(), text.end()), c.bytes);
  }
}

}  // namespace
}  // namespace serde::be
