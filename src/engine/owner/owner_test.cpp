// The owner stepped turn by turn on a clock of the test's own, without sockets: what each
// request broadcasts, the refusal rate rule, faults kept to their command, and subscribers
// sharing one snapshot line per version of the state.

#include "src/engine/owner/owner.hpp"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "src/engine/plan/make/rt.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/engine/chan/latest.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/wire/delta.hpp"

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
  explicit Rig(Owner::CommandPath path = proto::run_command,
               std::shared_ptr<Latest<MetersFrame>> meters = nullptr)
      : owner_(
            inbox_, deltas_, [this] { return now_; }, std::move(path), std::move(meters)) {}

  Owner& owner() { return owner_; }
  Clock::time_point now() const { return now_; }
  void wait(Clock::duration d) { now_ += d; }

  void post(std::string_view line) {
    auto command = proto::read_command(line);
    ASSERT_TRUE(command) << line;
    ASSERT_TRUE(inbox_.sender().post(req::Command{std::move(*command)}));
  }
  void post(Req req) { ASSERT_TRUE(inbox_.sender().post(std::move(req))); }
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
       "panicked: applying a delta failed: boom"},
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

#include <cmath>
#include <numbers>

#include "src/engine/analyser/analyser.hpp"
#include "src/proto/apply/apply.hpp"

namespace engine {
namespace {

// A rig whose command path lets the test change the state as device and other reports
// would: "Rescan" runs the test's poke on the live state and passes it on as a device-state
// delta, so the owner syncs the plan as after any change. Meter frames go to `meters`.
class PokeRig {
 public:
  std::function<void(proto::MixerState&)> poke;
  std::shared_ptr<Latest<MetersFrame>> meters = std::make_shared<Latest<MetersFrame>>();

  PokeRig()
      : rig_(
            [this](proto::MixerState& state, const proto::Command& c,
                   const proto::LogSink& log) -> proto::Outcome {
              if (!std::holds_alternative<proto::cmd::Rescan>(c))
                return proto::run_command(state, c, log);
              poke(state);
              proto::Delta d{proto::delta::DeviceState{state.device_state}};
              proto::apply(state, d);
              return d;
            },
            meters) {}

  Rig& rig() { return rig_; }
  Owner& owner() { return rig_.owner(); }
  const plan::Rt& rt() { return rig_.owner().plan_rt(); }
  void change(std::function<void(proto::MixerState&)> f) {
    poke = std::move(f);
    rig_.command(R"("Rescan")");
    rig_.lines();
  }
  proto::MixerState& state() { return const_cast<proto::MixerState&>(owner().state()); }
  void open_device(std::uint32_t rate) {
    change([rate](proto::MixerState& s) {
      s.device_state = proto::device_state::Open{rate, 2, 2, 64};
    });
  }
  proto::StripId add_strip() {
    rig_.command(R"({"AddStrip":"Mono"})");
    rig_.lines();
    return owner().state().strips.back().id;
  }
  plan::StripRt& rec(proto::StripId id) { return *rt().records().strips.at(id); }
  void meter_tick() {
    rig_.wait(33ms);
    ASSERT_EQ(owner().turn(kMeter), Owner::Turned::Worked);
  }
  void tick() {
    rig_.wait(500ms);
    ASSERT_EQ(owner().turn(kTick), Owner::Turned::Worked);
  }
  // The disk thread's answer to an open of `name`, taken in one turn.
  void loaded(std::string name, proto::MixerState s) {
    s.session.name = name;
    rig_.post(req::Disk{session::reply::SessionLoaded{std::move(name), std::move(s)}});
    ASSERT_EQ(owner().turn(kInbox), Owner::Turned::Worked);
    rig_.lines();
  }
  // The deltas broadcast since the last call.
  std::vector<proto::Delta> deltas() {
    std::vector<proto::Delta> out;
    for (const auto& line : rig_.lines()) {
      auto read = proto::read_to_ui(line);
      EXPECT_TRUE(read) << line;
      if (read) out.push_back(*std::get<proto::to_ui::Delta>(*read).delta);
    }
    return out;
  }

 private:
  Rig rig_;
};

std::string strip_cmd(const char* name, proto::StripId id, const char* stage) {
  return std::string(R"({")") + name + R"(":{"strip":)" + std::to_string(id.value) +
         R"(,"stage":")" + stage + R"("}})";
}

TEST(OwnerMatch, StageMatchesAreAnsweredOnTheTick) {
  using Out = proto::MatchOutcome;
  using proto::match_outcome::Err;
  using proto::match_outcome::Ok;
  struct Case {
    const char* name;
    // After the match began: what the audio side measures and what else happens.
    std::function<void(PokeRig&, proto::StripId)> then;
    std::optional<Out> answer;  // none: still measuring
  };
  const auto measure = [](double in, double out, std::uint32_t frames) {
    return [=](PokeRig& r, proto::StripId id) {
      r.rec(id).match_in = r.rec(id).match_in + in;
      r.rec(id).match_out = r.rec(id).match_out + out;
      r.rec(id).match_frames += frames;
    };
  };
  const std::vector<Case> cases{
      {"three seconds at 48 kHz give the gain", measure(2, 1, 144000), Out{Ok{3.0103f}}},
      {"short of three seconds it goes on", measure(2, 1, 143999), std::nullopt},
      {"a stage switched off while measuring",
       [&](PokeRig& r, proto::StripId id) {
         measure(2, 1, 144000)(r, id);
         r.change([id](proto::MixerState& s) {
           proto::find_strip(s.strips, id)->section.comp.on = false;
         });
       },
       Out{Err{"it was switched off"}}},
      {"the strip removed while measuring",
       [](PokeRig& r, proto::StripId id) {
         r.change([id](proto::MixerState& s) {
           std::erase_if(s.strips, [id](const auto& x) { return x.id == id; });
         });
       },
       Out{Err{"the strip was removed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    PokeRig r;
    const auto id = r.add_strip();
    r.change(
        [id](proto::MixerState& s) { proto::find_strip(s.strips, id)->section.comp.on = true; });
    r.rig().command(strip_cmd("MatchStage", id, "Comp"));
    EXPECT_TRUE(r.deltas().empty());
    ASSERT_EQ(r.rec(id).match_stage.load(), 3);
    c.then(r, id);
    r.tick();
    const auto got = r.deltas();
    if (!c.answer) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(r.rt().matches().size(), 1u);
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    const auto* m = std::get_if<proto::delta::Matched>(&got[0]);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->strip, id);
    EXPECT_EQ(m->target, (proto::MatchTarget{proto::match_target::Stage{plan::Stage::Comp}}));
    if (const auto* ok = std::get_if<Ok>(&*c.answer)) {
      ASSERT_TRUE(std::holds_alternative<Ok>(m->gain_db));
      EXPECT_NEAR(std::get<Ok>(m->gain_db).gain_db, ok->gain_db, 1e-4);
    } else {
      EXPECT_EQ(m->gain_db, *c.answer);
    }
    EXPECT_TRUE(r.rt().matches().empty());
  }
}

TEST(OwnerMatch, AMatchThatCannotStartIsAnsweredAtOnce) {
  LogCapture log;
  // A path that lets a match for a strip without a runtime record through.
  Rig rig([](proto::MixerState& s, const proto::Command& c, const proto::LogSink& l) {
    if (std::holds_alternative<proto::cmd::MatchStage>(c)) return proto::Outcome{};
    return proto::run_command(s, c, l);
  });
  rig.command(R"({"MatchStage":{"strip":99,"stage":"Eq"}})");
  EXPECT_EQ(
      rig.lines(),
      std::vector<std::string>{
          R"({"Delta":{"Matched":{"strip":99,"target":{"Stage":"Eq"},"gain_db":{"Err":"the strip isn't running"}}}})"});
}

std::vector<float> sine(std::size_t frames, double hz, double rate) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
  return out;
}

// What the audio side does: both channels of the feed, then the published count.
void feed(record::Slab& slab, const std::vector<float>& samples) {
  const auto at = slab.written.load() % slab.capacity();
  for (std::size_t ch = 0; ch < 2; ++ch) slab.write(at, samples.size(), ch, samples);
  slab.written += samples.size();
}

TEST(OwnerMeters, WatchedStagesGetSpectraFromOneAnalyserPerStrip) {
  LogCapture log;
  PokeRig r;
  const auto id = r.add_strip();
  r.rig().command(strip_cmd("WatchStage", id, "Eq"));
  ASSERT_EQ(r.rec(id).analysed.load(), 2);

  // No open device: no frame, no analyser, the history waits.
  r.meter_tick();
  EXPECT_EQ(r.meters->get(), nullptr);
  EXPECT_TRUE(r.owner().analysers().empty());
  EXPECT_EQ(r.rt().history_tick(), 0u);

  r.open_device(44100);
  // A full-scale sine on bin 93 before the stage, silence after it.
  const double hz = 93.0 * 44100.0 / 4096.0;
  feed(*r.rec(id).taps.a, sine(4096, hz, 44100));
  r.meter_tick();  // the new analyser drops what waited
  EXPECT_EQ(r.rec(id).taps.a->read.load(), 4096u);
  feed(*r.rec(id).taps.a, sine(4096, hz, 44100));
  r.meter_tick();
  ASSERT_NE(r.meters->get(), nullptr);
  EXPECT_EQ(r.rt().history_tick(), 2u);
  const auto& spectra = r.meters->get()->value.spectra;
  ASSERT_EQ(spectra.size(), 1u);
  EXPECT_EQ(spectra[0].first, id);
  const proto::Spectrum& sp = spectra[0].second;
  EXPECT_EQ(sp.stage, plan::Stage::Eq);
  ASSERT_EQ(sp.pre.size(), 121u);
  ASSERT_EQ(sp.post.size(), 121u);
  EXPECT_LE(*std::min_element(sp.pre.begin(), sp.pre.end()), 1);  // about 0 dB at 1001 Hz
  // The curve peaks at the sine's own point (40 points a decade from 20 Hz).
  const auto loudest = std::min_element(sp.pre.begin(), sp.pre.end()) - sp.pre.begin();
  EXPECT_EQ(loudest, std::lround(40.0 * std::log10(hz / 20.0)));
  EXPECT_EQ(sp.pre.back(), 240);  // 20 kHz is usable at 44.1 kHz, and silent
  for (const auto b : sp.post) ASSERT_EQ(b, 240);
  ASSERT_EQ(r.owner().analysers().size(), 1u);
  EXPECT_EQ(r.owner().analysers().at(id)->size(), 4096u);

  // A new rate: a new analyser, built with 8192 points after dropping what waited.
  feed(*r.rec(id).taps.b, sine(1024, hz, 44100));
  r.open_device(96000);
  r.meter_tick();
  EXPECT_EQ(r.owner().analysers().at(id)->size(), 8192u);
  EXPECT_EQ(r.rec(id).taps.b->read.load(), r.rec(id).taps.b->written.load());
  for (const auto b : r.meters->get()->value.spectra[0].second.post) ASSERT_EQ(b, 240);

  // The watch lapses: no spectrum and no analyser.
  r.rig().wait(3s);
  ASSERT_EQ(r.owner().turn(kTick), Owner::Turned::Worked);
  // The tick's clock device manager, with no device chosen, wrote the state back to closed.
  r.open_device(96000);
  r.meter_tick();
  EXPECT_TRUE(r.meters->get()->value.spectra.empty());
  EXPECT_TRUE(r.owner().analysers().empty());

  // A watched strip that goes takes its analyser with it.
  r.rig().command(strip_cmd("WatchStage", id, "Comp"));
  r.meter_tick();
  EXPECT_EQ(r.owner().analysers().size(), 1u);
  r.change([id](proto::MixerState& s) {
    std::erase_if(s.strips, [id](const auto& x) { return x.id == id; });
  });
  r.meter_tick();
  EXPECT_TRUE(r.owner().analysers().empty());
  EXPECT_TRUE(r.meters->get()->value.spectra.empty());
}

TEST(OwnerMeters, TheMeterTickKeepsTheGainReductionsTheAudioSideRaises) {
  LogCapture log;
  PokeRig r;
  const auto id = r.add_strip();
  r.change([id](proto::MixerState& s) { proto::find_strip(s.strips, id)->section.comp.on = true; });
  r.open_device(48000);
  r.rec(id).comp_reduction.raise(3.04f);
  r.meter_tick();
  r.meter_tick();  // idle
  ASSERT_NE(r.meters->get(), nullptr);
  const auto& sections = r.meters->get()->value.sections;
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].first, id);

  r.rig().command(strip_cmd("AskReductionHistory", id, "Comp"));
  const auto got = r.deltas();
  ASSERT_EQ(got.size(), 1u);
  const auto& h = std::get<proto::delta::ReductionHistory>(got[0]);
  ASSERT_EQ(h.db.size(), 900u);
  EXPECT_FLOAT_EQ(h.db[898], 3.0f);
  EXPECT_EQ(h.db[899], 0.0f);
}

// A session opened muted starts every strip's runtime afresh, also for a strip id the last
// session had: its gain-reduction history and running state are the last session's.
TEST(OwnerMeters, ASessionOpenedMutedStartsTheStripsRuntimesAfresh) {
  PokeRig r;
  const auto id = r.add_strip();
  r.change([id](proto::MixerState& s) { proto::find_strip(s.strips, id)->section.comp.on = true; });
  r.open_device(48000);
  const std::weak_ptr<plan::StripRt> before = r.rt().records().strips.at(id);
  r.rec(id).comp_reduction.raise(6.0f);
  r.meter_tick();
  r.meter_tick();
  ASSERT_FLOAT_EQ(r.rt().reduction_history(id, plan::Stage::Comp)[898], 6.0f);

  proto::MixerState other = r.owner().state();
  other.secondaries = {proto::Secondary{proto::DeviceInfo{"virtual:gone", "Gone"}}};
  r.loaded("Other", std::move(other));
  ASSERT_EQ(r.owner().state().session.name, "Other");
  ASSERT_TRUE(proto::find_strip(r.owner().state().strips, id));
  ASSERT_TRUE(r.rt().records().strips.contains(id));
  EXPECT_TRUE(before.expired() || before.lock() != r.rt().records().strips.at(id));
  const auto history = r.rt().reduction_history(id, plan::Stage::Comp);
  EXPECT_TRUE(std::all_of(history.begin(), history.end(), [](float v) { return v == 0.0f; }));
}

}  // namespace
}  // namespace engine
