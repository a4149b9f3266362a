// The writer handle against a queue the test reads itself, the recorder thread it spawns, and
// the disk faults a file configures.

#include "src/engine/record/writer_handle.hpp"

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "src/engine/record/faults.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/testing/dir.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::record {
namespace {

// The half second shows whether `nanos` reaches the time reference, and the one-digit month, day,
// minute and second show the zero padding.
constexpr LocalInstant kSunday{2026, 3, 1, 21, 5, 9, 500'000'000};

// A writer on a queue with no recorder thread behind it: requests stay in `rx` until the test
// takes them. The clock stands still, so every start falls in the same second.
struct Handle {
  Handle() {
    auto [tx, rx_] = rt::MpscChannel<RecReq>::make();
    // The receiver has to move into the member: left in the local binding it would go at the end
    // of the constructor, and later sends would find nobody.
    rx = std::move(rx_);
    writer.emplace(std::move(tx), [] { return kSunday; });
  }
  // Takes the oldest request, so earlier ones have to be read first. An empty queue fails the test
  // but gives a default start, so the remaining checks still run; a request of another kind makes
  // `std::get` throw.
  rec::Start next_start() {
    auto r = rx.try_recv();
    EXPECT_TRUE(r && std::holds_alternative<rec::Start>(*r));
    return r ? std::get<rec::Start>(std::move(*r)) : rec::Start{};
  }
  RecReceiver rx;
  std::optional<Writer> writer;
};

TEST(Writer, NamesTheTakeFromTheInstantAndTheSession) {
  Handle h;
  proto::MixerState state;
  state.session.name = "Shows/Sunday Service";
  state.device_state = proto::device_state::Open{48000, 2, 2, 64};
  const auto started = h.writer->start(state, "Live");
  const auto req = h.next_start();
  EXPECT_EQ(req.take.name, "2026-03-01 21-05-09 Sunday Service");
  EXPECT_EQ(req.take.started, "2026-03-01 21:05:09");
  EXPECT_EQ(req.take.session, state.session.name);
  // 21 h, 5 min and 9.5 s are 75 909.5 s after midnight, times 48 000.
  EXPECT_EQ(req.time_ref, 3'643'656'000u);
  EXPECT_EQ(req.take.rate, 48000u);
  EXPECT_EQ(req.take.block, 64u);
  EXPECT_TRUE(req.take.open);
  EXPECT_EQ(req.folder, "Live");
  EXPECT_EQ(req.key, "Live/2026-03-01 21-05-09 Sunday Service");
  EXPECT_EQ(started.status.take, req.key);
  EXPECT_EQ(started.status.started, req.take.started);
  // Compares the pointers: the owner and the recorder must hold one slab, not two of the same
  // shape.
  EXPECT_EQ(started.slab, req.slab);
  EXPECT_TRUE(h.writer->recording());
}

// The slab is made ahead on a helper (here: run by hand), one per wish, the latest wish wins,
// and the start takes it; nothing is made beside a recording take.
TEST(Writer, TheNextTakesSlabIsMadeAheadAndTheStartTakesIt) {
  Handle h;
  std::vector<std::function<void()>> jobs;
  // Jobs are kept instead of run, so the test decides when the helper works and can change the
  // wish before that.
  h.writer->slab_spawner([&](std::function<void()> job) {
    jobs.push_back(std::move(job));
    return true;
  });
  proto::MixerState state;
  state.device = proto::DeviceInfo{"desk", "Desk"};
  state.device_state = proto::device_state::Open{48000, 0, 64, 64};
  for (std::uint16_t i = 0; i < 3; ++i)
    state.record.outs.push_back({"desk", i, proto::Width::Mono});
  // With no inputs picked, the three mono outs are the whole take, which matches the shape asked
  // for with `prepare(3, 48000)`.
  state.record.pick = std::vector<proto::HwPort>{};

  h.writer->prepare(2, 48000);
  h.writer->prepare(2, 48000);
  h.writer->prepare(3, 48000);  // changed while the first is made: made after it
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  EXPECT_FALSE(h.writer->prepared(2, 48000));
  EXPECT_TRUE(h.writer->prepared(3, 48000));

  const auto started = h.writer->start(state, "");
  EXPECT_EQ(started.slab->channels(), 3u);
  // Four seconds at 48 000.
  EXPECT_EQ(started.slab->capacity(), 192000u);
  EXPECT_FALSE(h.writer->prepared(3, 48000));  // taken, not copied
  h.writer->prepare(3, 48000);
  EXPECT_EQ(jobs.size(), 1u);  // recording: nothing is made ahead
  // Without this the writer still counts as recording, and the next `prepare` would return before
  // it queues a job.
  h.writer->take_mark();

  // A spare of another shape is let go; the start then makes its own.
  h.writer->prepare(3, 96000);
  ASSERT_EQ(jobs.size(), 2u);
  jobs[1]();
  EXPECT_TRUE(h.writer->prepared(3, 96000));
  const auto other = h.writer->start(state, "");
  // The state still has the device open at 48 kHz, so the start asks for 4 × 48 000 and not the
  // spare's 4 × 96 000 = 384 000.
  EXPECT_EQ(other.slab->capacity(), 192000u);
  EXPECT_FALSE(h.writer->prepared(3, 96000));
}

TEST(Writer, WithoutADeviceRecordsAt48kHzAndARefusedFolderIsTheTop) {
  Handle h;
  proto::MixerState state;
  const auto started = h.writer->start(state, "../outside");
  const auto req = h.next_start();
  EXPECT_EQ(req.take.rate, 48000u);
  EXPECT_EQ(req.take.block, 0u);
  EXPECT_EQ(req.slab->capacity(), 192000u);
  EXPECT_EQ(req.take.name, "2026-03-01 21-05-09");
  // With an empty folder the key is the bare name, without a leading slash.
  EXPECT_EQ(req.key, req.take.name);
  EXPECT_EQ(req.folder, "");
  EXPECT_EQ(started.rate, 48000u);
  EXPECT_EQ(h.writer->rate(), 48000u);
}

TEST(Writer, ASecondTakeInTheSameSecondGetsANumber) {
  Handle h;
  proto::MixerState state;
  const std::string base = "2026-03-01 21-05-09";
  h.writer->start(state, "");
  EXPECT_EQ(h.next_start().key, base);
  h.writer->take_mark();
  // Nothing is listed in the state and the handle has no recordings folder, so only the remembered
  // last key can tell that the name is taken.
  h.writer->start(state, "");  // the one it last started
  EXPECT_EQ(h.next_start().key, base + " 2");
  // Listed takes count too, in their folder.
  state.takes.push_back(proto::TakeInfo::of_folder("F"));
  state.takes.back().name = "F/" + base;
  state.takes.push_back(proto::TakeInfo::of_folder("F"));
  state.takes.back().name = "F/" + base + " 2";
  // The last key, in the top folder, doesn't clash with anything in F. The two listed names do, so
  // the search goes on to 3.
  h.writer->start(state, "F");
  EXPECT_EQ(h.next_start().key, "F/" + base + " 3");
}

// A restart within the second of a killed take: its folder exists before the listing has it.
TEST(Writer, ATakeFolderOnDiskCountsAsTaken) {
  const test::TestDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directories(dir / "2026-03-01 21-05-09");
  auto [tx, rx] = rt::MpscChannel<RecReq>::make();
  // The third argument turns the check on disk on. The state lists no takes and this writer has
  // started none, so the folder alone forces the number.
  Writer w(std::move(tx), [] { return kSunday; }, dir.path());
  w.start(proto::MixerState{}, "");
  auto r = rx.try_recv();
  ASSERT_TRUE(r && std::holds_alternative<rec::Start>(*r));
  EXPECT_EQ(std::get<rec::Start>(*r).key, "2026-03-01 21-05-09 2");
}

proto::Strip strip(std::uint32_t id, std::string name, proto::Width width = proto::Width::Mono) {
  proto::Strip s;
  s.id = proto::StripId{id};
  s.name = std::move(name);
  s.width = width;
  return s;
}

TEST(Writer, HandsTheOwnerThePortsAndStripRunsOfTheTracks) {
  using proto::HwPort;
  using proto::Width;
  Handle h;
  proto::MixerState state;
  state.device = proto::DeviceInfo{"desk", "Desk"};
  state.device_state = proto::device_state::Open{96000, 8, 8, 64};
  state.strips = {strip(1, "Vocal"), strip(2, "Drums", Width::Stereo)};
  for (const auto& [port, to] : {std::pair{HwPort{"desk", 2, Width::Mono}, 1u},
                                 std::pair{HwPort{"desk", 0, Width::Mono}, 2u}}) {
    proto::Connection c;
    // The size is read before the push, so the ids are 1 and 2.
    c.id = proto::ConnId{static_cast<std::uint32_t>(state.connections.size() + 1)};
    c.from = proto::source::Hw{port};
    c.to = proto::dest::Strip{proto::StripId{to}};
    state.connections.push_back(c);
  }
  state.record.outs = {{"desk", 4, Width::Mono}};
  state.record.strips = {proto::StripId{2}, proto::StripId{1}, proto::StripId{2}};
  state.record.float_ = true;

  const auto s = h.writer->start(state, "");
  const auto req = h.next_start();
  // Port 2 was connected first, yet port 0 leads: the inputs don't follow the order of the
  // connections.
  EXPECT_EQ(s.inputs, (std::vector<HwPort>{{"desk", 0, Width::Mono}, {"desk", 2, Width::Mono}}));
  EXPECT_EQ(s.outputs, (std::vector<HwPort>{{"desk", 4, Width::Mono}}));
  using Run = std::pair<proto::StripId, std::uint64_t>;
  // The second pick of strip 2 stays a run of its own because strip 1 lies between; each stereo
  // strip counts two tracks.
  EXPECT_EQ(s.strips, (std::vector<Run>{{proto::StripId{2}, 2}, {proto::StripId{1}, 1},
                                        {proto::StripId{2}, 2}}));
  EXPECT_EQ(s.status.tracks, req.take.tracks);
  // Two inputs, one output and 2 + 1 + 2 strip tracks.
  EXPECT_EQ(s.slab->channels(), 8u);
  EXPECT_EQ(s.slab->capacity(), 4u * 96000u);
  EXPECT_TRUE(req.take.float_);
  EXPECT_EQ(req.time_ref, 7'287'312'000u);  // 75 909.5 s at 96 kHz
}

TEST(Writer, MarkersStampTheCommittedPositionAndNeedATake) {
  Handle h;
  h.writer->marker("idle");
  EXPECT_FALSE(h.rx.try_recv());
  proto::MixerState state;
  const auto started = h.writer->start(state, "");
  // Takes the start request off the queue, so the next one read is the marker.
  h.next_start();
  // The test plays the audio side here by setting the slab's counters itself.
  started.slab->written.store(4800);
  started.slab->dropped.store(64);
  h.writer->marker("verse");
  auto r = h.rx.try_recv();
  ASSERT_TRUE(r && std::holds_alternative<rec::Marker>(*r));
  EXPECT_EQ(std::get<rec::Marker>(*r).name, "verse");
  EXPECT_EQ(std::get<rec::Marker>(*r).position, 4864u);
}

TEST(Writer, FlushWithTheThreadGoneWarnsTwiceAtOnce) {
  engine::test::LogCapture logs;
  Handle h;
  { auto gone = std::move(h.rx); }
  EXPECT_FALSE(h.writer->alive());
  const auto t0 = std::chrono::steady_clock::now();
  // The send fails and warns, then the broken promise ends the wait at once and brings the second
  // warning. The one-second limit below is under the flush wait of 2 s, so a real timeout would
  // show.
  h.writer->flush();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_TRUE(logs.logged_exactly("the recorder thread is gone"));
  EXPECT_TRUE(logs.logged_exactly("the recording was not closed in time: the next start fixes it"));
}

// Collects the recorder's reports for the test thread, with `mu` guarding `got`. Reports are never
// removed, so a wait also finds those that came before it began, and two waits can return the same
// one.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<RecReport> got;
  void push(RecReport r) {
    {
      std::lock_guard lock(mu);
      got.push_back(std::move(r));
    }
    // Called after the lock is released, so a woken waiter can take it straight away.
    cv.notify_all();
  }
  // Waits (bounded) for a report matching `pred` and returns it.
  template <class T>
  std::optional<T> wait_for(std::function<bool(const T&)> pred = {}) {
    std::unique_lock lock(mu);
    std::optional<T> out;
    // The check runs before the first sleep and again after each wake-up, from the oldest report
    // on. After 20 s without a match `out` stays empty.
    cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& r : got)
        if (const T* t = std::get_if<T>(&r); t && (!pred || pred(*t))) {
          out = *t;
          return true;
        }
      return false;
    });
    return out;
  }
};

TEST(RecorderThread, RecordsATakeAndClosesItOnFlush) {
  test::TestDir dir;
  const auto recordings = dir.path() / "recordings";
  // Shared with the sink, which the recorder thread may still call while the test function is
  // being left.
  auto inbox = std::make_shared<Inbox>();
  FaultFileIo io;
  io.script_free_space({std::uint64_t{1} << 40});
  WriterOptions opt;
  opt.io = &io;
  opt.local = [] { return kSunday; };
  Writer w = Writer::spawn(recordings, [inbox](RecReport r) { inbox->push(std::move(r)); }, opt);

  ASSERT_TRUE(inbox->wait_for<report::TakesListed>());
  ASSERT_TRUE(inbox->wait_for<report::DiskFree>());
  EXPECT_TRUE(std::filesystem::exists(recordings / ".metadata_never_index"));

  proto::MixerState state;
  const auto started = w.start(state, "Live");
  // The first listing is still in the inbox, so waiting for the type alone would return that one.
  // The condition asks for a listing with the new take in it.
  const auto listed = inbox->wait_for<report::TakesListed>([&](const report::TakesListed& l) {
    return std::any_of(l.takes.begin(), l.takes.end(),
                       [&](const proto::TakeInfo& i) { return i.name == started.status.take; });
  });
  ASSERT_TRUE(listed);
  // Waits for the recorder to close the take; reading it from disk before that could still find it
  // open.
  w.flush();
  EXPECT_FALSE(w.recording());
  const auto take = read_take(recordings / started.status.take);
  ASSERT_TRUE(take);
  EXPECT_FALSE(take->open);

  w.shut();
  // `shut` doesn't wait for the thread. The loop does, for some 20 s at most, because the thread
  // works with `io` and the folder, which are both destroyed when the test returns.
  for (int i = 0; i < 20000 && w.alive(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(w.alive());
}

TEST(RecordFaults, AFileConfiguresTheDisk) {
  test::TestDir dir;
  const auto file = dir.path() / "faults.json";
  // The unnamed stream closes at the end of the statement, so the text is on disk before the file
  // is read.
  std::ofstream(file) << R"({"free_bytes":5000000,"enospc_after":10,"free_fall_per_byte":1000})";
  auto io = fault_io_from_file(file);
  ASSERT_TRUE(io) << io.error();
  EXPECT_EQ((*io)->free_space(dir.path()).value(), 5000000u);
  const auto fd = (*io)->create(dir.path() / "x");
  ASSERT_TRUE(fd);
  const char bytes[20] = {};
  // Ten bytes fit before the disk counts as full: the first write of 20 is cut short at 10, and
  // the next one fails outright.
  EXPECT_EQ((*io)->write(*fd, bytes, sizeof bytes).value(), 10u);
  EXPECT_EQ((*io)->write(*fd, bytes, sizeof bytes).error(), ENOSPC);
  (*io)->close(*fd);
  // The free space fell by 1000 bytes for each of the 10 written.
  EXPECT_EQ((*io)->free_space(dir.path()).value(), 4990000u);

  // Opening the file again empties it. Text where a number belongs has to be refused, with the
  // file named in the error.
  std::ofstream(file) << R"({"free_bytes":"lots"})";
  auto bad = fault_io_from_file(file);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("faults.json"), std::string::npos);
  // A missing file is an error as well, not a disk without faults.
  EXPECT_FALSE(fault_io_from_file(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace engine::record
