// The recorder thread's steps, driven one at a time over a temp folder, a FaultFileIo and a
// manual clock, with an inbox that keeps every report.

#include "src/engine/record/recorder.hpp"

#include <cerrno>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "src/engine/record/listing.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/engine/record/wav.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/records/sessions/take_path.hpp"

namespace engine::record {
namespace {

using test::commit;
using test::take_of;

// Locked because a sink may be called from another thread. `take` empties the box, so each check
// sees only the reports since the previous one.
struct Inbox {
  std::mutex mu;
  std::vector<RecReport> got;
  void push(RecReport r) {
    std::lock_guard lock(mu);
    got.push_back(std::move(r));
  }
  std::vector<RecReport> take() {
    std::lock_guard lock(mu);
    return std::exchange(got, {});
  }
};

// A disk whose free-space measure throws once armed: a bug inside the recorder's work.
class ThrowingIo : public FaultFileIo {
 public:
  bool boom = false;
  IoResult<std::uint64_t> free_space(const std::filesystem::path& p) override {
    // Throws instead of returning an error, so it reaches `guarded` and not the ordinary "not
    // measured" path.
    if (boom) throw std::runtime_error("boom");
    return FaultFileIo::free_space(p);
  }
};

// Runs "takes" jobs inline and only notes sleeps, so everything a request causes has happened when
// `handle` returns. The two overview hooks stay empty.
struct RecorderTest : ::testing::Test {
  RecorderTest() {
    // Scripted before the recorder exists: 1 TiB free, so tests that don't set up a full disk have
    // ample room.
    io.script_free_space({std::uint64_t{1} << 40});
    auto [tx, rx] = rt::MpscChannel<RecReq>::make();
    self = tx;
    RecorderDeps deps{io, clock, dir.path() / "recordings",
                      [in = inbox](RecReport r) { in->push(std::move(r)); }, std::move(tx),
                      [this](std::chrono::milliseconds ms) { slept.push_back(ms); },
                      [](std::function<void()> job) {
                        job();
                        return true;
                      }};
    rec.emplace(std::move(deps));
  }
  std::filesystem::path recordings() const { return dir.path() / "recordings"; }
  // Starts a take and throws away the listing that follows, so a test sees only the reports of its
  // own later steps. Tests that check the start's reports send the request themselves.
  std::shared_ptr<Slab> start(std::string key = "t", std::size_t tracks = 2) {
    auto slab = Slab::make(tracks, 192000);
    rec->handle(rec::Start{take_of(tracks, false, key), "", key, slab, 0});
    EXPECT_TRUE(rec->recording());
    inbox->take();
    return slab;
  }

  test::TestDir dir;
  ThrowingIo io;
  rt::ManualClock clock;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::vector<std::chrono::milliseconds> slept;
  RecSender self;
  // Declared last so it is destroyed first: it holds references to `io` and `clock`, and its sleep
  // hook writes to `slept`.
  std::optional<Recorder> rec;
};

// Picks out the reports of one type in the order they were sent.
template <class T>
std::vector<T> only(const std::vector<RecReport>& rs) {
  std::vector<T> out;
  for (const auto& r : rs)
    if (const T* t = std::get_if<T>(&r)) out.push_back(*t);
  return out;
}

TEST_F(RecorderTest, StartUpMakesTheFolderAndListsWhatIsThere) {
  // A bare folder with no take in it, made before start-up, must show up in the first listing.
  std::filesystem::create_directories(recordings() / "Live");
  rec->start_up();
  EXPECT_TRUE(std::filesystem::exists(recordings() / ".metadata_never_index"));
  const auto got = inbox->take();
  // Exactly one report: making the folder and the marker file must not send warnings.
  ASSERT_EQ(got.size(), 1u);
  const auto& list = std::get<report::TakesListed>(got[0]).takes;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Live");
}

TEST_F(RecorderTest, IdleDiskReportsOnlyOnChange) {
  constexpr std::uint64_t X = std::uint64_t{10} << 30;
  // The rows around X test the baseline. Once X + step is sent, X + 1 is only step - 1 away and
  // stays quiet, while X is a full step below and goes out.
  constexpr std::uint64_t step = kDiskReportStep;
  struct Row {
    std::optional<std::uint64_t> free;
    std::optional<report::DiskFree> sent;
  };
  // Each row measures once, in order: the first report always goes out, a second failure is
  // quiet, and only a move of 64 MiB or more either way is reported.
  const std::vector<Row> rows = {
      {std::nullopt, report::DiskFree{false, 0}},
      {std::nullopt, std::nullopt},
      {X, report::DiskFree{true, X}},
      {X + step - 1, std::nullopt},
      {X + step, report::DiskFree{true, X + step}},
      {X + 1, std::nullopt},
      {X, report::DiskFree{true, X}},
      {std::nullopt, report::DiskFree{false, 0}},
  };
  std::vector<std::optional<std::uint64_t>> script;
  for (const auto& r : rows) script.push_back(r.free);
  io.script_free_space(script);
  // The rows share one recorder, so each depends on what the earlier ones sent and they can't be
  // reordered.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rec->idle_disk_report();
    const auto got = inbox->take();
    if (!rows[i].sent) {
      EXPECT_TRUE(got.empty()) << "row " << i;
    } else {
      ASSERT_EQ(got.size(), 1u) << "row " << i;
      EXPECT_EQ(std::get<report::DiskFree>(got[0]), *rows[i].sent) << "row " << i;
    }
  }
}

TEST_F(RecorderTest, MarkersComeBackSortedAndStopAt512) {
  // With no take running a marker is dropped silently, without a warning.
  rec->handle(rec::Marker{"idle", 5});
  EXPECT_TRUE(inbox->take().empty());

  start();
  rec->handle(rec::Marker{"b", 30});
  rec->handle(rec::Marker{"a", 10});
  rec->handle(rec::Marker{"c", 30});
  const auto got = only<report::MarkersRead>(inbox->take());
  // One report for each marker, each carrying the whole list, so the last one shows the final
  // order: "c" stays behind "b", which came first at 30.
  ASSERT_EQ(got.size(), 3u);
  const std::vector<proto::Marker> want = {{10, "a"}, {30, "b"}, {30, "c"}};
  EXPECT_EQ(got.back(), (report::MarkersRead{"t", want}));
  // The sidecar is rewritten with each marker, so the file already agrees while the take still
  // records.
  EXPECT_EQ(read_take(recordings() / "t")->markers, want);

  // Three markers are in already, so 509 more reach the limit of 512.
  for (int i = 3; i < 512; ++i) rec->handle(rec::Marker{"m", 100});
  EXPECT_EQ(only<report::MarkersRead>(inbox->take()).size(), 509u);
  // Position 1 would sort to the front, so the refusal depends on the count and not on the place.
  rec->handle(rec::Marker{"513th", 1});
  EXPECT_TRUE(inbox->take().empty());
  EXPECT_EQ(rec->current()->take.markers.size(), 512u);
}

TEST_F(RecorderTest, SetMarkersClampsOnTheRecordingTakeAndNamesItsRefusals) {
  // A stored take to set markers on.
  start("old");
  rec->handle(rec::Stop{});
  auto slab = start("live");
  // 1000 committed frames plus the 24 dropped ones below make the length of 1024 that the first
  // row clamps to.
  commit(*slab, 1000, [](std::size_t, std::uint64_t) { return 0.f; });
  slab->drop(24);  // lost frames count towards the length

  // Taken from `take_path` itself, so the test checks that the reason is passed on, not how it is
  // worded.
  const auto refusal = proto::take_path("../x").error();
  struct Row {
    rec::SetMarkers req;
    RecReport want;
  };
  // In the first row "late" is clamped from 5000 to 1024 and ties with "end", staying ahead of it
  // because it came first in the request. The other rows cover a stored take, a missing one and a
  // key that is no valid path.
  const std::vector<Row> rows = {
      {{"live", {{5000, "late"}, {10, "early"}, {1024, "end"}}},
       report::MarkersRead{"live", {{10, "early"}, {1024, "late"}, {1024, "end"}}}},
      {{"old", {{7, "b"}, {3, "a"}}}, report::MarkersRead{"old", {{3, "a"}, {7, "b"}}}},
      {{"nope", {{1, "x"}}}, report::Warning{"nope: markers not saved: no take there"}},
      {{"../x", {}}, report::Warning{"../x: markers not saved: " + refusal}},
  };
  for (const auto& row : rows) {
    rec->handle(row.req);
    const auto got = inbox->take();
    ASSERT_EQ(got.size(), 1u) << row.req.key;
    EXPECT_EQ(got[0], row.want) << row.req.key;
  }
  EXPECT_EQ(read_take(recordings() / "old")->markers,
            (std::vector<proto::Marker>{{3, "a"}, {7, "b"}}));
  // The running take keeps its three markers: the stored take's edit and both refusals left it
  // alone.
  EXPECT_EQ(rec->current()->take.markers.size(), 3u);
}

TEST_F(RecorderTest, IdleStopFlushAndListFilesDuringATake) {
  rec->handle(rec::Stop{});
  std::promise<void> reply;
  auto answered = reply.get_future();
  rec->handle(rec::Flush{std::move(reply)});
  // A zero wait only asks whether the reply is there already; the test can't hang if it isn't.
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(inbox->take().empty());
  // A stop with nothing to end must not cost the settle wait.
  EXPECT_TRUE(slept.empty());

  start();
  // Asked during a take, the listing is held back; the one sent by the stop below takes its place.
  rec->handle(rec::ListFiles{});
  rec->tick();
  EXPECT_TRUE(inbox->take().empty());
  rec->handle(rec::Stop{});
  EXPECT_FALSE(rec->recording());
  EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{kStopSettle});
  const auto got = inbox->take();
  ASSERT_EQ(got.size(), 1u);
  const auto& list = std::get<report::TakesListed>(got[0]).takes;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "t");
  // The listing is made after the closing, so it must show the take as closed.
  EXPECT_FALSE(list[0].open);
}

TEST_F(RecorderTest, FlushClosesTheTakeAtOnceWithoutAListing) {
  start();
  std::promise<void> reply;
  auto answered = reply.get_future();
  rec->handle(rec::Flush{std::move(reply)});
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(rec->recording());
  // Unlike a stop, a flush neither waits for the last audio block nor sends a listing.
  EXPECT_TRUE(slept.empty());
  EXPECT_TRUE(inbox->take().empty());
  EXPECT_FALSE(read_take(recordings() / "t")->open);
}

TEST_F(RecorderTest, StartReportsItsTakeAndItsRefusals) {
  auto slab = Slab::make(1, 48000);
  // Sent directly because the fixture's `start` would discard the listing checked here.
  rec->handle(rec::Start{take_of(1, false, "t"), "", "t", slab, 0});
  auto got = inbox->take();  // the listing from the "takes" job
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<report::TakesListed>(got[0]).takes.at(0).name, "t");

  // A stray second start: the owner moved on, so the running take is closed, not orphaned.
  rec->handle(rec::Start{take_of(1, false, "u"), "", "u", Slab::make(1, 48000), 0});
  inbox->take();
  EXPECT_EQ(rec->current()->key, "u");
  // Closed on disk, not merely forgotten: the sidecar of the replaced take says so.
  EXPECT_FALSE(read_take(recordings() / "t")->open);
  rec->handle(rec::Stop{});
  inbox->take();

  // Same name again: the take folder exists.
  rec->handle(rec::Start{take_of(1, false, "t"), "", "t", Slab::make(1, 48000), 0});
  got = inbox->take();
  // The refusal comes first and the listing after it, and no take is left running.
  ASSERT_EQ(got.size(), 2u);
  const auto& stopped = std::get<report::RecordingStopped>(got[0]);
  EXPECT_EQ(stopped.key, "t");
  EXPECT_EQ(stopped.text, "Recording not started: " + (recordings() / "t").string() +
                              " not made: File exists (os error 17)");
  EXPECT_TRUE(std::holds_alternative<report::TakesListed>(got[1]));
  EXPECT_FALSE(rec->recording());
}

TEST_F(RecorderTest, AFullDiskEndsTheTakeFromTheTick) {
  auto slab = start();
  // From here on the disk gives no new room; only what was reserved at the start can still be
  // written.
  io.fill_after(0);
  // More than the room reserved at the start: the next drain must reserve and cannot.
  for (int i = 0; i < 180; ++i) commit(*slab, 1000, [](std::size_t, std::uint64_t) { return 0.5f; });
  // An unforced `stage` reserves before it drains, so a refusal leaves all the frames in the slab.
  // The forced stage in `finish` skips the reservation and writes them into the room held since
  // the start.
  rec->tick();
  EXPECT_FALSE(rec->recording());
  const auto got = inbox->take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], RecReport(report::RecordingStopped{
                        "t", "Recording stopped: No space left on device (os error 28)"}));
  EXPECT_TRUE(std::holds_alternative<report::TakesListed>(got[1]));
  // The full disk still takes the closing: the sidecar says closed, every header holds its
  // file's true data size, so the take needs no recovery, and every track holds every frame.
  const auto take = read_take(recordings() / "t");
  ASSERT_TRUE(take);
  EXPECT_FALSE(take->open);
  EXPECT_EQ(take->frames, 180000u);
  for (const auto& t : take->tracks) {
    const auto bytes = test::file_bytes(recordings() / "t" / t.file);
    // Guards the reads below, which take the last four bytes of the header.
    ASSERT_GE(bytes.size(), wav::kPcmHeaderLen);
    const std::size_t at = wav::kPcmHeaderLen - 4;
    // The size is stored lowest byte first. The top byte is made unsigned before its shift, so a
    // value of 128 or more can't run into the sign bit of an int.
    const std::uint32_t data = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    EXPECT_EQ(data, bytes.size() - wav::kPcmHeaderLen) << t.file;
    // Three bytes a sample, so each track holds 180000 * 3 = 540000 bytes.
    EXPECT_EQ(data, 180000u * 3) << t.file;
  }
}

TEST_F(RecorderTest, ABugEndsTheTakeOrIsLoggedWhileIdle) {
  engine::test::LogCapture logs;
  io.boom = true;
  rec->idle_disk_report();
  // Without a take there is nothing to report as stopped, so the exception leaves only a log line.
  EXPECT_TRUE(inbox->take().empty());
  EXPECT_TRUE(logs.logged("the recorder hit a bug: boom"));
  io.boom = false;
  rec->idle_disk_report();
  // The throw came before any value was noted as sent, so this still counts as the first report
  // and goes out whatever its size.
  EXPECT_EQ(inbox->take().size(), 1u);  // the thread went on

  start();
  io.boom = true;
  clock.advance(kCheckEveryNs);  // the tick measures the disk
  // The exception passes through `tick` into `bug`, which closes the take, reports the stop and
  // then lists.
  rec->tick();
  io.boom = false;
  EXPECT_FALSE(rec->recording());
  const auto got = inbox->take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], RecReport(report::RecordingStopped{
                        "t", "Recording stopped: the recorder hit a bug: boom"}));
  EXPECT_TRUE(std::holds_alternative<report::TakesListed>(got[1]));
  // A take ended by an exception is still closed properly on disk.
  EXPECT_FALSE(read_take(recordings() / "t")->open);
}

}  // namespace
}  // namespace engine::record
