// The owner's side of the recorder over a queue the test reads: commands, reports, tick step
// 5 and the meter row, with the deltas applied to a state as the owner applies them.

#include "src/engine/record/port.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <functional>

#include <gtest/gtest.h>

#include "src/engine/record/listing.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::record {
namespace {

// A port whose queue ends in the test instead of in a recorder thread, so requests wait in `rx`
// until sent() drains them. The hooks capture `this`, so an Owner has to stay where it was built.
struct Owner {
  Owner() {
    auto [tx, rx_] = rt::MpscChannel<RecReq>::make();
    rx = std::move(rx_);
    PortHooks hooks{[this]() -> const proto::MixerState& { return state; },
                    [this](proto::Delta d) {
                      // Applied before it is stored, because the move leaves `d` empty-handed. The
                      // port then reads the changed state through its state hook, as it does with
                      // the real owner.
                      proto::apply(state, d);
                      deltas.push_back(std::move(d));
                    },
                    [this](std::optional<Tap> t) { taps.push_back(std::move(t)); },
                    [this] { ++plan_changes; }};
    // The fixed clock makes take names predictable: this instant gives "2026-12-18 09-00-00".
    port.emplace(Writer(std::move(tx), [] { return LocalInstant{2026, 12, 18, 9, 0, 0, 0}; }),
                 std::move(hooks));
  }
  // The requests the port sent, by variant index.
  std::vector<std::size_t> sent() {
    // Reading empties the queue, so the next call lists only the requests sent since this one.
    std::vector<std::size_t> out;
    while (auto r = rx.try_recv()) out.push_back(r->index());
    return out;
  }
  // Keeps the order in which the notices were emitted and skips all other deltas.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& d : deltas)
      if (const auto* n = std::get_if<proto::delta::Notice>(&d)) out.push_back(n->text);
    return out;
  }
  bool shows_idle() const {
    return std::holds_alternative<proto::recorder::Idle>(state.recorder);
  }
  // Starts a take and discards its request, deltas and tap call, so that a test sees only what
  // follows. `plan_changes` is not reset. A failed ASSERT here leaves this helper, not the calling
  // test.
  void start() {
    ASSERT_TRUE(port->command(proto::cmd::StartRecording{"Live"}));
    sent();
    deltas.clear();
    taps.clear();
  }

  proto::MixerState state;
  RecReceiver rx;
  std::vector<proto::Delta> deltas;
  std::vector<std::optional<Tap>> taps;
  int plan_changes = 0;
  // Optional because the port can only be built in the constructor's body, once the channel
  // exists.
  std::optional<Port> port;
};

// Positions in the RecReq variant, counted from 0. Reordering its alternatives shifts these and
// the bare indices used in the tests below.
constexpr std::size_t kStart = 0, kStop = 6, kListFiles = 7;

TEST(RecorderPort, StartHooksTheTapUpAndShowsTheTake) {
  Owner o;
  ASSERT_TRUE(o.port->command(proto::cmd::StartRecording{"Live"}));
  EXPECT_EQ(o.sent(), std::vector<std::size_t>{kStart});
  ASSERT_EQ(o.taps.size(), 1u);
  ASSERT_TRUE(o.taps[0]);
  EXPECT_EQ(o.taps[0]->rate, 48000u);
  EXPECT_EQ(o.taps[0]->slab, o.port->writer().slab());
  EXPECT_EQ(o.plan_changes, 1);
  const auto* rec = std::get_if<proto::recorder::Recording>(&o.state.recorder);
  ASSERT_TRUE(rec);
  // The key is the folder, a slash and the name made from the fixed clock.
  EXPECT_EQ(rec->take, "Live/2026-12-18 09-00-00");
}

TEST(RecorderPort, ADeadThreadRefusesTheStart) {
  Owner o;
  { auto gone = std::move(o.rx); }
  // The receiver was moved into a local that died at its closing brace; that is how these tests
  // make the recorder thread look gone.
  o.port->command(proto::cmd::StartRecording{""});
  EXPECT_EQ(o.notices(), std::vector<std::string>{
                             "Recording not started: the recorder thread is gone (restart the engine)"});
  // Not even a detach: the refusal comes before the tap is touched.
  EXPECT_TRUE(o.taps.empty());
  EXPECT_TRUE(o.shows_idle());
  EXPECT_FALSE(o.port->writer().recording());
}

// Every take request the recorder can no longer get is told, not dropped in silence.
TEST(RecorderPort, ADeadThreadIsToldForEveryTakeRequest) {
  const std::vector<proto::Command> asks = {proto::cmd::SetMarkers{"Live/a", {}},
                                            proto::cmd::AskPeaks{"Live/a"},
                                            proto::cmd::RemapTracks{"Live/a", {}},
                                            proto::cmd::ListFiles{proto::FileList::Takes},
                                            proto::cmd::NewTakeFolder{"Live/b"},
                                            proto::cmd::RenameTake{"Live/a", "Live/c"},
                                            proto::cmd::DeleteTake{"Live/a"}};
  for (const proto::Command& c : asks) {
    // A fresh owner for each command, so one command's notice can't be counted for the next.
    Owner o;
    // First with the receiver in place: one request and no notice. That shows the notice further
    // down comes from the lost receiver alone.
    ASSERT_TRUE(o.port->command(c));
    EXPECT_EQ(o.sent().size(), 1u) << c.index();
    EXPECT_TRUE(o.notices().empty()) << c.index();
    { auto gone = std::move(o.rx); }
    // Still true, since the command was the port's to handle even though the send failed.
    EXPECT_TRUE(o.port->command(c));
    EXPECT_EQ(o.notices(), std::vector<std::string>{
                               "Not done: the recorder thread is gone (restart the engine)"})
        << c.index();
  }
}

TEST(RecorderPort, StoppingSendsOneStopAndAlwaysShowsIdle) {
  Owner o;
  // Nothing records: no request, but the tap is detached and the idle recorder shown.
  o.port->command(proto::cmd::StopRecording{});
  EXPECT_TRUE(o.sent().empty());
  ASSERT_EQ(o.deltas.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<proto::delta::Recorder>(o.deltas[0]));
  // One call with no tap in it, which is a detach.
  EXPECT_EQ(o.taps, std::vector<std::optional<Tap>>{std::nullopt});

  o.start();
  o.port->command(proto::cmd::StopRecording{});
  EXPECT_EQ(o.sent(), std::vector<std::size_t>{kStop});
  EXPECT_TRUE(o.shows_idle());
}

TEST(RecorderPort, ATakeTheRecorderEndedSendsNoSecondStop) {
  Owner o;
  o.start();
  // Copied out of the state, because the matching report below replaces the Recording it lives in.
  const std::string key = std::get<proto::recorder::Recording>(o.state.recorder).take;
  // About another take: dropped.
  o.port->report(report::RecordingStopped{"other", "Recording stopped: x"});
  EXPECT_TRUE(o.deltas.empty());

  o.port->report(
      report::RecordingStopped{key, "Recording stopped: No space left on device (os error 28)"});
  // The report path takes the mark itself, so the stop routine finds none and asks the recorder
  // for nothing.
  EXPECT_TRUE(o.sent().empty());
  EXPECT_TRUE(o.shows_idle());
  EXPECT_FALSE(o.port->writer().recording());
  EXPECT_EQ(o.taps, std::vector<std::optional<Tap>>{std::nullopt});
  EXPECT_EQ(o.notices(),
            std::vector<std::string>{"Recording stopped: No space left on device (os error 28)"});
}

// Idle, the tick has the next take's slab made for the record tracks at the device's rate,
// and the start takes that slab instead of making one on the owner's task.
TEST(RecorderPort, AnIdleTickMakesTheNextSlabAhead) {
  Owner o;
  std::vector<std::function<void()>> jobs;
  // Jobs are collected rather than run, so the test decides when the slab gets made and can count
  // how often it was asked for.
  o.port->writer().slab_spawner([&](std::function<void()> job) {
    jobs.push_back(std::move(job));
    return true;
  });
  o.state.device = proto::DeviceInfo{"desk", "Desk"};
  o.state.device_state = proto::device_state::Open{96000, 0, 64, 64};
  for (std::uint16_t i = 0; i < 2; ++i)
    o.state.record.outs.push_back({"desk", i, proto::Width::Mono});
  // With this empty pick the two mono outputs come to two record tracks, the count that prepared()
  // is asked about below.
  o.state.record.pick = std::vector<proto::HwPort>{};
  o.port->tick(96000);
  o.port->tick(96000);
  // The second tick asks for the same two tracks at 96000 while the first job still waits, and
  // must not queue another.
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  EXPECT_TRUE(o.port->writer().prepared(2, 96000));
  o.start();
  // The start used the prepared slab up, so none is left in store.
  EXPECT_FALSE(o.port->writer().prepared(2, 96000));
  EXPECT_EQ(o.port->writer().slab()->capacity(), 4u * 96000);
}

// Each row starts a take at 48000 and ticks once; a row without a notice expects the take to go on
// untouched.
TEST(RecorderPort, TickStopsOnARateChangeOrADeadThread) {
  struct Row {
    std::optional<std::uint32_t> open_rate;
    bool thread_gone;
    std::optional<std::string> notice;
  };
  // The second row is a device that is not open, which must not end the take. The last keeps the
  // rate equal, so only the missing thread can be the cause.
  const std::vector<Row> rows = {
      {48000, false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {96000, false, "Recording stopped: the device runs at another rate now"},
      {48000, true, "Recording stopped: the recorder thread is gone (restart the engine)"},
  };
  for (const auto& row : rows) {
    Owner o;
    o.start();
    // `gone` lives only as long as this if statement, so the receiver is already destroyed when
    // the tick runs.
    if (row.thread_gone) auto gone = std::move(o.rx);
    o.port->tick(row.open_rate);
    if (!row.notice) {
      EXPECT_TRUE(o.deltas.empty());
      EXPECT_TRUE(o.port->writer().recording());
      continue;
    }
    EXPECT_EQ(o.notices(), std::vector<std::string>{*row.notice});
    EXPECT_TRUE(o.shows_idle());
    // With the thread gone, `rx` has been moved from and there is no queue left to read.
    if (!row.thread_gone) {
      EXPECT_EQ(o.sent(), std::vector<std::size_t>{kStop});
    }
  }
}

TEST(RecorderPort, ReportsBecomeDeltas) {
  Owner o;
  proto::TakeInfo t = proto::TakeInfo::of_folder("Live");
  o.port->report(report::TakesListed{{t}});
  o.port->report(report::TakesListed{{t}});  // the same list again: nothing
  // The 123 must not surface: an unmeasured report becomes a delta without a figure.
  o.port->report(report::DiskFree{false, 123});
  o.port->report(report::DiskFree{true, 5});
  o.port->report(report::MarkersRead{"a", {{1, "m"}}});
  o.port->report(report::PeaksRead{"a", 2.5f, {1, 2}});
  o.port->report(report::Warning{"a: markers not saved: no take there"});
  // Seven reports but six deltas, as the repeated listing adds none. The indices below follow from
  // that: 0 is the listing, 1 and 2 the free space, 3 the markers, 4 the peaks.
  ASSERT_EQ(o.deltas.size(), 6u);
  EXPECT_EQ(o.state.takes, std::vector<proto::TakeInfo>{t});
  EXPECT_EQ(std::get<proto::delta::DiskFree>(o.deltas[1]).bytes, std::nullopt);
  EXPECT_EQ(std::get<proto::delta::DiskFree>(o.deltas[2]).bytes, 5u);
  EXPECT_EQ(std::get<proto::delta::Markers>(o.deltas[3]).markers,
            (std::vector<std::pair<std::uint64_t, std::string>>{{1, "m"}}));
  EXPECT_EQ(std::get<proto::delta::Peaks>(o.deltas[4]).points, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(o.notices(), std::vector<std::string>{"a: markers not saved: no take there"});
}

TEST(RecorderPort, CommandsReachTheRecorderAndTheMeterRowReadsTheSlab) {
  Owner o;
  // Refused, so that the service which lists sessions can handle it.
  EXPECT_FALSE(o.port->command(proto::cmd::ListFiles{proto::FileList::Sessions}));
  EXPECT_TRUE(o.port->command(proto::cmd::ListFiles{proto::FileList::Takes}));
  EXPECT_TRUE(o.port->command(proto::cmd::Marker{"idle"}));  // nothing records: no request
  EXPECT_TRUE(o.port->command(proto::cmd::SetMarkers{"a", {{3, "x"}}}));
  EXPECT_TRUE(o.port->command(proto::cmd::AskPeaks{"a"}));
  EXPECT_TRUE(o.port->command(proto::cmd::RemapTracks{"a", {{0, std::nullopt}}}));
  EXPECT_TRUE(o.port->command(proto::cmd::NewTakeFolder{"F"}));
  EXPECT_TRUE(o.port->command(proto::cmd::RenameTake{"a", "b"}));
  EXPECT_TRUE(o.port->command(proto::cmd::DeleteTake{"b"}));
  // The accepted commands in order, by variant index; the marker given while idle is absent.
  EXPECT_EQ(o.sent(), (std::vector<std::size_t>{kListFiles, 2, 3, 5, 8, 9, 10}));

  proto::Meters m;
  o.port->meters(m);
  // No take has started yet, so there is no slab and the row stays unset.
  EXPECT_FALSE(m.recorder);
  o.start();
  // The counters are set by hand here, in place of the threads that would move them, and give 1000
  // + 24 = 1024 frames.
  auto& slab = *o.port->writer().slab();
  slab.written.store(1000);
  slab.dropped.store(24);
  slab.free_bytes.store(777);
  o.port->meters(m);
  EXPECT_EQ(m.recorder, (proto::RecMeter{1024, 24, 777}));
}

}  // namespace
}  // namespace engine::record

namespace engine::record {
namespace {

// The owner's side over the real recorder thread: reports pumped into the port on the test's
// thread, as the owner's inbox does, and the audio side played by commits into the slab.
struct Live {
  // Shared between the recorder's threads, which push, and the test's thread, which pops; `mu`
  // guards `q`.
  struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<RecReport> q;
  };
  Live() {
    // Scripted, so the outcome doesn't hang on how full the test machine's disk is.
    io.script_free_space({std::uint64_t{1} << 40});
    WriterOptions opt;
    // The recorder works through this pointer into the fixture, so `io` has to outlive the
    // recorder thread.
    opt.io = &io;
    opt.local = [] { return LocalInstant{2026, 12, 18, 9, 30, 0, 0}; };
    PortHooks hooks{[this]() -> const proto::MixerState& { return state; },
                    [this](proto::Delta d) {
                      proto::apply(state, d);
                      deltas.push_back(std::move(d));
                    },
                    [](std::optional<Tap>) {}, [] {}};
    // The sink holds its own shared_ptr to the inbox, so a report that comes late still has
    // somewhere to land.
    port.emplace(Writer::spawn(dir / "recordings",
                               [in = inbox](RecReport r) {
                                 {
                                   std::lock_guard lock(in->mu);
                                   in->q.push_back(std::move(r));
                                 }
                                 // Notified after the lock is released, so the woken thread
                                 // doesn't run straight into a held mutex.
                                 in->cv.notify_all();
                               },
                               opt),
                 std::move(hooks));
  }
  // Asks the recorder to end, then polls for up to 20000 sleeps of 1 ms, about 20 s or a little
  // more. The wait matters because `io` and `dir`, which the thread uses, are destroyed right
  // after this body.
  ~Live() {
    port->writer().shut();
    for (int i = 0; i < 20000 && port->writer().alive(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Hands reports to the port until `done` holds (bounded).
  bool pump_until(const std::function<bool()>& done) {
    // One deadline for the whole call; a steady flow of reports doesn't extend it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // `done` is called without the lock, so it may take `mu` itself, as the disk-full test does.
    while (!done()) {
      std::unique_lock lock(inbox->mu);
      // False only when the deadline has passed and the queue is still empty.
      if (!inbox->cv.wait_until(lock, end, [&] { return !inbox->q.empty(); })) return false;
      RecReport r = std::move(inbox->q.front());
      inbox->q.pop_front();
      // Released before the port runs, so the recorder can go on pushing meanwhile. Reports are
      // handled on the test's thread, which is why `state` and `deltas` need no lock.
      lock.unlock();
      port->report(std::move(r));
    }
    return true;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& d : deltas)
      if (const auto* n = std::get_if<proto::delta::Notice>(&d)) out.push_back(n->text);
    return out;
  }

  // Members are destroyed in reverse order, so the port goes first and the directory last.
  test::TestDir dir;
  FaultFileIo io;
  proto::MixerState state;
  std::vector<proto::Delta> deltas;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::optional<Port> port;
};

// A state with an open 48000 device and `n` mono outputs to record. Port numbers are 16 bits wide,
// so `n` has to stay within that range.
proto::MixerState with_outputs(std::size_t n) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"desk", "Desk"};
  s.device_state = proto::device_state::Open{48000, 0, 64, 64};
  for (std::size_t i = 0; i < n; ++i)
    s.record.outs.push_back({"desk", static_cast<std::uint16_t>(i), proto::Width::Mono});
  s.record.pick = std::vector<proto::HwPort>{};
  return s;
}

TEST(RecorderPortLive, ADiskFullTakeEndsWithItsNoticeAndTheRecorderIdle) {
  Live o;
  o.state = with_outputs(2);
  // Room for the take's start and what it reserves there, then a little more.
  o.io.fill_after(2'200'000);
  ASSERT_TRUE(o.port->command(proto::cmd::StartRecording{""}));
  // The test's own reference keeps the ring valid for commits even after the take has ended.
  auto slab = o.port->writer().slab();
  // At most 150 blocks of 1000 frames, so 150,000 frames, and fewer once the port has seen the
  // take end.
  for (int i = 0; i < 150 && o.port->writer().recording(); ++i) {
    test::commit(*slab, 1000, [](std::size_t, std::uint64_t) { return 0.5f; });
    // Drains what has arrived after each block. recording() turns false only when the port handles
    // the stop report, and that happens on this thread.
    o.pump_until([&] {
      std::lock_guard lock(o.inbox->mu);
      return o.inbox->q.empty();
    });
  }
  // The recorder may hit the limit after the last block was committed, so its report is waited for
  // here.
  ASSERT_TRUE(o.pump_until([&] { return !o.port->writer().recording(); }));
  EXPECT_TRUE(std::holds_alternative<proto::recorder::Idle>(o.state.recorder));
  const auto n = o.notices();
  // Searched for rather than compared as a whole list, so other notices may come along.
  EXPECT_NE(std::find(n.begin(), n.end(), "Recording stopped: No space left on device (os error 28)"),
            n.end());
}

TEST(RecorderPortLive, ASlowDiskLosesFramesAsGapsOnceNoticed) {
  Live o;
  o.state = with_outputs(4);
  std::mutex mu;
  std::condition_variable cv;
  bool open_gate = false, entered = false;
  // Runs on the recorder's side and holds it there until the test opens the gate. One condition
  // variable serves two conditions, `entered` and `open_gate`, so both sides use notify_all and
  // wait on a predicate.
  o.io.gate([&] {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open_gate; });
  });
  ASSERT_TRUE(o.port->command(proto::cmd::StartRecording{""}));
  auto slab = o.port->writer().slab();
  const auto block = [&] {
    // False when the ring had no room and the block was lost.
    return test::commit(*slab, 1000, [](std::size_t, std::uint64_t) { return 0.5f; });
  };
  // The gate holds the recorder's first write (a track header, while the take opens); the
  // ring fills and every further block is lost, in one run, before the take is even open:
  // those frames are the take's too and must come back as silence.
  int blocks = 0;
  // These 100,000 frames must all fit into the ring, so the losses counted later start from a
  // known point.
  for (; blocks < 100; ++blocks) ASSERT_TRUE(block());
  {
    std::unique_lock lock(mu);
    // Goes on only once the recorder is known to be held; otherwise it could drain the ring during
    // the count below.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
  }
  // Of the 500 further blocks, each refused one is lost whole, so the sum grows in steps of 1000.
  std::uint64_t lost = 0;
  for (; blocks < 600; ++blocks)
    if (!block()) lost += 1000;
  ASSERT_GT(lost, 0u);
  {
    // The flag is set under the mutex, so the waiting side can't miss it between testing the
    // predicate and going to sleep.
    std::lock_guard lock(mu);
    open_gate = true;
  }
  cv.notify_all();
  // The text carries the running total, so it matches only a notice that counts every lost frame.
  const std::string want = "The disk is too slow for the recording: " + std::to_string(lost) +
                           " frames lost so far (silence in the files)";
  ASSERT_TRUE(o.pump_until([&] {
    const auto n = o.notices();
    return std::find(n.begin(), n.end(), want) != n.end();
  })) << ::testing::PrintToString(o.notices());
  proto::Meters m;
  o.port->meters(m);
  ASSERT_TRUE(m.recorder);
  EXPECT_EQ(m.recorder->dropped, lost);
  // 600 blocks of 1000 frames, the lost ones included.
  EXPECT_EQ(m.recorder->frames, 600'000u);

  // Read before the stop, which replaces the Recording with Idle at once.
  const std::string key = std::get<proto::recorder::Recording>(o.state.recorder).take;
  o.port->command(proto::cmd::StopRecording{});
  // The stop command only queues a request. The files are read once a listing shows the take as no
  // longer open.
  ASSERT_TRUE(o.pump_until([&] {
    return std::any_of(o.state.takes.begin(), o.state.takes.end(),
                       [&](const proto::TakeInfo& t) { return t.name == key && !t.open; });
  }));
  const auto take = read_take(o.dir / "recordings" / key);
  ASSERT_TRUE(take);
  // The second value of a gap is its length, so the sum is the silence that stands in for lost
  // frames.
  std::uint64_t gaps = 0;
  for (const auto& g : take->gaps) gaps += g.second;
  EXPECT_EQ(gaps, lost);
  EXPECT_EQ(take->dropped, lost);
  EXPECT_EQ(take->frames, 600'000u);
  // `o` is declared before `mu` and `cv` and so outlives them; the gate, which refers to both, is
  // taken out first.
  o.io.gate({});
}

}  // namespace
}  // namespace engine::record
