/*
 * Builds small RIFF files in memory and checks the walk and the layout against them. The helpers
 * nest: `fmt` makes a body, `chunk` gives it a header and padding, and `riff` joins the chunks
 * behind the 12 bytes that the walk skips. Two tests feed the walk false sizes and random bytes to
 * show that it ends; the last is a table of whole files with the layout or the refusal each must
 * give.
 */
#include "src/engine/record/chunks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "src/engine/record/wav.hpp"

namespace engine::record {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
// `size` replaces only the number in the header; the bytes and the padding follow the real body,
// so a test can make a header that lies about its chunk.
Bytes chunk(std::string_view id, Bytes body, std::optional<std::uint32_t> size = {}) {
  Bytes b(id.begin(), id.end());
  put32(b, size.value_or(static_cast<std::uint32_t>(body.size())));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}
Bytes riff(std::initializer_list<Bytes> chunks) {
  // The RIFF size stays 0, as the walk starts at byte 12 and does not look at it.
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}
// A fmt body; `sub` makes it the extensible form with that sub-format tag.
Bytes fmt(std::uint16_t tag, std::uint16_t channels, std::uint16_t align, std::uint16_t bits,
          std::optional<std::uint16_t> sub = {}) {
  Bytes b;
  // `tag` is not used when `sub` is given, which is why the extensible cases pass 0 for it.
  put16(b, sub ? 0xFFFE : tag);
  put16(b, channels);
  put32(b, 48000);
  put32(b, 48000u * align);
  put16(b, align);
  put16(b, bits);
  if (sub) {
    // The length of what follows: 2 + 4 + 2 + 14 = 22 bytes. With the 16 before and these 2 the
    // body has 40, the least `track_layout` accepts for this form.
    put16(b, 22);
    put16(b, bits);
    put32(b, 4);
    put16(b, *sub);
    const std::uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
  }
  return b;
}
const Bytes kSamples(30, 1);

TEST(ChunkWalk, HugeSizesEndTheWalkInsteadOfWrappingBack) {
  // In 32 bits, 20 + 0xFFFFFFF0 wraps to 4 and the walk would circle for ever.
  for (const std::uint32_t size : {0xFFFFFFF0u, 0xFFFFFFFFu, 0xFFFFFFF4u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(size);
    // The JUNK body starts at 20 and really holds 40 bytes, so a true `data` header stands at 60.
    // The walk must go by the stated size and not find it. With 0xFFFFFFFF the pad byte counts
    // too: 20 + 2^32 would wrap to 20.
    Bytes b = riff({chunk("JUNK", Bytes(40, 0), size), chunk("data", kSamples)});
    ChunkWalk walk(b);
    const auto first = walk.next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->is("JUNK"));
    EXPECT_EQ(first->size, size);
    EXPECT_FALSE(walk.next());
    EXPECT_EQ(track_layout(b).error(), kNotATakeFile);
  }
}

TEST(ChunkWalk, EveryStepMovesForwardOnAnyInput) {
  // A fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(38);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 199, so some inputs end before byte 12, where the walk starts.
    Bytes b(rng() % 200);
    // The extra 0xFF bytes make huge sizes common.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    ChunkWalk walk(b);
    std::uint64_t last = 0, count = 0;
    while (const auto c = walk.next()) {
      ASSERT_GT(c->body, last);
      ASSERT_LE(c->body, b.size());
      last = c->body;
      // Each step passes at least one 8-byte header, so there can't be more chunks than this; a
      // walk that circled would fail here instead of hanging.
      ASSERT_LE(++count, b.size() / 8);
    }
  }
}

TEST(TrackLayout, AcceptsOnlyMonoTwentyFourBitOrFloat) {
  // The `data` header would start at 12 + 24 + 8 + 4100 = 4144, beyond the 4096 bytes the loop
  // below keeps.
  const Bytes far_data = riff(
      {chunk("fmt ", fmt(1, 1, 3, 24)), chunk("JUNK", Bytes(4100, 0)), chunk("data", kSamples)});
  Bytes rf64 = wav::header({.rate = 48000, .float_ = true});
  const Bytes rf64_head = wav::size_head(692, 1ull << 32, 4);
  // Overwrites only the front of the float header, so its chunks further on must still be found at
  // the same place.
  std::copy(rf64_head.begin(), rf64_head.end(), rf64.begin());
  Bytes cut_ext = fmt(0, 1, 3, 24, 1);
  // 24 bytes pass the plain minimum of 16 but not the 40 of the extensible form, so this reaches
  // the second length check.
  cut_ext.resize(24);
  // `start` is the sum of everything before the samples. In the padded case LIST takes 8 + 3 + 1 =
  // 12 bytes, so the samples start at 12 + 12 + 8 + 16 + 8 = 56.
  struct Case {
    const char* what;
    Bytes file;
    std::uint64_t start;  // 0: refused with `why`
    std::uint16_t frame_bytes;
    std::string_view why;
  } cases[] = {
      {"our 24-bit header", wav::header({.rate = 48000}), 690, 3, {}},
      {"our float header", wav::header({.rate = 48000, .float_ = true}), 692, 4, {}},
      {"our header after the switch to RF64", rf64, 692, 4, {}},
      {"an odd chunk before fmt is padded",
       riff({chunk("LIST", Bytes(3, 7)), chunk("fmt ", fmt(1, 1, 3, 24)), chunk("data", kSamples)}),
       12 + 12 + 8 + 16 + 8,
       3,
       {}},
      {"extensible 24-bit",
       riff({chunk("fmt ", fmt(0, 1, 3, 24, 1)), chunk("data", kSamples)}),
       12 + 8 + 40 + 8,
       3,
       {}},
      {"extensible float",
       riff({chunk("fmt ", fmt(0, 1, 4, 32, 3)), chunk("data", kSamples)}),
       12 + 8 + 40 + 8,
       4,
       {}},
      {"under 20 bytes", Bytes(19, 0), 0, 0, kNotATakeFile},
      {"data past 4096 bytes", far_data, 0, 0, kNotATakeFile},
      {"fmt after data", riff({chunk("data", kSamples), chunk("fmt ", fmt(1, 1, 3, 24))}), 0, 0,
       kNotATakeFile},
      {"a short fmt body", riff({chunk("fmt ", Bytes(14, 0)), chunk("data", kSamples)}), 0, 0,
       kNotATakeFile},
      {"no data", riff({chunk("fmt ", fmt(1, 1, 3, 24))}), 0, 0, kNotATakeFile},
      {"extensible cut short", riff({chunk("fmt ", cut_ext), chunk("data", kSamples)}), 0, 0,
       kNotATakeFile},
      {"16-bit mono, align 2", riff({chunk("fmt ", fmt(1, 1, 2, 16)), chunk("data", kSamples)}), 0,
       0, kNotOurFormat},
      {"24-bit stereo", riff({chunk("fmt ", fmt(1, 2, 6, 24)), chunk("data", kSamples)}), 0, 0,
       kNotOurFormat},
      {"16-bit stereo, align 4", riff({chunk("fmt ", fmt(1, 2, 4, 16)), chunk("data", kSamples)}),
       0, 0, kNotOurFormat},
      {"32-bit integer, align 4", riff({chunk("fmt ", fmt(1, 1, 4, 32)), chunk("data", kSamples)}),
       0, 0, kNotOurFormat},
      {"float tag with 24 bits", riff({chunk("fmt ", fmt(3, 1, 3, 24)), chunk("data", kSamples)}),
       0, 0, kNotOurFormat},
      {"stereo float", riff({chunk("fmt ", fmt(3, 2, 8, 32)), chunk("data", kSamples)}), 0, 0,
       kNotOurFormat},
      {"extensible A-law", riff({chunk("fmt ", fmt(0, 1, 3, 24, 6)), chunk("data", kSamples)}), 0,
       0, kNotOurFormat},
      {"extensible 32-bit integer",
       riff({chunk("fmt ", fmt(0, 1, 4, 32, 1)), chunk("data", kSamples)}), 0, 0, kNotOurFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes head = c.file;
    if (head.size() > kHeadBytes) head.resize(kHeadBytes);
    const auto l = track_layout(head);
    if (c.start == 0) {
      // Ends the test on an unexpected success, since `error()` may not be read from a result that
      // holds a value.
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error(), c.why);
    } else {
      ASSERT_TRUE(l) << l.error();
      EXPECT_EQ(l->data_start, c.start);
      EXPECT_EQ(l->frame_bytes, c.frame_bytes);
    }
  }
}

}  // namespace
}  // namespace engine::record
