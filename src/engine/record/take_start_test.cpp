// Opening a take and the upkeep tick, with a manual clock and faults on demand.

#include "src/engine/record/take_start.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/engine/record/listing.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/engine/record/wav.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/check/check_recorder.hpp"

namespace engine::record {
namespace {

namespace fs = std::filesystem;
using test::commit;
using test::file_bytes;
using test::Rig;
using test::take_of;
using Op = FaultFileIo::Op;

constexpr std::uint64_t kMs = 1'000'000;

std::uint64_t count(const FaultFileIo& io, Op op) {
  const auto calls = io.calls();
  return static_cast<std::uint64_t>(
      std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.op == op; }));
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
         static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

class Opening : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  tl::expected<Recording, Reports> open(proto::Take take, std::string folder = "") {
    slab = Slab::make(take.tracks.size(), 4 * take.rate);
    return open_take(env, {std::move(take), std::move(folder), "t", slab, 0});
  }
  fs::path recordings() const { return env.recordings; }

  test::TestDir dir;
  FaultFileIo io;
  rt::ManualClock clock;
  RecorderEnv env{io, clock, dir.path() / "recordings"};
  std::shared_ptr<Slab> slab;
};

// Ten minutes after a 2 GiB reserve: 2 tracks × 48 kHz × 3 bytes need 288 000 bytes a second.
TEST_F(Opening, TheDiskCheckWantsTenMinutesAfterTheReserve) {
  const std::uint64_t need = 2 * 48000 * 3;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> free;
    const char* refused;  // nothing: it starts
  };
  const std::vector<Case> cases{
      {"exactly ten minutes", kDiskReserve + need * 600, nullptr},
      {"one byte less", kDiskReserve + need * 600 - 1, "9 min of disk left for 2 tracks"},
      {"less than the reserve", kDiskReserve - 5, "0 min of disk left for 2 tracks"},
      {"no measure", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(recordings());
    io.script_free_space({c.free});
    engine::test::LogCapture logs;
    auto r = open(take_of(2, false), "Band/Live");
    EXPECT_TRUE(fs::is_directory(recordings() / "Band" / "Live"));  // the parent stays
    if (!c.refused) {
      ASSERT_TRUE(r);
      EXPECT_EQ(slab->free_bytes.load(), c.free.value_or(~std::uint64_t{0}));
      EXPECT_TRUE(fs::exists(recordings() / "Band/Live/t/t2.wav"));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failed,
              (RecordingFailed{"t", std::string("Recording not started: ") + c.refused}));
    EXPECT_TRUE(logs.logged(std::string("recording not started: ") + c.refused + " take=t"));
    EXPECT_FALSE(fs::exists(recordings() / "Band/Live/t"));
    ASSERT_TRUE(r.error().takes);
    ASSERT_EQ(r.error().takes->size(), 2u);  // the folders Band and Band/Live
    EXPECT_TRUE(r.error().takes->at(1).folder);
  }
}

TEST_F(Opening, ATakeWithoutTracksMakesItsFoldersAndSidecarOnly) {
  io.script_free_space({std::uint64_t{0}});  // the check passes with nothing to record
  auto r = open(take_of(0, false), "a/b");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::distance(fs::directory_iterator(recordings() / "a/b/t"), {}), 1);
  const auto side = read_take(recordings() / "a/b/t");
  ASSERT_TRUE(side);
  EXPECT_TRUE(side->open);
  std::move(*r).finish();
  EXPECT_FALSE(read_take(recordings() / "a/b/t")->open);
}

TEST_F(Opening, AnExistingTakeFolderIsRefusedAndKept) {
  fs::create_directories(recordings() / "t");
  std::ofstream(recordings() / "t" / "mine.txt") << "keep";
  auto r = open(take_of(1, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failed->text, "Recording not started: " + (recordings() / "t").string() +
                                        " not made: File exists (os error 17)");
  EXPECT_TRUE(fs::exists(recordings() / "t" / "mine.txt"));
  EXPECT_EQ(count(io, Op::Create), 0u);
}

// The sidecar is written before any track file, so a folder cut off half-way is a take; a
// failure on the third file removes both files made, the sidecar and the take folder.
TEST_F(Opening, AFailureOnTheThirdFileLeavesNothing) {
  io.fail_create(3);
  auto r = open(take_of(4, true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failed->text,
            "Recording not started: t3.wav: No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(recordings() / "t"));
  EXPECT_TRUE(fs::is_directory(recordings()));
  EXPECT_TRUE(r.error().takes && r.error().takes->empty());
  const auto calls = io.calls();
  const auto first = [&](Op op) {
    return std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.op == op; });
  };
  EXPECT_LT(first(Op::WriteAtomic), first(Op::Create));
}

TEST_F(Opening, ASidecarThatCannotBeWrittenRefusesTheStart) {
  io.fill_after(0);
  auto r = open(take_of(2, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failed->text,
            "Recording not started: take.txt: No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(recordings() / "t"));
  EXPECT_EQ(count(io, Op::Create), 0u);
}

TEST(Upkeep, FirstSyncAfter50MsAndFirstCheckAfter10s) {
  Rig rig(1, true);
  std::optional<Recording> cur = std::move(rig.rec);
  rig.clock.set_step(7 * kMs);  // every tick reads the clock once and moves it on 7 ms
  rig.io.clear_calls();
  std::optional<std::uint64_t> first_sync, first_check;
  for (std::uint64_t tick = 1; tick <= 1430 && cur; ++tick) {
    const Reports r = upkeep(rig.env, cur);
    EXPECT_FALSE(r.failed);
    const bool synced = count(rig.io, Op::Sync) + count(rig.io, Op::FullSync) > 0;
    if (synced && !first_sync) first_sync = tick;
    if (count(rig.io, Op::FreeSpace) > 0 && !first_check) first_check = tick;
  }
  // Tick k reads (k − 1) × 7 ms: 49 ms is not yet due, 56 ms is.
  EXPECT_EQ(first_sync, 9u);
  EXPECT_EQ(first_check, 1430u);                  // 10.003 s
  EXPECT_EQ(count(rig.io, Op::WriteAtomic), 1u);  // the peak file, with the check
}

TEST(Upkeep, NearlyFullDiskStopsTheTake) {
  for (const std::uint64_t free : {kDiskReserve, kDiskReserve - 1}) {
    Rig rig(2, false);
    std::optional<Recording> cur = std::move(rig.rec);
    rig.io.script_free_space({free});
    commit(*rig.slab, 1000, [](std::size_t, std::uint64_t) { return 0.25f; });
    rig.clock.set(10'000 * kMs);
    engine::test::LogCapture logs;
    const Reports r = upkeep(rig.env, cur);
    EXPECT_EQ(rig.slab->free_bytes.load(), free);
    if (free == kDiskReserve) {
      EXPECT_FALSE(r.failed);
      EXPECT_TRUE(cur);
      continue;
    }
    EXPECT_FALSE(cur);
    EXPECT_EQ(r.failed,
              (RecordingFailed{"t", "Recording stopped: the disk is nearly full (2047 MB left)"}));
    EXPECT_TRUE(logs.logged("recording stopped: the disk is nearly full (2047 MB left) take=t"));
    ASSERT_TRUE(r.takes);
    ASSERT_EQ(r.takes->size(), 1u);
    EXPECT_FALSE(r.takes->at(0).open);
    const auto side = read_take(rig.folder());
    EXPECT_EQ(side->frames, 1000u);
    EXPECT_EQ(test::size_of(rig.track(1)), wav::kPcmHeaderLen + 3000);
  }
}

TEST(Upkeep, AFailingSyncStopsTheTake) {
  Rig rig(2, true);
  std::optional<Recording> cur = std::move(rig.rec);
  commit(*rig.slab, 480, [](std::size_t, std::uint64_t) { return 0.5f; });
  rig.io.fail_sync(1);
  rig.clock.set(50 * kMs);
  const Reports r = upkeep(rig.env, cur);
  EXPECT_FALSE(cur);
  EXPECT_EQ(r.failed, (RecordingFailed{"t", "Recording stopped: Input/output error (os error 5)"}));
  const auto side = read_take(rig.folder());
  EXPECT_FALSE(side->open);
  EXPECT_EQ(side->frames, 480u);
}

TEST(Upkeep, TwoLossesSendOneSlowDiskNotice) {
  Rig rig(1, false);
  std::optional<Recording> cur = std::move(rig.rec);
  EXPECT_FALSE(upkeep(rig.env, cur).notice);
  rig.slab->dropped.fetch_add(256);
  EXPECT_EQ(upkeep(rig.env, cur).notice,
            "The disk is too slow for the recording: 256 frames lost so far (silence in the "
            "files)");
  rig.slab->dropped.fetch_add(256);
  const Reports again = upkeep(rig.env, cur);
  EXPECT_FALSE(again.notice);
  EXPECT_FALSE(again.failed);
  EXPECT_EQ(cur->take.dropped, 512u);
}

// A slow disk must not hold up the notice: it leaves before the lost frames' silence and the
// frames staged before them reach the files, and the silence itself costs no data write.
TEST(Upkeep, TheSlowDiskNoticeLeavesBeforeTheGapIsWritten) {
  Rig rig(2, false);
  std::optional<Recording> cur = std::move(rig.rec);
  const auto one = [](std::size_t, std::uint64_t) { return 0.5f; };
  commit(*rig.slab, 1000, one);
  rig.slab->drop(4800);
  commit(*rig.slab, 500, one);
  std::vector<std::string> notices;
  std::size_t writes_before = ~std::size_t{0};
  rig.env.notify = [&](std::string text) {
    notices.push_back(std::move(text));
    writes_before = count(rig.io, Op::Write) + count(rig.io, Op::Pwrite);
  };
  rig.io.clear_calls();
  const Reports r = upkeep(rig.env, cur);
  EXPECT_FALSE(r.notice);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(notices, (std::vector<std::string>{"The disk is too slow for the recording: 4800 "
                                               "frames lost so far (silence in the files)"}));
  EXPECT_EQ(writes_before, 0u);
  EXPECT_EQ(count(rig.io, Op::Write), 2u);  // each track's 1 000 staged frames, no zeros
  ASSERT_FALSE(cur->stage(true));
  std::move(*cur).finish();
  for (std::size_t t = 0; t < 2; ++t) {
    const auto bytes = file_bytes(rig.track(t));
    ASSERT_EQ(bytes.size(), wav::kPcmHeaderLen + 6300 * 3) << t;
    const auto frame_is_zero = [&](std::size_t f) {
      const std::size_t at = wav::kPcmHeaderLen + f * 3;
      return bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0;
    };
    EXPECT_FALSE(frame_is_zero(999));
    EXPECT_TRUE(frame_is_zero(1000));
    EXPECT_TRUE(frame_is_zero(5799));
    EXPECT_FALSE(frame_is_zero(5800));
  }
}

// A file system that cannot reserve room ahead.
class NoReserveIo : public FaultFileIo {
 public:
  IoResult<void> reserve(int, std::uint64_t, std::uint64_t) override {
    return tl::unexpected(EOPNOTSUPP);
  }
};

// A take of 3 float tracks on a disk that takes 1 MB more once it has started, fed a second at
// a time and ticked until the disk stops it: the take's listed frames and each file's.
struct FullDiskTake {
  std::uint64_t fed = 0;
  std::uint64_t frames = 0;
  std::uint64_t lens[3] = {};
  std::optional<RecordingFailed> failed;
};

FullDiskTake fill_the_disk(FaultFileIo& io) {
  test::TestDir dir;
  rt::ManualClock clock;
  io.script_free_space({std::uint64_t{1} << 40});
  const RecorderEnv env{io, clock, dir.path()};
  const auto slab = Slab::make(3, 192000);
  auto opened = open_take_steps(env, {take_of(3, true), "", "t", slab, 0});
  EXPECT_TRUE(opened);
  if (!opened) return {};
  std::optional<Recording> cur = std::move(*opened);
  const auto ramp = [](std::size_t, std::uint64_t i) { return static_cast<float>(i); };
  io.fill_after(1'000'000);
  FullDiskTake out;
  for (int i = 0; i < 60 && cur; ++i) {
    EXPECT_TRUE(commit(*slab, 48000, ramp));
    out.fed += 48000;
    out.failed = upkeep(env, cur).failed;
  }
  EXPECT_FALSE(cur) << "the disk never filled";
  const auto side = read_take(dir.path() / "t");
  EXPECT_TRUE(side && !side->open);
  if (side) out.frames = side->frames;
  for (std::size_t t = 0; t < 3; ++t) {
    const auto bytes = file_bytes(dir.path() / "t" / ("t" + std::to_string(t + 1) + ".wav"));
    out.lens[t] = (bytes.size() - wav::kFloatHeaderLen) / 4;
    EXPECT_EQ(le32(bytes, wav::kFloatHeaderLen - 4), out.lens[t] * 4) << t;  // true size
  }
  return out;
}

// A disk that fills stops the take at the drain whose room it cannot reserve; the closing
// drain fits in the room reserved before, so every track holds every frame fed, the take
// lists that length, and the given-back room takes the closed sidecar.
TEST(Upkeep, DiskFullStopsEveryTrackAtTheTakesLength) {
  FaultFileIo io;
  engine::test::LogCapture logs;
  const FullDiskTake t = fill_the_disk(io);
  EXPECT_EQ(t.failed,
            (RecordingFailed{"t", "Recording stopped: No space left on device (os error 28)"}));
  EXPECT_EQ(t.frames, t.fed);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(t.lens[k], t.fed) << k;
  EXPECT_FALSE(logs.logged("last frames not written"));
  EXPECT_FALSE(logs.logged("a file not closed"));
  EXPECT_FALSE(logs.logged("take sidecar not written"));
}

// Without reservations the disk fills inside a round of track writes: the tracks end ragged,
// and the take is as long as its shortest file and closed all the same.
TEST(Upkeep, DiskFullWithoutReservationsListsTheShortestFile) {
  NoReserveIo io;
  engine::test::LogCapture logs;
  const FullDiskTake t = fill_the_disk(io);
  EXPECT_EQ(t.failed,
            (RecordingFailed{"t", "Recording stopped: No space left on device (os error 28)"}));
  EXPECT_EQ(t.frames, *std::min_element(std::begin(t.lens), std::end(t.lens)));
  EXPECT_LT(t.frames, t.fed);
  EXPECT_TRUE(logs.logged("last frames not written: No space left on device (os error 28)"));
}

}  // namespace
}  // namespace engine::record
