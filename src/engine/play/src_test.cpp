/*
 * Checks the track reader against real files written into a temporary folder. Well-formed files
 * come from the recorder's own header and encoder, so writer and reader are held to the same
 * format; malformed ones are put together chunk by chunk from small little-endian helpers. The
 * tests cover the exact floats of 24-bit samples, reads and seeks at the file's own rate, the
 * texts of refusals, and the length, alignment and tail of resampled output.
 */
#include "src/engine/play/src.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "src/engine/record/testing/dir.hpp"
#include "src/engine/record/wav.hpp"

namespace engine::play {
namespace {

namespace fs = std::filesystem;
namespace wav = engine::record::wav;
using Bytes = std::vector<std::uint8_t>;

void put(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
// The size field holds the body's length without the pad byte: a 3-byte body is stored with size 3
// and takes 4 + 4 + 3 + 1 = 12 bytes.
Bytes chunk(std::string_view id, const Bytes& body) {
  Bytes b(id.begin(), id.end());
  put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}
Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}
// Builds the 16-byte format body from values taken as given, so a case can pair an align with a
// bit depth or channel count that the reader must refuse.
Bytes fmt(std::uint16_t tag, std::uint16_t channels, std::uint16_t align, std::uint16_t bits) {
  Bytes b;
  put16(b, tag);
  put16(b, channels);
  put32(b, 48000);
  put32(b, 48000u * align);
  put16(b, align);
  put16(b, bits);
  return b;
}

// A track file as the recorder writes it, holding `samples`.
Bytes track_file(const std::vector<float>& samples, bool float_, std::uint32_t rate = 48000) {
  Bytes b = wav::header({.rate = rate, .float_ = float_});
  wav::encode(samples, float_, b);
  return b;
}

class SrcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  fs::path file(const std::string& name, const Bytes& b) {
    put(dir / name, b);
    return dir / name;
  }
  engine::record::test::TestDir dir;
};

TEST(SrcConvert, TwentyFourBitValuesAndTheirRoundTrip) {
  EXPECT_EQ(pcm24_sample(0x7FFFFF), 1.0f);
  EXPECT_EQ(pcm24_sample(-0x800000), static_cast<float>(-8388608.0 / 8388607.0));
  EXPECT_LT(pcm24_sample(-0x800000), -1.0f);
  // Every 24-bit value read and encoded again comes back; the one below -1 comes back clipped.
  Bytes raw;
  raw.reserve(3u << 24);
  for (std::int32_t v = -0x800000; v < 0x800000; ++v) {
    const auto u = static_cast<std::uint32_t>(v);
    raw.insert(raw.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                           static_cast<std::uint8_t>(u >> 16)});
  }
  std::vector<float> samples;
  decode(raw, 3, samples);
  ASSERT_EQ(samples.size(), 1u << 24);
  // The bytes were written from -0x800000 upwards, so value v sits at index v + 0x800000. Equality
  // is exact on purpose: it holds the multiplication in `decode` to the same float as the division
  // in `pcm24_sample`.
  for (std::int32_t v = -0x800000; v < 0x800000; ++v)
    ASSERT_EQ(samples[static_cast<std::size_t>(v + 0x800000)], pcm24_sample(v)) << v;
  Bytes again;
  wav::encode(samples, false, again);
  ASSERT_EQ(again.size(), raw.size());
  // The lowest value is clipped to -8388607 and can't match its own bytes, so the comparison below
  // starts after the first 3.
  EXPECT_EQ(wav::pcm24(samples[0]), -8388607);
  EXPECT_TRUE(std::equal(raw.begin() + 3, raw.end(), again.begin() + 3));
}

TEST_F(SrcTest, ReadsTheFileAsFloatsAtItsOwnRate) {
  Bytes b = wav::header({.rate = 48000});
  // 0x7FFFFF, 0x800000, 1, then a trailing partial frame that is not counted.
  b.insert(b.end(), {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x05});
  auto s = Src::open(file("a.wav", b), 48000, 48000);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->data_start, 690u);
  EXPECT_EQ(s->frame_bytes, 3u);
  EXPECT_EQ(s->frames, 3u);
  ASSERT_TRUE(s->read(3));
  EXPECT_EQ(s->samples, (std::vector<float>{1.0f, static_cast<float>(-8388608.0 / 8388607.0),
                                            static_cast<float>(1 / 8388607.0)}));

  // -3 lies outside the 24-bit range and 1e-20 is far below its smallest step, so exact equality
  // shows that floats pass through unclipped and unrounded.
  const std::vector<float> f = {0.5f, -3.0f, 1e-20f, 0.25f};
  auto g = Src::open(file("f.wav", track_file(f, true)), 44100, 44100);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->frames, 4u);
  ASSERT_TRUE(g->read(2));
  EXPECT_EQ(g->samples, (std::vector<float>{0.5f, -3.0f}));
  // Reads past the end give zeros.
  ASSERT_TRUE(g->read(4));
  EXPECT_EQ(g->samples, (std::vector<float>{1e-20f, 0.25f, 0.0f, 0.0f}));
  // A seek lands on its frame; one past `frames` lands at the end.
  ASSERT_TRUE(g->seek(3));
  ASSERT_TRUE(g->read(1));
  EXPECT_EQ(g->samples, (std::vector<float>{0.25f}));
  ASSERT_TRUE(g->seek(1000));
  ASSERT_TRUE(g->read(2));
  EXPECT_EQ(g->samples, (std::vector<float>{0.0f, 0.0f}));
}

// Two texts are told apart: one for a chunk layout that `open` can't use, one for a usable layout
// in another sample format. In the JUNK case the data chunk starts at 12 + 24 + 4108 = 4144,
// beyond the 4096 bytes that are looked at.
TEST_F(SrcTest, RefusesWhatIsNotATakesTrackFile) {
  const Bytes data = chunk("data", Bytes(30, 1));
  struct Case {
    const char* what;
    Bytes file;
    std::string why;
  } cases[] = {
      {"under 20 bytes", Bytes(19, 0), "not a take's file"},
      {"data past 4096 bytes",
       riff({chunk("fmt ", fmt(1, 1, 3, 24)), chunk("JUNK", Bytes(4100, 0)), data}),
       "not a take's file"},
      {"fmt after data", riff({data, chunk("fmt ", fmt(1, 1, 3, 24))}), "not a take's file"},
      {"a short fmt body", riff({chunk("fmt ", Bytes(12, 0)), data}), "not a take's file"},
      {"align 2", riff({chunk("fmt ", fmt(1, 1, 2, 16)), data}), "not a 24-bit or float file"},
      {"stereo", riff({chunk("fmt ", fmt(1, 2, 6, 24)), data}), "not a 24-bit or float file"},
      {"16-bit stereo, align 4", riff({chunk("fmt ", fmt(1, 2, 4, 16)), data}),
       "not a 24-bit or float file"},
      {"32-bit integer", riff({chunk("fmt ", fmt(1, 1, 4, 32)), data}),
       "not a 24-bit or float file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = Src::open(file("x.wav", c.file), 48000, 48000);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.why);
  }
  EXPECT_EQ(Src::open(dir / "missing.wav", 48000, 48000).error(),
            "No such file or directory (os error 2)");
  const fs::path ok = file("ok.wav", track_file({0.1f}, false));
  // The file itself is good, so only the ratio can fail: 100 / 48000 is 1/480, below the limit,
  // and a zero input rate is turned into ratio 0.
  EXPECT_EQ(Src::open(ok, 48000, 100).error(), "SRC ratio outside [1/256, 256] range.");
  EXPECT_EQ(Src::open(ok, 0, 48000).error(), "SRC ratio outside [1/256, 256] range.");
}

// Reads a whole file in blocks, the last one exactly what is left.
std::vector<float> read_all(Src& s, std::uint64_t block) {
  std::vector<float> out;
  for (std::uint64_t at = 0; at < s.frames; at += block) {
    // The last block is cut to the frames left, because a full one would count zeros past the end
    // as input and lengthen the output. With 44137 frames and blocks of 512 it is 105.
    EXPECT_TRUE(s.read(std::min(block, s.frames - at)));
    out.insert(out.end(), s.samples.begin(), s.samples.end());
  }
  return out;
}

TEST_F(SrcTest, ResamplesToTheOutputRateKeepingLengthAndAlignment) {
  const std::uint64_t n = 44100 + 37;
  // Two unlike signals, stored as 24-bit and as float, share one spike at frame 20000. It should
  // land near 20000 x 48000 / 44100 = 21768.7 in both, and 44137 input frames should give about
  // 48040 samples.
  std::vector<float> a(n, 0.0f), b(n);
  for (std::uint64_t i = 0; i < n; ++i) b[i] = 0.1f * static_cast<float>(std::sin(0.05 * i));
  a[20000] = 0.9f;
  b[20000] = 0.9f;
  auto sa = Src::open(file("a.wav", track_file(a, false, 44100)), 44100, 48000);
  auto sb = Src::open(file("b.wav", track_file(b, true, 44100)), 44100, 48000);
  ASSERT_TRUE(sa && sb);
  const std::vector<float> oa = read_all(*sa, 512);
  const std::vector<float> ob = read_all(*sb, 512);
  const double want = static_cast<double>(n) * 48000 / 44100;
  EXPECT_NEAR(static_cast<double>(oa.size()), want, 1.0);
  EXPECT_EQ(oa.size(), ob.size());
  const auto peak = [](const std::vector<float>& v) {
    return std::max_element(v.begin(), v.end()) - v.begin();
  };
  EXPECT_NEAR(static_cast<double>(peak(oa)), 20000.0 * 48000 / 44100, 1.0);
  EXPECT_EQ(peak(oa), peak(ob));
  // The file's last frames come out too: the tail of b is not cut off.
  double tail = 0;
  for (std::size_t i = ob.size() - 40; i < ob.size(); ++i) tail += std::abs(ob[i]);
  EXPECT_GT(tail, 0.5);

  // A seek starts the converter afresh: reading again from 0 gives the same samples.
  ASSERT_TRUE(sa->seek(0));
  // Blocks of 1000 instead of 512 also show that the samples don't depend on how the reads are cut
  // up.
  const std::vector<float> again = read_all(*sa, 1000);
  ASSERT_EQ(again.size(), oa.size());
  for (std::size_t i = 0; i < oa.size(); ++i) ASSERT_NEAR(again[i], oa[i], 1e-6f) << i;
}

}  // namespace
}  // namespace engine::play
