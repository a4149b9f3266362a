/*
 * Runs Track, sync_pass and close_track on real files in a fresh folder, then checks the bytes on
 * disk and the calls the FaultFileIo recorded. Faults are set just before the step they should
 * hit, and the call list is cleared after the files are created so that only the step under test
 * is counted. Offsets build on the 690-byte header of the 24-bit form: samples start at 690, and
 * the sizes are read at 4 and 686.
 */
#include "src/engine/record/track.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "src/engine/record/sync.hpp"
#include "src/engine/record/testing/dir.hpp"
#include "src/engine/record/wav.hpp"

namespace engine::record {
namespace {

using Op = FaultFileIo::Op;

// A file that cannot be opened gives an empty vector, on which le32 throws through at() instead of
// reading past the end.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Lowest byte first: 0x62, 0x0E, 0, 0 reads as 3682. The top byte is cast before its shift so that
// a value of 0x80 or more does not reach the sign bit of an int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
         static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

proto::TrackInfo track_info(std::string file) {
  proto::TrackInfo t;
  t.file = std::move(file);
  t.label = "In 1";
  return t;
}

proto::Take take(bool float_ = false) {
  proto::Take t;
  t.name = "t";
  t.started = "2026-12-18 05:40:01";
  t.rate = 48000;
  t.float_ = float_;
  return t;
}

class TrackTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test creates files under an empty path.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // Creates 0.wav, 1.wav and so on. A file that fails is reported and left out, so the result can
  // be shorter than n; callers assert the size before they index.
  std::vector<Track> make(std::size_t n, FileIo& file_io) {
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < n; ++i) {
      auto t =
          Track::create(file_io, dir.path(), track_info(std::to_string(i) + ".wav"), take(), 0);
      EXPECT_TRUE(t) << t.error();
      if (t) tracks.push_back(std::move(*t));
    }
    return tracks;
  }

  // Tracks are locals of the test bodies, so they close their files before this folder and io are
  // destroyed.
  test::TestDir dir;
  FaultFileIo io;
};

TEST_F(TrackTest, ThousandFramesGiveOddSizedDataWithoutPad) {
  auto tracks = make(1, posix_file_io());
  ASSERT_EQ(tracks.size(), 1u);
  std::vector<float> samples(1000, 0.25f);
  wav::encode(samples, false, tracks[0].pending);
  ASSERT_TRUE(tracks[0].write(false, 0));
  EXPECT_EQ(tracks[0].data_len, 3000u);
  std::uint64_t turn = 0;
  // Writing samples leaves the header's sizes alone; the pass fills them in. 1000 frames of 3
  // bytes make 3000 data bytes and a file of 3690, and the size at offset 4 leaves out the first 8
  // bytes: 3682.
  ASSERT_TRUE(sync_pass(tracks, turn, false));
  const auto b = file_bytes(dir / "0.wav");
  ASSERT_EQ(b.size(), 3690u);
  EXPECT_EQ(le32(b, 4), 3682u);
  EXPECT_EQ(le32(b, 686), 3000u);
  // The room for the 64-bit form stays a JUNK chunk while the sizes fit 32 bits.
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "JUNK");
}

TEST_F(TrackTest, CreateFailureNamesTheFile) {
  io.fail_create(1);
  auto t = Track::create(io, dir.path(), track_info("03 Vox.wav"), take(), 0);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "03 Vox.wav: No space left on device (os error 28)");
}

TEST_F(TrackTest, DiskFullCutsBackToTheGoodDataAndTheNextWriteFollowsOn) {
  auto tracks = make(1, io);
  ASSERT_EQ(tracks.size(), 1u);
  Track& t = tracks[0];
  const auto good = std::vector<std::uint8_t>(300, 0x11);
  t.pending = good;
  ASSERT_TRUE(t.write(false, 0));
  t.pending.clear();

  // The disk takes part of the next block, then is full.
  io.fill_after(1000);
  t.pending.assign(3000, 0x22);
  const auto failed = t.write(false, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
  EXPECT_EQ(t.data_len, 300u);
  EXPECT_EQ(t.pending.size(), 3000u);
  EXPECT_EQ(std::filesystem::file_size(dir / "0.wav"), 690u + 300u);

  // The failed write left the 0x22 block in pending, so it can be tried again as it is. It has to
  // start at 690 + 300 = 990, right after the good bytes.
  io.unfill();
  ASSERT_TRUE(t.write(false, 0));
  EXPECT_EQ(t.data_len, 3300u);
  const auto b = file_bytes(dir / "0.wav");
  ASSERT_EQ(b.size(), 690u + 3300u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 690, b.begin() + 990), good);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 990, b.end()),
            std::vector<std::uint8_t>(3000, 0x22));

  // Silence comes in pieces of at most the shared zero block.
  ASSERT_TRUE(t.write(true, 100000));
  // The 3000 bytes still in pending are not written by a silence call. Only 49152 of the 100000
  // zeros asked for go out, so the file ends at 690 + 3300 + 49152 = 53142.
  EXPECT_EQ(t.data_len, 3300u + kSilenceBytes);
  EXPECT_EQ(std::filesystem::file_size(dir / "0.wav"), 690u + 3300u + kSilenceBytes);
}

// Which track each flush of a pass went to, and whether it was a full one.
std::vector<std::pair<int, bool>> flushes(const FaultFileIo& io) {
  // The descriptor stands for the track, which works because a test's tracks are all open at once
  // and so have different ones.
  std::vector<std::pair<int, bool>> out;
  for (const auto& c : io.calls())
    if (c.op == Op::Sync || c.op == Op::FullSync) out.emplace_back(c.fd, c.op == Op::FullSync);
  return out;
}

TEST_F(TrackTest, APassCoversAFortiethOfTheTracksInRotation) {
  // The share is rounded up: 41 tracks need 2 a pass and 100 need 3. The second pass goes on where
  // turn stands, so 100 tracks see 0, 1, 2 and then 3, 4, 5, while a single track is flushed
  // twice.
  for (const auto& [n, per_pass] :
       std::map<std::size_t, std::size_t>{{1, 1}, {40, 1}, {41, 2}, {100, 3}}) {
    SCOPED_TRACE(n);
    auto tracks = make(n, io);
    ASSERT_EQ(tracks.size(), n);
    std::uint64_t turn = 0;
    io.clear_calls();
    ASSERT_TRUE(sync_pass(tracks, turn, false));
    ASSERT_TRUE(sync_pass(tracks, turn, false));
    const auto f = flushes(io);
    ASSERT_EQ(f.size(), 2 * per_pass);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].first, tracks[i % n].fd());
  }
  // With no tracks there is nothing to rotate over, and the pass must succeed without touching the
  // disk.
  std::vector<Track> none;
  std::uint64_t turn = 0;
  io.clear_calls();
  EXPECT_TRUE(sync_pass(none, turn, false));
  EXPECT_TRUE(io.calls().empty());
}

TEST_F(TrackTest, FullSyncWhenSyncsPlusIndexIsAMultipleOf15) {
  auto tracks = make(3, io);
  ASSERT_EQ(tracks.size(), 3u);
  std::uint64_t turn = 0;
  io.clear_calls();
  // One of the 3 tracks is flushed per pass, 30 times each in 90 passes. Adding the index keeps
  // the slower full flushes apart: they fall on passes 38, 40 and 42, then 83, 85 and 87, counted
  // from 0.
  for (int i = 0; i < 90; ++i) ASSERT_TRUE(sync_pass(tracks, turn, true));
  const auto f = flushes(io);
  ASSERT_EQ(f.size(), 90u);
  std::vector<std::size_t> full_at;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i].second) full_at.push_back(i);
  // Track k's s-th flush is call 3(s-1)+k; full when s + k is 15 or 30.
  EXPECT_EQ(full_at, (std::vector<std::size_t>{3 * 12 + 2, 3 * 13 + 1, 3 * 14 + 0, 3 * 27 + 2,
                                               3 * 28 + 1, 3 * 29 + 0}));
  for (const Track& t : tracks) EXPECT_EQ(t.syncs, 30u);
}

TEST_F(TrackTest, PassRewritesSizesAndDropsTheDurableRange) {
  auto tracks = make(1, io);
  ASSERT_EQ(tracks.size(), 1u);
  Track& t = tracks[0];
  t.pending.assign(5000, 1);
  ASSERT_TRUE(t.write(false, 0));
  std::uint64_t turn = 0;
  io.clear_calls();
  ASSERT_TRUE(sync_pass(tracks, turn, true));
  // write leaves pending filled, so assign replaces the 5000 old bytes and the data grows by 4000
  // to 9000.
  t.pending.assign(4000, 1);
  ASSERT_TRUE(t.write(false, 0));
  ASSERT_TRUE(sync_pass(tracks, turn, true));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> drops;
  for (const auto& c : io.calls())
    if (c.op == Op::DropCache) drops.emplace_back(c.offset, c.len);
  // The first range ends at 5690. The second starts at 4096, the multiple of 4096 below that, so
  // the bytes around the old end are dropped again; it runs to 9690.
  const std::uint64_t end1 = 690 + 5000, end2 = 690 + 9000;
  EXPECT_EQ(drops,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, end1}, {4096, end2 - 4096}}));
  const auto b = file_bytes(dir / "0.wav");
  EXPECT_EQ(le32(b, 4), end2 - 8);
  EXPECT_EQ(le32(b, 686), 9000u);
}

TEST_F(TrackTest, AFailingSyncEndsThePassWithTheSystemText) {
  auto tracks = make(2, io);
  ASSERT_EQ(tracks.size(), 2u);
  for (Track& t : tracks) {
    t.pending.assign(30, 1);
    ASSERT_TRUE(t.write(false, 0));
  }
  std::uint64_t turn = 0;
  // Two tracks mean one flush a pass, so the second sync is that of track 1 in the second pass.
  io.fail_sync(2);
  ASSERT_TRUE(sync_pass(tracks, turn, false));
  const auto r = sync_pass(tracks, turn, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Input/output error (os error 5)");
  // The failed file's sizes were not rewritten; the next pass goes on with the rotation.
  EXPECT_EQ(le32(file_bytes(dir / "1.wav"), 4), 0u);
  ASSERT_TRUE(sync_pass(tracks, turn, false));
  EXPECT_EQ(le32(file_bytes(dir / "0.wav"), 4), 690u + 30u - 8u);
}

TEST_F(TrackTest, ClosingFlushesFullyAroundTheFinalSizes) {
  auto tracks = make(1, io);
  ASSERT_EQ(tracks.size(), 1u);
  tracks[0].pending.assign(12, 1);
  ASSERT_TRUE(tracks[0].write(false, 0));
  io.clear_calls();
  ASSERT_TRUE(close_track(tracks[0], true));
  std::vector<Op> ops;
  for (const auto& c : io.calls()) ops.push_back(c.op);
  // The samples are made durable before the sizes that count them, and the sizes after that. In
  // another order a power cut could leave a header that claims samples the disk never got.
  EXPECT_EQ(ops, (std::vector<Op>{Op::FullSync, Op::Pwrite, Op::Pwrite, Op::FullSync}));
  // The count starts at this call and includes full syncs, so the next flush fails although two
  // have gone through before.
  io.fail_sync(1);
  EXPECT_EQ(close_track(tracks[0], true).error(), "Input/output error (os error 5)");
}

TEST(SyncDue, FiftyMillisecondsOnTheMonotonicClock) {
  using namespace std::chrono;
  const steady_clock::time_point t0{seconds(100)};
  EXPECT_FALSE(sync_due(t0, t0 + milliseconds(49)));
  EXPECT_TRUE(sync_due(t0, t0 + milliseconds(50)));
  // A time before the last sync gives -500 ms, which must not be due; an unsigned difference would
  // wrap round to a huge span.
  EXPECT_FALSE(sync_due(t0, t0 - milliseconds(500)));
}

}  // namespace
}  // namespace engine::record
