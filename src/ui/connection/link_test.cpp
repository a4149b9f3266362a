// The connection loop on the manual loop and clock, against a fake transport whose engine
// side each test plays: timings of attempts and starts, the hello and snapshot rules, the
// mirror, the engine's answers, stopping, restarting and an incompatible engine.

#include "src/ui/connection/link.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

#include <stdlib.h>

namespace ui::connection {
namespace {

using namespace std::chrono_literals;
using testing::FakeConn;
using testing::FakeTransport;

constexpr std::uint64_t kOwnTime = 1000;

struct LinkFixture : ::testing::Test {
  task::ManualLoop loop;
  std::unique_ptr<rx::Scope> root;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::vector<task::TimePoint> spawns;
  std::optional<std::pair<proto::StripId, std::uint8_t>> embedded;
  std::optional<Engine> e;
  task::TimePoint t0;

  void SetUp() override {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    root = std::make_unique<rx::Scope>();
    notices::Notices n;
    alert::AlertStore a(*root);
    LinkOptions o;
    o.transport = transport;
    o.spawn = [this] { spawns.push_back(loop.now()); };
    o.own_mtime = kOwnTime;
    o.embedded = [this] { return embedded; };
    t0 = loop.now();
    e = make_engine(*root, n, a, std::move(o));
  }
  void TearDown() override {
    root.reset();  // cancels the loop before the fakes go
    e.reset();
    loop.run_ready();
    task::set_loop(nullptr);
  }

  // Attempts made since the start, as offsets in ms.
  std::vector<long> attempts_ms() const {
    std::vector<long> out;
    for (auto t : transport->attempts)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
    return out;
  }
  std::vector<long> spawns_ms() const {
    std::vector<long> out;
    for (auto t : spawns)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
    return out;
  }

  // Accepts the next attempt, moving the clock until it is made.
  std::shared_ptr<FakeConn> accepted() {
    auto c = transport->accept_next();
    loop.run_ready();
    for (int i = 0; i < 100 && !transport->answers.empty(); ++i) loop.advance(100ms);
    return c;
  }

  // Accepts the next attempt and greets; the snapshot makes the link Connected.
  std::shared_ptr<FakeConn> connect(std::uint32_t pid,
                                    proto::MixerState s = proto::check_testing::fresh(),
                                    std::uint64_t mtime = kOwnTime) {
    auto c = accepted();
    c->hello(pid, mtime);
    c->snapshot(std::move(s));
    loop.run_ready();
    return c;
  }

  std::vector<std::string> notice_texts() const {
    std::vector<std::string> out;
    for (const auto& n : e->notices.list().peek()) out.push_back(n.text);
    return out;
  }
};

TEST_F(LinkFixture, WithoutAnEngineAttemptsBackOffAndStartsAtMostEveryThreeSeconds) {
  loop.run_ready();
  loop.advance(20s);
  // Waits of 0.5 s, 1 s, 2 s, 4 s, then 5 s each.
  EXPECT_EQ(attempts_ms(), (std::vector<long>{0, 500, 1500, 3500, 7500, 12500, 17500}));
  // The first failure starts one at once; later ones only when the last is more than 3 s old.
  EXPECT_EQ(spawns_ms(), (std::vector<long>{0, 3500, 7500, 12500, 17500}));
  EXPECT_EQ(e->link.peek(), Link(link::Connecting{}));
}

TEST_F(LinkFixture, StartRequestStartsAtTheNextFailedAttempt) {
  loop.run_ready();
  loop.advance(600ms);  // attempts at 0 (start) and 500 ms
  ASSERT_EQ(spawns.size(), 1u);
  e->start();
  loop.advance(1000ms);  // the attempt at 1.5 s
  EXPECT_EQ(spawns_ms(), (std::vector<long>{0, 1500}));
}

TEST_F(LinkFixture, MirrorFollowsSnapshotAndDeltasAndSurvivesTheLoss) {
  loop.run_ready();
  EXPECT_FALSE(e->state.peek());
  proto::MixerState s = proto::check_testing::fresh();
  s.strips.push_back(proto::check_testing::strip(1, "Kick"));
  auto c = connect(42, s);
  EXPECT_EQ(e->link.peek(), Link(link::Connected{42, false, false}));
  ASSERT_TRUE(e->state.peek());
  EXPECT_EQ(*e->state.peek(), s);

  // A batch of a strip change and two notices: two notices, and the whole batch applied.
  proto::Strip renamed = s.strips[0];
  renamed.name = "Kick In";
  auto out = proto::delta_for(s, proto::cmd::SetStrip{renamed});
  ASSERT_TRUE(out.has_delta());
  proto::delta::Batch b;
  b.list.push_back(out.delta());
  b.list.push_back(proto::delta::Notice{"one"});
  b.list.push_back(proto::delta::Notice{"two"});
  c->delta(b);
  c->push(proto::to_ui::Meters{proto::Meters{.clips = 4000000000u}});
  c->push(proto::to_ui::Meters{proto::Meters{.clips = 4000000000u}});
  c->push(proto::to_ui::Perf{proto::PerfMeter{}});
  loop.run_ready();
  proto::apply(s, out.delta());
  EXPECT_EQ(*e->state.peek(), s);
  EXPECT_EQ(notice_texts(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(e->clips.peek(), 4294967295u);  // saturates, never wraps
  EXPECT_TRUE(e->perf.peek());

  // Lost after more than a second: the mirror stays, the reports go, reconnecting at once.
  loop.advance(2s);
  const std::size_t before = transport->attempts.size();
  c->hang_up();
  loop.run_ready();
  EXPECT_TRUE(c->closed);
  EXPECT_EQ(e->link.peek(), Link(link::Connecting{}));
  EXPECT_EQ(link_text(e->link.peek(), e->state.peek().has_value()), "Engine lost: reconnecting…");
  EXPECT_EQ(*e->state.peek(), s);
  EXPECT_EQ(e->meters.peek(), proto::Meters{});
  EXPECT_FALSE(e->perf.peek());
  EXPECT_EQ(transport->attempts.size(), before + 1);
  EXPECT_EQ(transport->attempts.back(), loop.now());
}

TEST_F(LinkFixture, ShortConnectionWaitsHalfASecondBeforeTheNextAttempt) {
  loop.run_ready();
  auto c = connect(7);
  c->hang_up();
  loop.run_ready();
  const std::size_t before = transport->attempts.size();
  loop.advance(499ms);
  EXPECT_EQ(transport->attempts.size(), before);
  loop.advance(1ms);
  EXPECT_EQ(transport->attempts.size(), before + 1);
}

TEST_F(LinkFixture, HelloAndSnapshotRules) {
  loop.run_ready();
  // A snapshot before the hello: dropped.
  auto c1 = transport->accept_next();
  loop.advance(600ms);
  c1->snapshot(proto::check_testing::fresh());
  loop.run_ready();
  EXPECT_TRUE(c1->closed);
  EXPECT_FALSE(e->state.peek());

  // Silence: dropped after 2 s.
  auto c2 = transport->accept_next();
  loop.advance(2s);
  ASSERT_FALSE(c2->closed);
  loop.advance(2s);
  EXPECT_TRUE(c2->closed);

  // A hello but no snapshot: dropped 10 s after the ready step.
  auto c3 = accepted();
  c3->hello(9, kOwnTime);
  loop.run_ready();
  loop.advance(9900ms);
  EXPECT_FALSE(c3->closed);
  loop.advance(200ms);
  EXPECT_TRUE(c3->closed);
  EXPECT_EQ(e->link.peek(), Link(link::Connecting{}));
}

TEST_F(LinkFixture, AHelloQueuedWhileTheUiThreadWasHeldPastTheDeadlineIsTaken) {
  loop.run_ready();
  // A held thread with nothing queued still ends the connection at its deadline.
  auto silent = accepted();
  loop.stall(2500ms);
  EXPECT_TRUE(silent->closed);

  // The engine greets at once, but the UI thread is held 2.5 s before it looks: the hello
  // timer comes due first.
  loop.advance(5s);
  auto c = accepted();
  c->hello(4, kOwnTime);
  loop.stall(2500ms);
  ASSERT_FALSE(c->closed) << "the link dropped an engine that had answered";
  c->snapshot(proto::check_testing::fresh());
  loop.run_ready();
  EXPECT_EQ(e->link.peek(), Link(link::Connected{4, false, false}));
}

TEST_F(LinkFixture, ExecutableTimesMarkStaleAndNewer) {
  loop.run_ready();
  connect(5, proto::check_testing::fresh(), kOwnTime + 10);
  EXPECT_EQ(e->link.peek(), Link(link::Connected{5, true, true}));
}

TEST_F(LinkFixture, IncompatibleEngineDropsRequestsUntilRestarted) {
  loop.run_ready();
  auto c = transport->accept_next();
  loop.advance(600ms);
  c->hello(3, kOwnTime, 222);
  loop.run_ready();
  EXPECT_EQ(e->link.peek(), Link(link::Incompatible{"protocol 222, this UI 223", false}));
  EXPECT_FALSE(e->send_with(proto::cmd::StopPlayback{}, false));  // not Connected
  (void)e->queue(req::Send{proto::cmd::StopPlayback{}});
  e->start();
  loop.run_ready();
  EXPECT_TRUE(c->sent.empty());
  // Restart: the engine is asked to shut down and, once it is gone, replaced at once.
  e->restart();
  loop.advance(50ms);
  ASSERT_EQ(c->sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<proto::cmd::Shutdown>(c->sent[0]));
  const std::size_t spawned = spawns.size();
  const std::size_t attempts = transport->attempts.size();
  c->hang_up();
  loop.run_ready();
  EXPECT_EQ(transport->attempts.size(), attempts + 1);
  EXPECT_EQ(spawns.size(), spawned + 1);
}

TEST_F(LinkFixture, RestartWhileDisconnectedReplacesOnlyAnotherBuild) {
  loop.run_ready();
  loop.advance(100ms);
  e->restart();
  loop.advance(100ms);
  // The same build answers: kept.
  auto same = connect(20);
  EXPECT_TRUE(same->sent.empty());
  EXPECT_EQ(e->link.peek(), Link(link::Connected{20, false, false}));
  loop.advance(2s);
  same->hang_up();
  loop.run_ready();
  e->restart();
  loop.advance(100ms);
  // Another executable time: asked to shut down, and the next engine is started at once.
  auto other = accepted();
  other->hello(21, kOwnTime + 5);
  loop.run_ready();
  ASSERT_EQ(other->sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<proto::cmd::Shutdown>(other->sent[0]));
  const std::size_t spawned = spawns.size();
  other->hang_up();
  loop.run_ready();
  EXPECT_EQ(spawns.size(), spawned + 1);
  EXPECT_EQ(spawns.back(), loop.now());
}

TEST_F(LinkFixture, UnreadableLineMakesTheLinkIncompatible) {
  loop.run_ready();
  auto c = connect(4);
  // What the reader makes of an empty line and of a cut one.
  auto empty = wire::read_item("\n", true);
  ASSERT_TRUE(std::holds_alternative<wire::Unreadable>(empty));
  EXPECT_EQ(std::get<wire::Unreadable>(empty).text, "EOF while parsing a value at line 2 column 0");
  EXPECT_EQ(std::get<wire::Unreadable>(wire::read_item("{\"Hel", false)).text,
            "a line over 64 MiB");
  c->unreadable("a line over 64 MiB");
  loop.run_ready();
  EXPECT_EQ(e->link.peek(), Link(link::Incompatible{"a line over 64 MiB", false}));
  // The connection stays open until it closes by itself.
  EXPECT_FALSE(c->closed);
  c->hang_up();
  loop.advance(500ms);  // the connection lasted under a second
  EXPECT_EQ(e->link.peek(), Link(link::Connecting{}));
}

TEST_F(LinkFixture, StoppingElsewhereStopsWantingUntilAnEngineAnswers) {
  loop.run_ready();
  auto c = connect(8);
  loop.advance(2s);
  ENGINE_STOPPING = false;
  c->delta(proto::delta::Stopping{});
  loop.run_ready();
  EXPECT_TRUE(ENGINE_STOPPING);
  // Commands queued during the drain are dropped, not written later.
  (void)e->queue(req::Send{proto::cmd::StopPlayback{}});
  loop.advance(4s);
  EXPECT_TRUE(c->closed);
  EXPECT_TRUE(c->sent.empty());
  EXPECT_EQ(e->link.peek(), Link(link::Stopped{}));
  const std::size_t spawned = spawns.size();
  loop.advance(30s);
  EXPECT_EQ(spawns.size(), spawned);  // no engine is started while stopped
  // An engine that answers again is taken, and wanted again once it is lost.
  auto c2 = connect(9);
  EXPECT_EQ(e->link.peek(), Link(link::Connected{9, false, false}));
  EXPECT_FALSE(ENGINE_STOPPING);
  EXPECT_TRUE(c2->sent.empty());
  loop.advance(2s);
  c2->hang_up();
  loop.run_ready();
  EXPECT_EQ(e->link.peek(), Link(link::Connecting{}));
}

TEST_F(LinkFixture, ShutDownWhileDisconnectedIsAnsweredAtOnceAndStopsTheNextEngineOnce) {
  loop.run_ready();
  auto done = e->stop_and_wait();
  EXPECT_TRUE(e->stopping.peek());
  bool answered = false;
  task::spawn(*root, [](task::OnceReceiver<Ack> r, bool* out) -> task::Task<void> {
    *out = (co_await r.recv()).has_value();
  }(std::move(done), &answered));
  loop.advance(50ms);
  loop.advance(600ms);
  EXPECT_TRUE(answered);
  EXPECT_EQ(e->link.peek(), Link(link::Stopped{}));
  // An engine answers: the loop stops it once.
  auto c = accepted();
  c->hello(11, kOwnTime);
  loop.run_ready();
  ASSERT_EQ(c->sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<proto::cmd::Shutdown>(c->sent[0]));
  c->hang_up();
  loop.run_ready();
  // A later engine is kept, and none is started.
  const std::size_t spawned = spawns.size();
  auto c2 = connect(12);
  EXPECT_EQ(e->link.peek(), Link(link::Connected{12, false, false}));
  EXPECT_TRUE(c2->sent.empty());
  EXPECT_EQ(spawns.size(), spawned);
  // The overlay ends 10.05 s after the request.
  EXPECT_TRUE(e->stopping.peek());
  loop.advance(10s);
  EXPECT_FALSE(e->stopping.peek());
}

TEST_F(LinkFixture, OverlayBelongsToTheLastStop) {
  loop.run_ready();
  e->stopping_then(req::Restart{});
  EXPECT_TRUE(e->restarting.peek());
  loop.advance(5s);
  e->stopping_then(req::ShutDown{});
  loop.advance(5100ms);  // the first one's clear comes and goes
  EXPECT_TRUE(e->stopping.peek());
  loop.advance(5000ms);
  EXPECT_FALSE(e->stopping.peek());
  EXPECT_EQ(e->stop_generation.peek(), 2u);
}

TEST_F(LinkFixture, OneOffAnswersKeepTheNewestFour) {
  loop.run_ready();
  auto c = connect(2);
  for (const char* take : {"a", "b", "c", "d", "b", "e"})
    c->delta(proto::delta::Peaks{take, 1.0f, {1, 2}});
  for (const char* path : {"/1", "/2", "/1"})
    c->delta(proto::delta::SessionPeek{path, std::nullopt, std::string("gone")});
  embedded = std::pair{proto::StripId{3}, std::uint8_t{1}};
  c->delta(proto::delta::Menu{proto::StripId{3}, 2, 7, {}, {}});  // another slot: dropped
  c->delta(proto::delta::Menu{proto::StripId{3}, 1, 8, {}, {}});
  loop.run_ready();
  std::vector<std::string> takes;
  for (const auto& t : e->take_peaks.peek()) takes.push_back(t.take);
  EXPECT_EQ(takes, (std::vector<std::string>{"c", "d", "b", "e"}));
  ASSERT_EQ(e->session_peeks.peek().size(), 2u);
  EXPECT_EQ(e->session_peeks.peek()[1].first, "/1");
  ASSERT_TRUE(e->peeked("/2"));
  EXPECT_EQ(std::get<std::string>(*e->peeked("/2")), "gone");
  ASSERT_TRUE(e->plugin_menu.peek());
  EXPECT_EQ(e->plugin_menu.peek()->token, 8u);
  c->hang_up();
  loop.run_ready();
  EXPECT_FALSE(e->plugin_menu.peek());
}

TEST_F(LinkFixture, SendingNeedsAConnectedLink) {
  loop.run_ready();
  // Connecting: dropped, even what the mirror would take.
  EXPECT_FALSE(e->send_with(proto::cmd::StopPlayback{}, false));
  // Connected without a mirror yet: sent unchecked by send_with, refused by send_after.
  auto c = transport->accept_next();
  loop.advance(600ms);
  c->hello(6, kOwnTime);
  loop.run_ready();
  e->link.set(link::Connected{6, false, false});
  EXPECT_FALSE(e->send_after({}, proto::cmd::StopPlayback{}));
  EXPECT_TRUE(e->send_with(proto::cmd::RemoveStrip{proto::StripId{99}}, false));
  loop.run_ready();
  ASSERT_EQ(c->sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<proto::cmd::RemoveStrip>(c->sent[0]));
}

// The reader thread may hand over a line while the loop is already waking the link for the
// one before it: the link takes both at once, and the wake meant for the second then finds
// nothing queued. That is not the end of the stream; the connection and its commands go on.
TEST_F(LinkFixture, WakeThatFindsNothingQueuedKeepsTheConnection) {
  loop.run_ready();
  auto c = connect(5);
  ASSERT_EQ(e->link.peek(), Link(link::Connected{5, false, false}));
  for (int round = 0; round < 3; ++round) {
    c->delta(proto::delta::Notice{"first " + std::to_string(round)});
    // Queued behind the first wake, as a reader thread racing the loop would.
    loop.post([&, round] { c->delta(proto::delta::Notice{"second " + std::to_string(round)}); });
    loop.run_ready();
  }
  EXPECT_FALSE(c->closed);
  EXPECT_EQ(e->link.peek(), Link(link::Connected{5, false, false}));
  EXPECT_EQ(notice_texts(), (std::vector<std::string>{"first 0", "second 0", "first 1", "second 1",
                                                      "first 2", "second 2"}));
  EXPECT_TRUE(e->send_with(proto::cmd::StopPlayback{}, false));
  loop.run_ready();
  ASSERT_EQ(c->sent.size(), 1u);
  // A real end is still seen.
  c->hang_up();
  loop.run_ready();
  EXPECT_TRUE(c->closed);
  loop.advance(500ms);  // the pause after a short connection
  EXPECT_EQ(e->link.peek(), Link(link::Connecting{}));
}

TEST_F(LinkFixture, FailedWriteEndsTheConnection) {
  loop.run_ready();
  auto c = connect(6);
  c->write_error = "Broken pipe";
  EXPECT_TRUE(e->send_with(proto::cmd::StopPlayback{}, false));
  loop.run_ready();
  EXPECT_TRUE(c->closed);
}

// A writer of the connection's own that could not write ends the stream: the connection
// fails with the writer's error rather than being closed by the engine.
TEST_F(LinkFixture, AWriterThatStoppedFailsTheConnectionWithItsError) {
  std::vector<std::string> lines;
  rx::set_log_sink([&](rx::Level, std::string_view t) { lines.emplace_back(t); });
  loop.run_ready();
  auto c = connect(6);
  c->failure = "Broken pipe";
  c->hang_up();
  loop.run_ready();
  loop.advance(1s);
  rx::set_log_sink({});
  EXPECT_TRUE(c->closed);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "engine connection lost: Broken pipe"),
            lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "engine connection closed"), lines.end());
}

// The root component's hook: one handle and one loop for the life of the root.
struct HookWorld {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::vector<Engine> seen;
  rx::Signal<int> rerender{0};
};
HookWorld* g_world = nullptr;

vdom::VNode root_app() {
  auto& alerts =
      vdom::use_hook<alert::AlertStore>([] { return alert::AlertStore(vdom::component_scope()); });
  LinkOptions o;
  o.transport = g_world->transport;
  o.spawn = [] {};
  o.own_mtime = kOwnTime;
  g_world->seen.push_back(use_engine(notices::Notices{}, alerts, o));
  (void)g_world->rerender.get();
  return vdom::el("div");
}

TEST(UseEngine, LaterRendersReturnTheSameHandleAndOneLoopRuns) {
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked);
    if (locked)
      ::setenv("CV_START_LOCKED", "", 1);  // present, even empty, means locked
    else
      ::unsetenv("CV_START_LOCKED");
    task::ManualLoop loop;
    task::set_loop(&loop);
    HookWorld world;
    g_world = &world;
    {
      vdom::Root root(
          vdom::component(root_app), [](std::string) {}, &loop);
      root.mount();
      loop.run_ready();
      world.rerender.set(1);
      root.flush();
      loop.run_ready();
      ASSERT_EQ(world.seen.size(), 2u);
      EXPECT_EQ(world.seen[0].link, world.seen[1].link);
      EXPECT_EQ(world.seen[0].state, world.seen[1].state);
      EXPECT_EQ(world.seen[0].start_locked.peek(), locked);
      EXPECT_EQ(world.transport->attempts.size(), 1u);
    }
    loop.run_ready();
    g_world = nullptr;
    task::set_loop(nullptr);
  }
  ::unsetenv("CV_START_LOCKED");
}

}  // namespace
}  // namespace ui::connection
