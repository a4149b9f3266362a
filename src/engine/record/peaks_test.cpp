// Peak files for the screen and the overview thread that builds them from the track files,
// over real takes written by the recording and sparse takes of 20 M frames.

#include "src/engine/record/peaks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "src/engine/play/src_track_reader.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/recorder.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/engine/record/wav.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/check/check_recorder.hpp"

namespace engine::record {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A finished take `name` below `recordings`: one 24-bit file per track holding `frames`
// frames, sparse (silent) except for full-scale blocks of 1024 frames at `loud`.
void sparse_take(const fs::path& recordings, const std::string& name, std::size_t tracks,
                 std::uint64_t frames, const std::vector<std::uint64_t>& loud = {}) {
  const fs::path folder = recordings / name;
  fs::create_directories(folder);
  proto::Take take = test::take_of(tracks, false, name);
  take.frames = frames;
  for (const auto& t : take.tracks) {
    const auto head = wav::header({48000, false, t.label, take.started, 0, 0});
    const int fd = ::open((folder / t.file).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(head.size() + frames * 3)), 0);
    std::vector<std::uint8_t> block;
    wav::encode(std::vector<float>(kBinFrames, 1.0f), false, block);
    for (const std::uint64_t at : loud)
      ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(head.size() + at * 3)),
                static_cast<ssize_t>(block.size()));
    ::close(fd);
  }
  std::ofstream(folder / proto::kTakeSidecarFile) << *sidecar_text(take);
}

TEST(ReadPeaks, ShrinksByTheLoudestAndTimesByTheSidecarRate) {
  test::TestDir dir;
  FaultFileIo io;
  sparse_take(dir.path(), "t", 1, 0);
  std::vector<std::uint8_t> bytes(10000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(200 - i % 7);
  write_file(dir / "t" / "peaks.u8", bytes);

  const Peaks p = read_peaks(io, dir.path(), "t");
  EXPECT_NEAR(p.seconds, 213.333f, 0.001f);
  ASSERT_EQ(p.points.size(), 4000u);
  // Stretches of 2 and 3 bytes by turns: [0,2) [2,5) [5,7) …
  std::size_t twos = 0, threes = 0;
  for (std::size_t j = 0; j < 4000; ++j) {
    const std::size_t a = 10000 * j / 4000, b = 10000 * (j + 1) / 4000;
    (b - a == 2 ? twos : threes) += 1;
    EXPECT_EQ(p.points[j], *std::min_element(bytes.begin() + a, bytes.begin() + b)) << j;
  }
  EXPECT_EQ(twos, 2000u);
  EXPECT_EQ(threes, 2000u);

  // Short files come back as they are; a refused key gives nothing.
  write_file(dir / "t" / "peaks.u8", {3, 1, 2});
  EXPECT_EQ(read_peaks(io, dir.path(), "t").points, (std::vector<std::uint8_t>{3, 1, 2}));
  EXPECT_EQ(read_peaks(io, dir.path(), "../t"), Peaks{});

  // Over 64 MiB: not read (sparse, so nothing big is written).
  fs::resize_file(dir / "t" / "peaks.u8", kMaxPeakFileBytes + 1);
  EXPECT_EQ(read_peaks(io, dir.path(), "t"), Peaks{});
  fs::resize_file(dir / "t" / "peaks.u8", kMaxPeakFileBytes);
  EXPECT_EQ(read_peaks(io, dir.path(), "t").points.size(), 4000u);
}

TEST(Overview, ALongTakeIsMeasuredIn16000BinsByTheirFirstBlock) {
  test::TestDir dir;
  FaultFileIo io;
  constexpr std::uint64_t kFrames = 20'000'000;
  constexpr std::uint64_t size = kFrames / kBinFrames;  // 19 531 bytes
  const auto first_byte = [](std::uint64_t w) { return size * w / kOverviewBins; };
  // A bin of two bytes: loud in its first block, and one loud only in its second.
  std::uint64_t wide = 0;
  while (first_byte(wide + 1) - first_byte(wide) < 2) ++wide;
  std::uint64_t wide2 = wide + 1;
  while (first_byte(wide2 + 1) - first_byte(wide2) < 2) ++wide2;
  const std::vector<std::uint64_t> loud = {0, first_byte(wide) * kBinFrames,
                                           (first_byte(wide2) + 1) * kBinFrames,
                                           first_byte(kOverviewBins - 1) * kBinFrames};
  sparse_take(dir.path(), "t", 2, kFrames, loud);

  std::atomic<bool> stop{false};
  build_overview(io, dir / "t", "t", src_track_opener(), stop);
  const auto bytes = file_bytes(dir / "t" / "peaks.u8");
  ASSERT_EQ(bytes.size(), 19531u);
  std::vector<std::uint8_t> want(size, 240);
  for (const std::uint64_t w : {std::uint64_t{0}, wide, kOverviewBins - 1})
    std::fill(want.begin() + first_byte(w), want.begin() + first_byte(w + 1), 0);  // 2 tracks: P 2
  EXPECT_EQ(bytes, want);
}

TEST(Overview, FailuresLeaveNoPeakFile) {
  engine::test::LogCapture logs;
  test::TestDir dir;
  FaultFileIo io;
  sparse_take(dir.path(), "t", 2, 4096);
  fs::remove(dir / "t" / "t2.wav");
  std::atomic<bool> stop{false};
  build_overview(io, dir / "t", "t", src_track_opener(), stop);
  EXPECT_FALSE(fs::exists(dir / "t" / "peaks.u8"));
  EXPECT_TRUE(logs.logged("take overview not built: "));

  sparse_take(dir.path(), "u", 1, 4096);
  stop = true;
  build_overview(io, dir / "u", "u", src_track_opener(), stop);
  EXPECT_FALSE(fs::exists(dir / "u" / "peaks.u8"));
  EXPECT_TRUE(logs.logged("take overview not built: a take started recording"));
}

TEST(Overview, ATakeDeletedMeanwhileLeavesNothing) {
  test::TestDir dir;
  FaultFileIo io;
  sparse_take(dir.path(), "t", 1, 8192);
  // The delete job runs while the files are open: the reads go on from the open files.
  auto opener = [&, inner = src_track_opener()](const fs::path& f, std::uint32_t rate) {
    auto r = inner(f, rate);
    for (const auto& e : fs::directory_iterator(dir / "t")) fs::remove(e.path());
    return r;
  };
  std::atomic<bool> stop{false};
  build_overview(io, dir / "t", "t", opener, stop);
  EXPECT_FALSE(fs::exists(dir / "t"));
}

// The recorder's requests about peaks, with overviews run at once and their answers fed back.
struct PeaksFlow : ::testing::Test {
  PeaksFlow() {
    io.script_free_space({std::uint64_t{1} << 40});
    auto [tx, rx_] = rt::MpscChannel<RecReq>::make();
    rx = std::move(rx_);
    RecorderDeps deps{io, clock, recordings(), [this](RecReport r) { got.push_back(std::move(r)); },
                      std::move(tx), [](std::chrono::milliseconds) {},
                      [](std::function<void()> job) {
                        job();
                        return true;
                      },
                      src_track_opener(),
                      [this](std::function<void()> job) {
                        ++overviews;
                        if (defer)
                          held.push_back(std::move(job));
                        else
                          job();
                        return true;
                      }};
    rec.emplace(std::move(deps));
  }
  fs::path recordings() const { return dir.path() / "recordings"; }
  // Hands the recorder what overview threads sent it.
  void feed_back() {
    while (auto r = rx.try_recv()) rec->handle(std::move(*r));
  }
  std::vector<report::PeaksRead> peaks() {
    std::vector<report::PeaksRead> out;
    for (auto& r : got)
      if (auto* p = std::get_if<report::PeaksRead>(&r)) out.push_back(*p);
    got.clear();
    return out;
  }

  test::TestDir dir;
  FaultFileIo io;
  rt::ManualClock clock;
  RecReceiver rx;
  std::vector<RecReport> got;
  int overviews = 0;
  bool defer = false;                      // overview jobs wait in `held`
  std::vector<std::function<void()>> held;
  std::optional<Recorder> rec;
};

TEST_F(PeaksFlow, AskedPeaksAreBuiltOnceAndSentWhenDone) {
  sparse_take(recordings(), "t", 1, 48000, {0});
  rec->handle(rec::AskPeaks{"t"});
  auto p = peaks();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].points.empty());
  EXPECT_EQ(overviews, 1);
  feed_back();  // OverviewDone for the last asked take
  p = peaks();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].key, "t");
  EXPECT_EQ(p[0].points.size(), 46u);
  EXPECT_EQ(p[0].points[0], 0);
  EXPECT_NEAR(p[0].seconds, 46 * 1024 / 48000.0f, 1e-4);
  EXPECT_FALSE(rec->overviews().busy);
}

TEST_F(PeaksFlow, RecordingStartsNothingAndAFailedTakeWaitsForTheNextStart) {
  sparse_take(recordings(), "bad", 2, 4096);
  fs::remove(recordings() / "bad" / "t2.wav");
  rec->handle(rec::AskPeaks{"bad"});
  feed_back();
  EXPECT_EQ(overviews, 1);
  rec->handle(rec::AskPeaks{"bad"});
  feed_back();
  EXPECT_EQ(overviews, 1);  // tried once until a take starts

  rec->handle(rec::Start{test::take_of(1, false, "live"), "", "live", Slab::make(1, 48000), 0});
  ASSERT_TRUE(rec->recording());
  EXPECT_TRUE(rec->overviews().stop->load());
  peaks();
  rec->handle(rec::AskPeaks{"bad"});
  EXPECT_EQ(overviews, 1);  // nothing starts while recording
  EXPECT_EQ(peaks().size(), 1u);

  rec->handle(rec::Stop{});
  fs::copy_file(recordings() / "bad" / "t1.wav", recordings() / "bad" / "t2.wav");
  rec->handle(rec::AskPeaks{"bad"});
  feed_back();
  EXPECT_EQ(overviews, 2);
  const auto p = peaks();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].points, std::vector<std::uint8_t>(4, 240));
}

TEST_F(PeaksFlow, ATakeAskedWhileAnotherOverviewRunsIsBuiltWhenItEnds) {
  sparse_take(recordings(), "a", 1, 4096);
  sparse_take(recordings(), "b", 1, 8192, {0});
  defer = true;
  rec->handle(rec::AskPeaks{"a"});
  ASSERT_EQ(held.size(), 1u);
  rec->handle(rec::AskPeaks{"b"});  // one overview at a time: b waits
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(peaks().size(), 2u);

  defer = false;
  auto job = std::move(held.front());
  held.clear();
  job();
  feed_back();  // a is done, b was asked last: its overview starts, and its end sends it
  EXPECT_EQ(overviews, 2);
  const auto p = peaks();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].key, "b");
  EXPECT_EQ(p[0].points, (std::vector<std::uint8_t>{0, 240, 240, 240, 240, 240, 240, 240}));
}

}  // namespace
}  // namespace engine::record
