/*
 * Exercises building audio streams on virtual devices, running a scripted plan through them,
 * fading them out and closing them off the caller's thread. A test adds a device to a host, builds
 * input and output around one shared state and one sample queue, then pushes a plan for the output
 * callback to run. Time mostly stands still until a test moves it, either by running the host's
 * manual scheduler or by stepping a `StepClock` under a sleeping thread, so waits can be checked
 * to the millisecond. The thread-clock test and the pool test use real threads instead and wait
 * for observed progress.
 */
#include "src/engine/audio/stream.hpp"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/audio/testing/audio.hpp"

namespace engine::audio {
namespace {

using namespace audio_io;
using test::ScriptedPlan;
using SharedS = BasicShared<ScriptedPlan>;
constexpr std::uint64_t kMs = 1'000'000;

// Buffers are 480 frames, which at the 48000 rate `cfg` asks for makes one callback every 10 ms of
// scheduler time. The tests' run times and callback counts rest on that.
VirtualDeviceDesc manual(std::string uid, std::uint16_t ins, std::uint16_t outs,
                         std::vector<SampleFormat> formats = {SampleFormat::F32}) {
  VirtualDeviceDesc d;
  d.uid = std::move(uid);
  d.clock = ClockKind::Manual;
  d.inputs = ins;
  d.outputs = outs;
  d.frames = 480;
  d.formats = std::move(formats);
  d.sink = sink::Capture{4800};
  d.source = source::Sine{1000, 0.5};
  return d;
}

SupportedConfig cfg(std::uint16_t ch, SampleFormat f) { return {ch, 48000, FrameRange{16, 4096}, f}; }

// A manual-clock host with the audio epoch at the scheduler's 0.
struct HostRig {
  // The member order matters: `time` points at this host's manual clock and `shared` is built from
  // `time`, so moving either up would read a member not yet initialised.
  std::shared_ptr<VirtualHost> host = std::make_shared<VirtualHost>("virtual");
  Time time{&host->scheduler().manual_clock(), 0};
  std::vector<int> freed;
  std::shared_ptr<SharedS> shared = std::make_shared<SharedS>(64, time, &test::free_scripted);
};

TEST(BuildStreams, RefusalsAreTheirTexts) {
  HostRig r;
  register_host(r.host);
  auto dev = r.host->add(manual("a", 2, 2));
  ASSERT_TRUE(dev);
  // The queue is sized in samples, not frames: two channels here, hence the factor of two.
  auto q = std::make_shared<SampleQueue>(2 * kInputQueueFrames);
  auto out = build_output<ScriptedPlan>(**dev, cfg(2, SampleFormat::U64), {}, 2, q, r.shared,
                                        nullptr, &test::free_scripted);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "unsupported output format U64");
  // The formats an input refuses. Each one has to be named in the error text, so a new format on
  // either side of the line shows up here.
  for (auto f : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U8, SampleFormat::U64,
                 SampleFormat::DsdU8, SampleFormat::DsdU16, SampleFormat::DsdU32}) {
    auto in = build_input<ScriptedPlan>(**dev, cfg(2, f), {}, q, r.shared);
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error(), "unsupported input format " + std::string(format_name(f)));
  }
  auto zero = build_input<ScriptedPlan>(**dev, cfg(0, SampleFormat::F32), {}, q, r.shared);
  EXPECT_EQ(zero.error(), "channel count must be at least 1");
  auto fixed0 = build_output<ScriptedPlan>(**dev, cfg(2, SampleFormat::F32), BufferSize::frames(0),
                                           2, q, r.shared, nullptr, &test::free_scripted);
  EXPECT_EQ(fixed0.error(), "buffer size must be greater than 0");
  // Everything handed in was released: only the rig holds the shared state.
  EXPECT_EQ(r.shared.use_count(), 1);
  // The host part of an id matches in either case, but the device part is case-sensitive. An id
  // without a colon is a bad id rather than a missing device.
  EXPECT_EQ(find_device("VIRTUAL:a").value()->uid(), "a");
  EXPECT_EQ(find_device("virtual:A").error(), "device not found");
  EXPECT_EQ(find_device("nohost").error(), "bad device id nohost");
  // Takes back the registration made at the top, so that a later test in this process does not
  // find this host.
  unregister_host("virtual");
}

// Three grades of error: an overload is only counted, a changed route is logged but leaves the
// stream usable, and a lost device sets `error`, the flag `FadeOut::wait` takes as dead.
TEST(BuildStreams, ErrorCallbackCountsLogsAndMarks) {
  test::Lines lines;
  HostRig r;
  auto cb = on_error<ScriptedPlan>(r.shared, "input");
  // Overloads can come in floods, so a thousand of them must leave the log empty while the counter
  // keeps them all.
  for (int i = 0; i < 1000; ++i) cb({ErrorKind::Overload, std::nullopt});
  EXPECT_EQ(r.shared->overloads.load(), 1000u);
  EXPECT_EQ(lines.count("stream error"), 0);
  cb({ErrorKind::RouteChanged, std::string("moved")});
  EXPECT_EQ(lines.count("input stream error err=moved"), 1);
  EXPECT_EQ(r.shared->error.load(), 0);
  cb({ErrorKind::RealtimeRefused, std::nullopt});
  EXPECT_EQ(r.shared->error.load(), 0);
  cb({ErrorKind::DeviceGone, std::nullopt});
  EXPECT_EQ(r.shared->error.load(), 1);
}

// A duplex in each accepted format: the scripted plan copies input to output, so what the
// sink captured is the sine the source played, through both conversions.
TEST(BuildStreams, DuplexRunsThePlanInEveryFormat) {
  for (auto f : {SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::U16,
                 SampleFormat::U24, SampleFormat::U32, SampleFormat::F32, SampleFormat::F64}) {
    SCOPED_TRACE(std::string(format_name(f)));
    // A fresh rig for each format starts the callback counter and the peak from their initial
    // values, so one format cannot pass on another's results.
    HostRig r;
    auto dev = r.host->add(manual("d", 1, 1, {f}));
    ASSERT_TRUE(dev);
    auto q = std::make_shared<SampleQueue>(kInputQueueFrames);
    auto in = build_input<ScriptedPlan>(**dev, cfg(1, f), {}, q, r.shared);
    ASSERT_TRUE(in) << in.error();
    ASSERT_TRUE((*in)->play());
    auto out = build_output<ScriptedPlan>(**dev, cfg(1, f), {}, 1, q, r.shared, nullptr,
                                          &test::free_scripted);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE((*out)->play());
    // One input and one output, to match the mono streams. The plan is handed over as a raw
    // pointer, and `free_scripted` is what deletes it in the end.
    auto* p = new ScriptedPlan(1, 1, 1);
    r.shared->plans.push_plan(p);
    // 100 ms at 10 ms a buffer is about ten callbacks; asking for more than eight leaves room at
    // the edges.
    r.host->scheduler().run_until(100 * kMs);
    EXPECT_GT(r.shared->callbacks.load(), 8u);
    // The peak is kept as the bits of a float in an integer atomic, so it has to be cast back
    // before comparing. The source's sine peaks at 0.5.
    EXPECT_GT(std::bit_cast<float>(r.shared->input_peak.load()), 0.49f);
    EXPECT_EQ(r.shared->input_heartbeat.load(), r.shared->output_heartbeat.load());
    const auto captured = (*dev)->captured();
    ASSERT_FALSE(captured.empty());
    double peak = 0;
    // Judges the later half of the capture, so the level must still be there once the stream is
    // running, not just at its start.
    for (std::size_t i = captured.size() / 2; i < captured.size(); ++i)
      peak = std::max(peak, std::abs(captured[i]));
    EXPECT_NEAR(peak, 0.5, 0.01);
    // The arrow goes through the build result to the stream pointer inside it, so this closes the
    // stream while the host is still alive.
    out->reset();
    in->reset();
  }
}

// Runs `body` on a thread and moves `clock` on in 1 ms steps while that thread sleeps on it
// (and the scheduler, when given, with it), until the body has returned.
std::uint64_t drive(test::StepClock& clock, const std::function<void()>& body,
                    ManualScheduler* sched = nullptr) {
  std::atomic<bool> done{false};
  const std::uint64_t start = clock.now_ns();
  std::thread t([&] {
    body();
    done = true;
  });
  while (!done.load()) {
    // Time moves only while the body's thread waits for a later instant. The returned span is
    // therefore time slept, in whole milliseconds, and a body that never sleeps gives exactly 0.
    if (clock.sleepers() > 0) {
      // The scheduler goes first, so device callbacks due in this millisecond have run before the
      // sleeper wakes and looks at their effect.
      if (sched) sched->advance(kMs);
      clock.advance(kMs);
    } else {
      std::this_thread::yield();
    }
  }
  t.join();
  return clock.now_ns() - start;
}

// Walks through the three ways the wait can end, reusing one rig and setting its flags by hand
// between the calls.
TEST(FadeOut, EndsAtTheDeadlineAtOnceWhenDeadOrWhenFaded) {
  test::Lines lines;
  HostRig r;
  test::StepClock clock;
  // No stream runs on this rig, so nothing sets `faded` and the wait goes on to its 200 ms limit.
  // The upper bound allows for the 1 ms steps of `drive`.
  const auto took = drive(clock, [&] { FadeOut::wait(*r.shared, false, clock); });
  EXPECT_GE(took, 200 * kMs);
  EXPECT_LE(took, 202 * kMs);
  EXPECT_EQ(lines.count("audio fade-out faded=false dead=false ms=200"), 1) << lines.all();

  // A dead stream can't fade, so the wait must return without sleeping once, even with the flag
  // argument true.
  r.shared->error.store(1);
  EXPECT_EQ(drive(clock, [&] { FadeOut::wait(*r.shared, true, clock); }), 0u);
  EXPECT_EQ(lines.count("audio fade-out faded=false dead=true ms=0"), 1);

  r.shared->error.store(0);
  r.shared->faded.store(1);
  // With the flag argument true, a finished fade is followed by a full second of waiting; the next
  // test passes false and sees no such wait.
  const auto settle = drive(clock, [&] { FadeOut::wait(*r.shared, true, clock); });
  EXPECT_GE(settle, 1000 * kMs);
  EXPECT_LE(settle, 1001 * kMs);
}

// Runs the same close on two hosts, because only a device of the "asio" host is counted as a
// pending driver teardown.
TEST(DropOffThread, FadesThenDropsAndCountsDriverTeardowns) {
  test::Lines lines;
  for (const std::string host_name : {"virtual", "asio"}) {
    SCOPED_TRACE(host_name);
    auto host = std::make_shared<VirtualHost>(host_name);
    Time time{&host->scheduler().manual_clock(), 0};
    auto dev = host->add(manual("x", 1, 2));
    ASSERT_TRUE(dev);
    BasicDuplex<ScriptedPlan> duplex;
    duplex.name = (*dev)->id();
    duplex.shared = std::make_shared<SharedS>(64, time, &test::free_scripted);
    auto q = std::make_shared<SampleQueue>(kInputQueueFrames);
    duplex.input = build_input<ScriptedPlan>(**dev, cfg(1, SampleFormat::F32), {}, q,
                                             duplex.shared)
                       .value();
    duplex.output = build_output<ScriptedPlan>(**dev, cfg(2, SampleFormat::F32), {}, 1, q,
                                               duplex.shared, nullptr, &test::free_scripted)
                        .value();
    ASSERT_TRUE(duplex.input->play());
    ASSERT_TRUE(duplex.output->play());
    duplex.shared->plans.push_plan(new ScriptedPlan(1, 1, 2));
    // About five buffers, so the plan is already playing when the drop asks for its fade.
    host->scheduler().run_until(50 * kMs);
    // Watches the shared state without owning it: it can expire only when the duplex, both streams
    // and the closing thread have let go.
    std::weak_ptr<SharedS> weak = duplex.shared;
    std::thread t;
    test::StepClock clock;
    const auto took = drive(
        clock,
        [&] {
          t = drop_off_thread(std::move(duplex), false, clock);
          // The teardown is already counted when `drop_off_thread` returns, so an open that
          // follows at once would know to wait.
          EXPECT_EQ(driver_lock::pending_teardowns().load(), host_name == "asio" ? 1u : 0u);
          // Joining inside the body keeps `drive` moving both clocks until the teardown is done.
          // Outside it, the closing thread could sleep forever on a clock nobody moves.
          t.join();
        },
        &host->scheduler());
    EXPECT_LT(took, 50 * kMs);  // the fade ended it, not the 200 ms limit
    EXPECT_EQ(driver_lock::pending_teardowns().load(), 0u);
    EXPECT_TRUE(weak.expired());
    // `lines` outlives the loop, so the second host's pass sees the first one's line too: one,
    // then two.
    EXPECT_EQ(lines.count("audio fade-out faded=true"), host_name == "asio" ? 2 : 1);
    EXPECT_EQ(lines.count("audio stream closed device=" + host_name + ":x"), 1);
  }
}

TEST(DriverLock, FreeIsSilentBusyWaitsForTeardowns) {
  test::Lines lines;
  test::StepClock sched;
  { auto g = driver_lock::lock_for_open("asio:a", sched); }
  EXPECT_EQ(lines.count("ASIO"), 0);
  // Stands in for a teardown under way, without needing a real device to close.
  driver_lock::pending_teardowns() += 1;
  std::atomic<bool> got{false};
  std::thread opener([&] {
    auto g = driver_lock::lock_for_open("asio:a", sched);
    got = true;
  });
  // Waits for the opener to be asleep before moving time, so each step releases exactly one 10 ms
  // poll and three steps make 30 ms.
  const auto step = [&] {
    while (sched.sleepers() == 0) std::this_thread::yield();
    sched.advance(10 * kMs);
  };
  for (int i = 0; i < 3; ++i) step();
  EXPECT_FALSE(got.load());
  driver_lock::pending_teardowns() -= 1;
  // The opener may have read the counter just before it fell and gone back to sleep, so time has
  // to move on until it gets the lock.
  while (!got.load()) {
    if (sched.sleepers() > 0) sched.advance(10 * kMs);
    std::this_thread::yield();
  }
  opener.join();
  EXPECT_TRUE(got.load());
  // However many polls it takes, the busy line appears once.
  EXPECT_EQ(lines.count("ASIO driver busy (open or teardown), waiting device=asio:a"), 1);
  // The opener saw the counter fall at its third or fourth poll.
  EXPECT_EQ(lines.count("got the ASIO driver lock device=asio:a waited_ms=30") +
                lines.count("got the ASIO driver lock device=asio:a waited_ms=40"),
            1)
      << lines.all();
}

}  // namespace
}  // namespace engine::audio

namespace engine::audio {
namespace {

// Real threads: a thread-clock duplex with plans handed over while it runs, then closed off
// the caller's thread. Run under ThreadSanitizer this checks the hand-over and the drop.
TEST(ThreadClockDuplex, PlansHandedOverWhileRunningThenClosed) {
  test::Lines lines;
  auto host = std::make_shared<VirtualHost>("virtual");
  // The clock kind is left at its default, so the device runs on its own thread in real time.
  VirtualDeviceDesc d;
  d.uid = "t";
  d.inputs = 2;
  d.outputs = 2;
  d.frames = 64;
  d.source = source::Sine{440, 0.5};
  d.sink = sink::Meter{};
  d.formats = {SampleFormat::I24};
  auto dev = host->add(d).value();
  BasicDuplex<ScriptedPlan> duplex;
  duplex.name = dev->id();
  duplex.shared = std::make_shared<SharedS>(64, Time::process(), &test::free_scripted);
  auto q = std::make_shared<SampleQueue>(2 * kInputQueueFrames);
  duplex.input =
      build_input<ScriptedPlan>(*dev, cfg(2, SampleFormat::I24), {}, q, duplex.shared).value();
  duplex.output = build_output<ScriptedPlan>(*dev, cfg(2, SampleFormat::I24), {}, 2, q,
                                             duplex.shared, nullptr, &test::free_scripted)
                      .value();
  ASSERT_TRUE(duplex.input->play());
  ASSERT_TRUE(duplex.output->play());
  // This reference dies with the duplex, so `sh` must not be used after the drop below.
  auto& sh = *duplex.shared;
  for (int i = 0; i < 20; ++i) {
    sh.plans.push_plan(new ScriptedPlan(i, 2, 2));
    // The first callback counted after this read may have begun before the push. The second began
    // after it, so the plan was there to be taken.
    const auto seen = sh.callbacks.load();
    while (sh.callbacks.load() < seen + 2) std::this_thread::yield();
  }
  EXPECT_EQ(sh.error.load(), 0);
  // Joining waits for the whole teardown, so both log lines exist before they are counted.
  drop_off_thread(std::move(duplex), false).join();
  EXPECT_EQ(lines.count("audio fade-out faded=true dead=false"), 1) << lines.all();
  EXPECT_EQ(lines.count("audio stream closed device=virtual:t"), 1);
}

// Workers made to run like a device thread take its CPU set and policy.
TEST(StreamPoolTest, WorkersJoinTheDeviceThreadsGroup) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Looks for a CPU this process may use, since a container or a CPU mask can rule out CPU 0.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Declared before the pool, so they are destroyed after it: the pool's callback holds references
  // to all three.
  std::mutex m;
  std::condition_variable cv;
  std::vector<rt::Joined> seen;
  // `SCHED_OTHER` is the ordinary policy, which needs no privilege, so the join can succeed for
  // any user.
  auto pool = new_pool_in(rt::Workgroup(SCHED_OTHER, 0, one), "virtual:clock", 2,
                          rt::MonotonicClock::instance(), [&](std::size_t, rt::Joined j) {
                            std::lock_guard g(m);
                            seen.push_back(j);
                            cv.notify_all();
                          });
  ASSERT_NE(pool, nullptr);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return seen.size() == 2; });
  for (const rt::Joined& j : seen) {
    EXPECT_TRUE(j.cpus);
    EXPECT_TRUE(j.policy);
  }
  // Asking for zero workers gives no pool at all rather than an empty one.
  EXPECT_EQ(new_pool_in(rt::Workgroup(SCHED_OTHER, 0, one), "x", 0), nullptr);
}

}  // namespace
}  // namespace engine::audio
