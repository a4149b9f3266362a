// The owner stepped turn by turn on a clock of the test's own, without sockets: what each
// request broadcasts, the refusal rate rule, faults kept to their command, and subscribers
// sharing one snapshot line per version of the state.

#include "src/engine/mod/owner.hpp"

#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "src/engine/plan/rt.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;

constexpr unsigned kInbox = 0, kTick = 1, kMeter = 2;

const std::string kSave = R"("SaveSession")";
const std::string kSeek = R"({"Seek":3})";
const std::string kNoName =
    R"({"Delta":{"Notice":"Not done: this session has no name yet: use Save As"}})";
const std::string kNotPlaying = R"({"Delta":{"Notice":"Not done: nothing is playing"}})";

// The owner with a real inbox and broadcast on a runtime that only runs when asked: every
// turn is a call, and the clock moves only when the test moves it.
class Rig {
 public:
  explicit Rig(Owner::CommandPath path = proto::run_command)
      : owner_(
            inbox_, deltas_, [this] { return now_; }, std::move(path)) {}

  Owner& owner() { return owner_; }
  Clock::time_point now() const { return now_; }
  void wait(Clock::duration d) { now_ += d; }

  void post(std::string_view line) {
    auto command = proto::read_command(line);
    ASSERT_TRUE(command) << line;
    ASSERT_TRUE(inbox_.sender().post(req::Command{std::move(*command)}));
  }
  // Posts one command line and runs the turn that takes it.
  Owner::Turned command(std::string_view line) {
    post(line);
    return owner_.turn(kInbox);
  }

  // Subscribes as a connection does, in one turn.
  Subscription subscribe() {
    OneShot<Subscription> slot(io_.get_executor());
    inbox_.sender().post(req::Subscribe{slot.reply()});
    EXPECT_EQ(owner_.turn(kInbox), Owner::Turned::Worked);
    std::optional<Subscription> got;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto answer = co_await slot.get();
          got = std::move(answer);
        },
        asio::detached);
    io_.restart();  // a poll that ran out of work left it stopped
    io_.poll();
    EXPECT_TRUE(got);
    return std::move(*got);
  }

  // Every line broadcast since the last call, without line feeds.
  std::vector<std::string> lines() { return read(*client_); }

  static std::vector<std::string> read(Broadcast::Receiver& r) {
    std::vector<std::string> out;
    for (auto next = r.next(); std::holds_alternative<Line>(next); next = r.next()) {
      const std::string& l = *std::get<Line>(next);
      out.push_back(l.substr(0, l.size() - 1));
    }
    return out;
  }

 private:
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  std::unique_ptr<Broadcast::Receiver> client_ = deltas_.subscribe();
  Clock::time_point now_ = Clock::time_point{} + 1h;
  Owner owner_;
};

TEST(OwnerTurn, EachRequestBroadcastsItsLines) {
  struct Step {
    std::chrono::milliseconds after;  // on the owner's clock since the step before
    std::string command;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"an accepted command is applied and broadcast",
       {{0ms, R"("AddLayer")"}},
       {R"({"Delta":"LayerAdded"})"}},
      {"a refusal becomes a notice", {{0ms, kSave}}, {kNoName}},
      {"nothing to change broadcasts nothing", {{0ms, R"({"SetIntelPlugins":false})"}}, {}},
      {"the owner's own commands broadcast nothing",
       {{0ms, R"("WatchPerf")"}, {0ms, R"("UiLost")"}},
       {}},
      {"the same refusal shows again only after 1 s",
       {{0ms, kSave}, {500ms, kSave}, {600ms, kSave}},
       {kNoName, kNoName}},
      {"no refusal shows within 100 ms of the last shown",
       {{0ms, kSave}, {50ms, kSeek}, {100ms, kSeek}},
       {kNoName, kNotPlaying}},
      {"commands turn by turn in the order posted",
       {{0ms, R"("AddLayer")"}, {0ms, kSave}, {0ms, R"({"SetTempo":96.0})"}},
       {R"({"Delta":"LayerAdded"})", kNoName, R"({"Delta":{"Tempo":96.0}})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Rig rig;
    for (const auto& step : c.steps) {
      rig.wait(step.after);
      EXPECT_EQ(rig.command(step.command), Owner::Turned::Worked);
    }
    EXPECT_EQ(rig.lines(), c.lines);
  }
}

TEST(OwnerTurn, ShutdownBroadcastsStoppingAndEndsTheOwner) {
  LogCapture log;
  Rig rig;
  EXPECT_EQ(rig.command(R"("Shutdown")"), Owner::Turned::Ended);
  EXPECT_EQ(rig.lines(), std::vector<std::string>{R"({"Delta":"Stopping"})"});
  EXPECT_TRUE(log.logged("shutdown requested"));
}

TEST(OwnerTurn, RefusalsAreLoggedWithTheCommand) {
  LogCapture log;
  Rig rig;
  rig.command(kSave);
  EXPECT_TRUE(log.logged("refused SaveSession: this session has no name yet: use Save As"));
}

TEST(OwnerTurn, AFaultEndsOnlyItsCommandAndTheStateStaysAsItWas) {
  struct Case {
    const char* name;
    Owner::CommandPath path;
    std::vector<std::string> lines;
    std::string logged;
  };
  const std::vector<Case> cases = {
      // What the model's guarded path does with a fault in the check or in applying.
      {"caught by the command path",
       [](proto::MixerState&, const proto::Command&, const proto::LogSink& log) {
         log("applying a delta failed: boom");
         return proto::refuse("it panicked");
       },
       {R"({"Delta":{"Notice":"Not done: it panicked"}})"},
       "panicked, state unchanged: applying a delta failed: boom"},
      {"thrown past it",
       [](proto::MixerState&, const proto::Command&, const proto::LogSink&) -> proto::Outcome {
         throw std::runtime_error("boom");
       },
       {},
       "request AddLayer failed: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Rig rig(c.path);
    const proto::MixerState before = rig.owner().state();
    EXPECT_EQ(rig.command(R"("AddLayer")"), Owner::Turned::Worked);
    EXPECT_EQ(rig.lines(), c.lines);
    EXPECT_EQ(rig.owner().state(), before);
    EXPECT_TRUE(log.logged(c.logged));
    // The owner goes on: the next request is served.
    EXPECT_FALSE(rig.subscribe().snapshot->empty());
  }
}

TEST(OwnerTurn, SubscribersShareOneSnapshotLinePerVersionOfTheState) {
  LogCapture log;
  Rig rig;
  auto first = rig.subscribe();
  auto second = rig.subscribe();
  EXPECT_EQ(first.snapshot, second.snapshot);  // one line, written once

  auto snapshot = proto::read_to_ui(*first.snapshot);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(*std::get<proto::to_ui::Snapshot>(*snapshot).state, rig.owner().state());

  rig.command(R"("AddLayer")");
  auto third = rig.subscribe();
  EXPECT_NE(third.snapshot, first.snapshot);
  auto later = proto::read_to_ui(*third.snapshot);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*std::get<proto::to_ui::Snapshot>(*later).state, rig.owner().state());

  // Each receiver starts where its snapshot was taken: no delta lost or doubled.
  EXPECT_EQ(Rig::read(*first.deltas), std::vector<std::string>{R"({"Delta":"LayerAdded"})"});
  EXPECT_TRUE(Rig::read(*third.deltas).empty());
}

TEST(OwnerTurn, ATurnDoesOneSourcesWorkAndIdlesUntilATimerIsDue) {
  LogCapture log;
  Rig rig;
  Owner& owner = rig.owner();
  // Both timers are due at the start.
  EXPECT_EQ(owner.turn(kTick), Owner::Turned::Worked);
  EXPECT_EQ(owner.turn(kMeter), Owner::Turned::Worked);
  EXPECT_EQ(owner.turn(kInbox), Owner::Turned::Idle);
  EXPECT_EQ(owner.next_due(), rig.now() + 33ms);

  rig.wait(33ms);
  EXPECT_EQ(owner.turn(kInbox), Owner::Turned::Worked);  // the meter tick
  EXPECT_EQ(owner.turn(kInbox), Owner::Turned::Idle);

  // A waiting request is taken whichever source the turn looks at first.
  rig.post(R"("AddLayer")");
  EXPECT_EQ(owner.turn(kMeter), Owner::Turned::Worked);
  EXPECT_EQ(rig.lines(), std::vector<std::string>{R"({"Delta":"LayerAdded"})"});
  EXPECT_EQ(owner.turn(kTick), Owner::Turned::Idle);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Every applied change passes through the plan runtime: a new strip changes the graph, a
// fader move reaches the strip's record without a new plan, a stage watch lapses on the tick.
TEST(OwnerPlan, ChangesReachThePlanRuntime) {
  Rig r;
  const plan::Rt& rt = r.owner().plan_rt();
  const auto start = rt.generation();
  ASSERT_EQ(r.command(R"({"AddStrip":"Mono"})"), Owner::Turned::Worked);
  ASSERT_EQ(r.owner().state().strips.size(), 1u);
  const auto id = r.owner().state().strips[0].id;
  EXPECT_EQ(rt.generation(), start + 1);
  EXPECT_EQ(rt.desc().nodes.size(), 1u);

  r.command(R"({"SetLevels":{"strip":)" + std::to_string(id.value) +
            R"(,"fader_db":-20.0,"mute":null,"pan":null}})");
  EXPECT_EQ(rt.generation(), start + 1);
  EXPECT_FLOAT_EQ(rt.records().strips.at(id)->fader.target.load(), 0.1f);

  r.command(R"({"WatchStage":{"strip":)" + std::to_string(id.value) + R"(,"stage":"Eq"}})");
  EXPECT_EQ(rt.watched_stages().size(), 1u);
  EXPECT_EQ(rt.records().strips.at(id)->analysed.load(), 2);
  r.wait(3s);
  ASSERT_EQ(r.owner().turn(kTick), Owner::Turned::Worked);
  EXPECT_TRUE(rt.watched_stages().empty());
  EXPECT_EQ(rt.records().strips.at(id)->analysed.load(), 0);
  // The history of a stage answers as an event: 900 values, zeros while nothing was metered.
  r.lines();
  r.command(R"({"AskReductionHistory":{"strip":)" + std::to_string(id.value) +
            R"(,"stage":"Comp"}})");
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = R"({"Delta":{"ReductionHistory":{"strip":)" + std::to_string(id.value) +
                           R"(,"stage":"Comp","db":[)";
  EXPECT_TRUE(lines[0].starts_with(head)) << lines[0].substr(0, 120);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 2 + 899);
}

}  // namespace
}  // namespace engine
