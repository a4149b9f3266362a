// Track files as outside programs see them: libsndfile and sox read what the recorder wrote,
// including the RF64 form a file takes past 4 GiB (made sparse, so nothing big is written).

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "src/engine/record/sync.hpp"
#include "src/engine/record/testing/dir.hpp"
#include "src/engine/record/track.hpp"
#include "src/engine/record/wav.hpp"

namespace engine::record {
namespace {

constexpr const char* kSox = "/usr/bin/sox";

// Returns what the command printed, without trailing newlines and spaces. The exit status is
// dropped, so a command that fails silently, or a pipe that can't be opened, gives an empty string
// and shows up in the caller's comparison.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buf;
    while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
      out.append(buf.data(), n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Error output is discarded, so a file sox refuses yields no error text to be mistaken for a
// value. The single quotes keep spaces in the path together.
std::string sox_info(const std::filesystem::path& file, const char* what) {
  return run(std::string(kSox) + " --i " + what + " '" + file.string() + "' 2>/dev/null");
}

// The factor 1 + i % 7 changes with each sample, so neighbours differ widely and a shifted or
// swapped sample shows. The 0.9 keeps every value inside [-1, 1], where pcm24 doesn't clip.
std::vector<float> samples_of(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(0.9 * std::sin(0.01 * static_cast<double>(i) * (1 + i % 7)));
  return s;
}

// What went into a file, kept so the test can compare it with what the readers report.
struct Written {
  proto::Take take;
  proto::TrackInfo track;
  std::uint64_t time_ref = 0;
};

// Takes the recorder's own path: create the track, encode into its pending bytes, write them, then
// close it. If creation fails it returns early, since t can't be dereferenced; the failed EXPECT
// has already marked the test.
Written write_file(const std::filesystem::path& folder, bool float_, const std::vector<float>& s) {
  Written w;
  w.take.name = "t";
  w.take.started = "2026-12-18 05:40:01";
  w.take.rate = 44100;
  w.take.float_ = float_;
  w.track.file = float_ ? "float.wav" : "pcm.wav";
  // The last letter is two UTF-8 bytes, so the label also checks that non-ASCII text comes back
  // byte for byte.
  w.track.label = "Lead Vocal \xC3\xA9";
  w.track.in_latency = 45;
  // Above 2^32 so that both halves of the stored time reference matter: less the latency of 45,
  // the high word is 1 and the low word 12300.
  w.time_ref = (1ull << 32) + 12345;
  auto t = Track::create(posix_file_io(), folder, w.track, w.take, w.time_ref);
  EXPECT_TRUE(t);
  if (!t) return w;
  wav::encode(s, float_, t->pending);
  EXPECT_TRUE(t->write(false, 0));
  EXPECT_TRUE(close_track(*t, float_));
  return w;
}

class WavReaders : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a machine without sox fails the
  // tests instead of skipping them.
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::access(kSox, X_OK), 0) << "sox is needed at " << kSox;
  }
  test::TestDir dir;
};

TEST_F(WavReaders, LibsndfileAndSoxAgreeOnOddLengthFiles) {
  // At 3 bytes a sample, 1001 samples make 3003 data bytes, an odd chunk length; the float file
  // has 4004.
  const std::vector<float> s = samples_of(1001);
  for (const bool fl : {false, true}) {
    SCOPED_TRACE(fl ? "float" : "24-bit");
    const Written w = write_file(dir.path(), fl, s);
    const auto path = dir / w.track.file;

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | (fl ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24));
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, 1001);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    // The description may fill all 256 bytes with no terminator, so the length is bounded by the
    // field.
    EXPECT_EQ(std::string(bext.description, strnlen(bext.description, 256)), w.track.label);
    EXPECT_EQ(std::string(bext.originator, strnlen(bext.originator, 32)), "Corvalune");
    EXPECT_EQ(std::string(bext.origination_date, 10), "2026-12-18");
    EXPECT_EQ(std::string(bext.origination_time, 8), "05:40:01");
    const std::uint64_t tref =
        (static_cast<std::uint64_t>(bext.time_reference_high) << 32) | bext.time_reference_low;
    EXPECT_EQ(tref, w.time_ref - 45);
    EXPECT_EQ(bext.version, 2);
    if (fl) {
      std::vector<float> got(1001);
      EXPECT_EQ(sf_readf_float(f, got.data(), 1001), 1001);
      EXPECT_EQ(got, s);
    } else {
      std::vector<int> got(1001);
      EXPECT_EQ(sf_readf_int(f, got.data(), 1001), 1001);
      // libsndfile scales integer reads to the full 32 bits, which puts the 24-bit value in the
      // upper three bytes: 1 is read as 256.
      for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(got[i], wav::pcm24(s[i]) * 256) << i;
    }
    sf_close(f);

    EXPECT_EQ(sox_info(path, "-t"), "wav");
    EXPECT_EQ(sox_info(path, "-r"), "44100");
    EXPECT_EQ(sox_info(path, "-c"), "1");
    EXPECT_EQ(sox_info(path, "-s"), "1001");
    EXPECT_EQ(sox_info(path, "-b"), fl ? "32" : "24");
    EXPECT_EQ(sox_info(path, "-e"), fl ? "Floating Point PCM" : "Signed Integer PCM");
    const auto raw = dir / "out.f32";
    run(std::string(kSox) + " '" + path.string() + "' -t f32 '" + raw.string() + "' 2>&1");
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Also catches a failed conversion, whose output isn't looked at, and must hold before the
    // memcpy below, which copies bytes.size() bytes into 1001 floats.
    ASSERT_EQ(bytes.size(), 1001u * 4);
    std::vector<float> got(1001);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Readers divide by 2^23 while pcm24 multiplies by 2^23 - 1, so a 24-bit sample comes back
      // slightly smaller: 1.0 would read as 8388607 / 8388608.
      const float want = fl ? s[i] : static_cast<float>(wav::pcm24(s[i]) / 8388608.0);
      // sox carries samples as 32-bit integers, so float comes back within 2^-31 or so.
      ASSERT_NEAR(got[i], want, 1e-7f) << i;
    }
  }
}

// Grows a real track file past the limit, lets a sync pass rewrite the header, then checks the raw
// bytes first and libsndfile's view second. What sox makes of the file is only printed.
TEST_F(WavReaders, SwitchesToRf64InPlaceAndReadersFindTheLastFrames) {
  for (const bool fl : {false, true}) {
    SCOPED_TRACE(fl ? "float" : "24-bit");
    const std::uint16_t align = wav::block_align(fl);
    const std::uint64_t h = wav::header_len(fl);
    auto t = Track::create(
        posix_file_io(), dir.path(),
        [&] {
          proto::TrackInfo i;
          i.file = "big.wav";
          return i;
        }(),
        [&] {
          proto::Take k;
          k.rate = 48000;
          k.float_ = fl;
          return k;
        }(),
        0);
    ASSERT_TRUE(t);
    // Just past the RIFF limit, in whole frames; the last 100 frames carry a ramp.
    const std::uint64_t frames = (wav::kRiffMax + 8 - h) / align + 1;
    // In 24-bit, (4294967303 - 690) / 3 + 1 = 1431655538 frames, or 4294966614 bytes. The RIFF
    // size is then 4294967296, one more than fits; the float layout arrives at the same size.
    const std::uint64_t d = frames * align;
    ASSERT_GT(h + d - 8, wav::kRiffMax);
    std::vector<float> tail(100);
    // Runs from -50/64 to 49/64. Dividing by a power of two keeps each value exact in a float.
    for (int i = 0; i < 100; ++i) tail[i] = static_cast<float>(i - 50) / 64.0f;
    std::vector<std::uint8_t> bytes;
    wav::encode(tail, fl, bytes);
    const int fd = t->fd();
    // Extending the file leaves a hole that reads as zeros, so only the ramp's bytes at the very
    // end are really written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(h + d)), 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(h + d - bytes.size())),
              static_cast<ssize_t>(bytes.size()));
    // The bytes above bypassed the track's own write, so its data length is set by hand before the
    // sync pass.
    t->data_len = d;
    std::uint64_t turn = 0;
    std::vector<Track> tracks;
    tracks.push_back(std::move(*t));
    ASSERT_TRUE(sync_pass(tracks, turn, fl));

    const auto path = dir / "big.wav";
    const int rd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    std::array<std::uint8_t, 48> head{};
    std::uint32_t size_field = 0;
    // Both reads finish before anything is asserted, so the descriptor is closed even when one of
    // them fails.
    const bool read_ok = ::pread(rd, head.data(), 48, 0) == 48 &&
                         ::pread(rd, &size_field, 4, static_cast<off_t>(h - 4)) == 4;
    ::close(rd);
    ASSERT_TRUE(read_ok);
    // Compared with memcmp because the text holds zero bytes; 0x1C is the ds64 length, 28, low
    // byte first.
    EXPECT_EQ(std::memcmp(head.data(), "RF64\xFF\xFF\xFF\xFFWAVEds64\x1C\0\0\0", 20), 0);
    std::uint64_t s64 = 0, d64 = 0, n64 = 0;
    std::memcpy(&s64, head.data() + 20, 8);
    std::memcpy(&d64, head.data() + 28, 8);
    std::memcpy(&n64, head.data() + 36, 8);
    EXPECT_EQ(s64, h + d - 8);
    EXPECT_EQ(d64, d);
    EXPECT_EQ(n64, d / align);
    EXPECT_EQ(size_field, 0xFFFFFFFFu);

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | (fl ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24));
    EXPECT_EQ(static_cast<std::uint64_t>(info.frames), frames);
    // The seek counts frames, so landing on the ramp shows that the reader took the 64-bit length
    // and the right data start.
    ASSERT_EQ(sf_seek(f, static_cast<sf_count_t>(frames - 100), SEEK_SET),
              static_cast<sf_count_t>(frames - 100));
    std::vector<float> got(100);
    EXPECT_EQ(sf_readf_float(f, got.data(), 100), 100);
    for (int i = 0; i < 100; ++i) {
      const float want = fl ? tail[i] : static_cast<float>(wav::pcm24(tail[i]) / 8388608.0);
      EXPECT_NEAR(got[i], want, 1e-6f) << i;
    }
    sf_close(f);

    // sox's RF64 support varies by version: this shows what it made of the file.
    const std::string sox_samples = sox_info(path, "-s");
    std::printf("sox on a %s RF64 file: %s\n", fl ? "float" : "24-bit",
                sox_samples == std::to_string(frames)
                    ? "read it, all frames"
                    : ("did not take it: \"" + sox_samples + "\"").c_str());
    // Both rounds use the name big.wav, so this file goes before the next one is created.
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace engine::record
