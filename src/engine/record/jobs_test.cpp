// Take housekeeping jobs against real folders: one table of the disk's disagreements with
// their exact notices, and a delete held on a "takes" thread while a take records.

#include "src/engine/record/jobs.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "src/engine/record/listing.hpp"
#include "src/engine/record/recorder.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/check/check_recorder.hpp"

namespace engine::record {
namespace {

namespace fs = std::filesystem;

// make_take puts this port on track 0, so a row can tell a cleared port from one that was never
// set.
const proto::HwPort kOut{"desk", 4, proto::Width::Mono};

// A finished take of `tracks` tracks at `key` below `root`, with empty track files.
void make_take(const fs::path& root, const std::string& key, std::size_t tracks = 3) {
  const fs::path folder = root / key;
  fs::create_directories(folder);
  proto::Take take = test::take_of(tracks, false, folder.filename().string());
  take.tracks[0].plays_to = kOut;
  for (const auto& t : take.tracks) std::ofstream(folder / t.file);
  std::ofstream(folder / proto::kTakeSidecarFile) << *sidecar_text(take);
}

// One case: setup fills the recordings folder, job runs against it, notice is the exact warning
// text or nullopt when none may come, and check looks at the disk afterwards.
struct Row {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::function<void(const JobEnv&)> job;
  std::optional<std::string> notice;
  std::function<void(const fs::path&)> check;
};

// Each row gets its own temporary folder, log capture and file layer, so rows cannot affect one
// another and may reuse names such as "t" and "A".
TEST(TakeJobs, EachDisagreementWithTheDiskGivesItsNotice) {
  const std::vector<Row> rows = {
      {"remap the recording take", [](auto& r) { make_take(r, "t"); },
       [](auto& e) { remap_job(e, "t", {{1, kOut}}, true); }, "t not remapped: it is still recording",
       [](auto& r) { EXPECT_FALSE(read_take(r / "t")->tracks[1].plays_to); }},
      {"remap track 3 of 3", [](auto& r) { make_take(r, "t"); },
       [](auto& e) { remap_job(e, "t", {{1, kOut}, {3, kOut}}, false); },
       "t not remapped: the take has no such track",
       [](auto& r) { EXPECT_FALSE(read_take(r / "t")->tracks[1].plays_to); }},
      {"remap clears a port and sets one", [](auto& r) { make_take(r, "F/t"); },
       [](auto& e) { remap_job(e, "F/t", {{0, std::nullopt}, {2, kOut}}, false); }, std::nullopt,
       [](auto& r) {
         // Built without make_take's port on track 0, so equal texts show that the nullopt entry
         // cleared track 0, that track 2 was set, and that the rest of the sidecar kept its
         // content.
         proto::Take want = test::take_of(3, false, "t");
         want.tracks[2].plays_to = kOut;
         EXPECT_EQ(*sidecar_text(*read_take(r / "F/t")), *sidecar_text(want));  // only plays_to
       }},
      {"new folder nine deep", [](auto&) {},
       [](auto& e) { new_folder_job(e, "a/b/c/d/e/f/g/h/i"); },
       "a/b/c/d/e/f/g/h/i not made: folders go up to 8 deep",
       [](auto& r) { EXPECT_FALSE(fs::exists(r / "a")); }},
      {"new folder that exists", [](auto& r) { fs::create_directories(r / "F"); },
       [](auto& e) { new_folder_job(e, "F"); }, std::nullopt,
       [](auto& r) { EXPECT_TRUE(fs::is_directory(r / "F")); }},
      {"rename in letter case only", [](auto& r) { make_take(r, "A"); },
       [](auto& e) { rename_job(e, "A", "a"); }, std::nullopt,
       [](auto& r) {
         // Where letter case counts, "a" does not exist beforehand, so this row takes the
         // no-replace rename; the second check needs such a file system too.
         EXPECT_TRUE(read_take(r / "a"));
         EXPECT_FALSE(fs::exists(r / "A"));
       }},
      {"rename in letter case onto another take",
       [](auto& r) {
         // Different track counts, 3 and 1, let the check tell which take ended up under which
         // name.
         make_take(r, "A", 3);
         make_take(r, "a", 1);
       },
       [](auto& e) { rename_job(e, "A", "a"); }, "A not renamed: a already exists",
       [](auto& r) {
         EXPECT_EQ(read_take(r / "a")->tracks.size(), 1u);
         EXPECT_EQ(read_take(r / "A")->tracks.size(), 3u);
       }},
      {"rename onto an empty folder in letter case",
       [](auto& r) {
         // A plain POSIX rename would silently replace an empty directory, so this row fails if
         // the target check and the no-replace call are both lost.
         make_take(r, "A");
         fs::create_directories(r / "a");
       },
       [](auto& e) { rename_job(e, "A", "a"); }, "A not renamed: a already exists",
       [](auto& r) { EXPECT_TRUE(read_take(r / "A")); }},
      {"rename onto B",
       [](auto& r) {
         make_take(r, "A");
         make_take(r, "B");
       },
       [](auto& e) { rename_job(e, "A", "B"); }, "A not renamed: B already exists",
       [](auto& r) { EXPECT_TRUE(read_take(r / "A")); }},
      {"rename into new folders", [](auto& r) { make_take(r, "A"); },
       [](auto& e) { rename_job(e, "A", "x/y/A"); }, std::nullopt,
       [](auto& r) { EXPECT_TRUE(read_take(r / "x/y/A")); }},
      {"delete a folder holding a take", [](auto& r) { make_take(r, "F/t"); },
       [](auto& e) { delete_job(e, "F"); }, "F not deleted: Directory not empty (os error 39)",
       [](auto& r) { EXPECT_TRUE(read_take(r / "F/t")); }},
      {"delete a folder of leftovers",
       [](auto& r) {
         // No sidecar here, just its temporary file, so delete_take treats "F" as a plain folder
         // and must clear all three files before the folder can go.
         fs::create_directories(r / "F");
         std::ofstream(r / "F/.DS_Store");
         std::ofstream(r / "F" / (std::string(proto::kTakeSidecarFile) + ".77.3.tmp"));
         std::ofstream(r / "F/peaks.u8.77.4.tmp");
       },
       [](auto& e) { delete_job(e, "F"); }, std::nullopt,
       [](auto& r) { EXPECT_FALSE(fs::exists(r / "F")); }},
      {"delete a take whose files are gone",
       [](auto& r) {
         // The sidecar stays and still names the three tracks, so each track removal meets ENOENT
         // and the delete has to carry on.
         make_take(r, "t");
         for (int i = 1; i <= 3; ++i) fs::remove(r / "t" / ("t" + std::to_string(i) + ".wav"));
       },
       [](auto& e) { delete_job(e, "t"); }, std::nullopt,
       [](auto& r) { EXPECT_FALSE(fs::exists(r / "t")); }},
      {"delete keeps the user's files",
       [](auto& r) {
         // The peaks file belongs to the take and goes. The other three stay, even the .tmp names:
         // neither matches what remove_leftovers clears. The folder is then not empty, which the
         // delete accepts without a notice.
         make_take(r, "t");
         std::ofstream(r / "t/notes.txt");
         std::ofstream(r / "t/notes.tmp");
         std::ofstream(r / "t/t1.wav.5.6.tmp");
         std::ofstream(r / "t/peaks.u8");
       },
       [](auto& e) { delete_job(e, "t"); }, std::nullopt,
       [](auto& r) {
         // Directory iteration has no fixed order, so the names are sorted before comparing.
         std::vector<std::string> left;
         for (const auto& e : fs::directory_iterator(r / "t")) left.push_back(e.path().filename());
         std::sort(left.begin(), left.end());
         EXPECT_EQ(left, (std::vector<std::string>{"notes.tmp", "notes.txt", "t1.wav.5.6.tmp"}));
       }},
      {"delete a missing name", [](auto&) {}, [](auto& e) { delete_job(e, "nope"); },
       "nope not deleted: no take there", [](auto&) {}},
      {"delete a take whose sidecar does not read",
       [](auto& r) {
         // The sidecar exists but does not parse, so the plain-folder branch is skipped and
         // read_take fails before any removal; the track file must survive.
         make_take(r, "t");
         std::ofstream(r / "t" / proto::kTakeSidecarFile) << "{ not a take";
       },
       [](auto& e) { delete_job(e, "t"); }, "t not deleted: no take there",
       [](auto& r) { EXPECT_TRUE(fs::exists(r / "t/t1.wav")); }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Must exist before the job runs to catch the line the delete logs.
    engine::test::LogCapture logs;
    test::TestDir dir;
    const fs::path root = dir / "recordings";
    fs::create_directories(root);
    row.setup(root);
    std::vector<RecReport> got;
    // No fault is set, so the calls reach the real disk.
    FaultFileIo io;
    row.job(JobEnv{io, root, [&](RecReport r) { got.push_back(std::move(r)); }});
    // A failed step gives the warning and then the listing, a successful one the listing alone.
    // Being an assertion, it also guards the element access below.
    ASSERT_EQ(got.size(), row.notice ? 2u : 1u);
    if (row.notice) {
      EXPECT_EQ(got[0], RecReport(report::Warning{*row.notice}));
    }
    // The job has finished and nothing has changed the disk since, so a second walk must match the
    // listing it sent.
    std::vector<proto::TakeInfo> list;
    walk(root, "", 0, list);
    EXPECT_EQ(got.back(), RecReport(report::TakesListed{list}));
    row.check(root);
    // Matched by the row's name: rename the row and this check has to follow, or it silently stops
    // running.
    if (std::string(row.name) == "delete keeps the user's files") {
      EXPECT_TRUE(logs.logged_exactly("take deleted take=t"));
    }
  }
}

// Calls the file layer directly, because rename_take would already refuse "B" at its stat and
// never reach the no-replace rename.
TEST(TakeJobs, ARenameNeverReplacesWhatAppearedMeanwhile) {
  test::TestDir dir;
  make_take(dir.path(), "A");
  make_take(dir.path(), "B");
  FaultFileIo io;
  EXPECT_EQ(io.rename_noreplace(dir / "A", dir / "B").error(), EEXIST);
  EXPECT_TRUE(read_take(dir / "A"));
}

// While a take records, a delete held on its "takes" thread does not hold up the drain.
TEST(TakeJobs, ARecordingTakeKeepsDrainingWhileADeleteIsHeld) {
  test::TestDir dir;
  const fs::path root = dir / "recordings";
  make_take(root, "old");
  FaultFileIo io;
  // 2^40 bytes, and the last scripted answer repeats, so low space cannot disturb the take.
  io.script_free_space({std::uint64_t{1} << 40});
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  // Reports that a removal has begun, then blocks it. The gate runs before each removal, but once
  // release is set the later ones pass straight through.
  io.gate_remove([&] {
    std::unique_lock lock(mu);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  // Shared pointers, captured by value in the sink, because the job's thread calls it as well as
  // this one; inbox_mu guards both the list and the flag.
  auto inbox = std::make_shared<std::vector<RecReport>>();
  auto inbox_mu = std::make_shared<std::mutex>();
  auto from_job = std::make_shared<bool>(false);
  rt::ManualClock clock;
  auto [tx, rx] = rt::MpscChannel<RecReq>::make();
  Recorder rec(RecorderDeps{io, clock, root,
                            [inbox, inbox_mu, from_job, me = std::this_thread::get_id()](
                                RecReport r) {
                              std::lock_guard lock(*inbox_mu);
                              // The job's closing listing: from another thread, without the
                              // old take (the start's listing still shows it). Nothing touches
                              // the disk layer after it.
                              const auto* l = std::get_if<report::TakesListed>(&r);
                              if (l && std::this_thread::get_id() != me &&
                                  std::none_of(l->takes.begin(), l->takes.end(),
                                               [](const auto& t) { return t.name == "old"; }))
                                *from_job = true;
                              inbox->push_back(std::move(r));
                            },
                            tx, [](std::chrono::milliseconds) {}, {}});
  auto slab = Slab::make(32, 48000);
  // 32 tracks into a slab of 48000 frames, started before the delete so that both are under way
  // together.
  rec.handle(rec::Start{test::take_of(32, false, "live"), "", "live", slab, 0});
  ASSERT_TRUE(rec.recording());
  rec.handle(rec::DeleteTake{"old"});
  {
    std::unique_lock lock(mu);
    // Waits until the delete really sits in the gate; otherwise the audio below could be drained
    // before the removal had begun, and the test would prove nothing.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
  }
  // Three slabs' worth of audio while the delete waits.
  for (int i = 0; i < 3 * 48; ++i) {
    // 144 commits of 1000 frames make 144000, three times what the slab holds. Unless tick drains
    // it while the delete is blocked, the slab runs full after 48 commits.
    ASSERT_TRUE(test::commit(*slab, 1000, [](std::size_t, std::uint64_t) { return 0.25f; }));
    clock.advance(20'000'000);
    rec.tick();
  }
  {
    std::lock_guard lock(mu);
    // Set under the mutex, so the gate cannot miss the change between testing release and going to
    // sleep.
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(slab->dropped.load(), 0u);
  rec.handle(rec::Stop{});
  // The finished sidecar must agree with the slab: nothing dropped, and all 144 × 1000 frames
  // counted.
  EXPECT_EQ(read_take(root / "live")->dropped, 0u);
  EXPECT_EQ(read_take(root / "live")->frames, 144000u);
  // The held job ends on its own thread; wait (bounded) for its listing, so `io` outlives it.
  bool done = false;
  // Up to 20000 sleeps of at least 1 ms, so about 20 seconds or more before giving up. The lock is
  // released before each sleep so the job's thread can deliver its report.
  for (int i = 0; i < 20000 && !done; ++i) {
    {
      std::lock_guard lock(*inbox_mu);
      done = *from_job;
    }
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done);
  // Can be checked now because the listing is sent after the delete step has returned.
  EXPECT_FALSE(fs::exists(root / "old"));
}

}  // namespace
}  // namespace engine::record
