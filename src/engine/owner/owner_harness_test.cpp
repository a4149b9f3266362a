// The real owner stepped by hand through the harness: the order of its start-up and tick,
// the commands taken before the common path, devices removed under their patches, template
// routes after a strip is linked, thermal notices and the autosave's timing.

#include "src/engine/testing/owner_harness.hpp"
#include "src/engine/owner/bench_rig.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/source_dir.hpp"
#include "src/engine/net/ctrl.hpp"
#include "src/engine/owner/bench_files.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;
using test::OwnerHarness;

const std::vector<std::string> kStartUp = {
    "config folder",      "session files",     "recorder",
    "request sender",     "network discovery", "preamp discovery",
    "safe start",         "autosave",          "defaults",
    "engine preferences", "intel host",        "plugin scan",
    "benchmark files",    "link leeways",      "autosave bookkeeping",
    "plan and sandboxes", "interrupted soak",  "timers",
    "performance"};

const std::vector<std::string> kTickSteps = {"device",          "consoles",
                                             "playback end",    "player detach",
                                             "recorder",        "clock bookkeeping",
                                             "clock takeover",  "removing",
                                             "device list",     "followers",
                                             "link status",     "recent texts",
                                             "link notices",    "link renames",
                                             "far-end changes", "sandbox",
                                             "autosave",        "thermal",
                                             "session load",    "benchmark and performance",
                                             "preamps",         "report"};

const std::vector<std::string> kFinishSteps = {
    "session load", "plugin settings", "preamps", "loads", "lap", "engine settings"};

TEST(OwnerHarness, StartUpAndTickRunTheirStepsInOrder) {
  OwnerHarness h;
  EXPECT_EQ(h.journal, kStartUp);
  ASSERT_EQ(kTickSteps.size(), 22u);
  h.journal.clear();
  h.tick();
  EXPECT_EQ(h.journal, kTickSteps);
}

// The network controllers' commands go to the first owner of the process: a second one
// started beside it leaves that sender registered, and its end leaves it too. Once the first
// has ended, the next owner started registers its own.
TEST(OwnerHarness, ASecondOwnerKeepsTheFirstOnesRequestSender) {
  net::forget_owner_send();
  const proto::Command named{proto::cmd::SetNativeName{7, "Stage"}};
  const auto heard = [&](const OwnerHarness& h) {
    return std::count(h.checked.begin(), h.checked.end(), named);
  };
  {
    OwnerHarness first;
    {
      OwnerHarness second;
      net::to_owner(named);
      first.drain();
      second.drain();
      EXPECT_EQ(heard(first), 1);
      EXPECT_EQ(heard(second), 0);
    }
    net::to_owner(named);
    first.drain();
    EXPECT_EQ(heard(first), 2) << "the second's end took the first's sender";
  }
  {
    OwnerHarness third;
    net::to_owner(named);
    third.drain();
    EXPECT_EQ(heard(third), 1) << "the ended owner's sender stayed";
  }
  net::forget_owner_send();
}

// A request turn ends with the same steps in one order, the lap reported before the engine
// settings are written; a template close that belongs to another session ends before them.
TEST(OwnerHarness, ARequestTurnEndsWithItsStepsInOrder) {
  OwnerHarness h;
  h.journal.clear();
  h.command(R"("AddLayer")");
  EXPECT_EQ(h.journal, kFinishSteps);

  h.command(R"("NewSession")");
  const std::uint64_t generation = h.owner().session_generation();
  ASSERT_GT(generation, 0u);
  struct Case {
    const char* what;
    std::uint64_t generation;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"a close from another session", generation - 1, {}},
      {"a close from this session", generation, kFinishSteps},
  };
  for (const auto& c : cases) {
    h.journal.clear();
    ASSERT_TRUE(h.inbox().sender().post(req::TemplateClosed{1, c.generation}));
    EXPECT_EQ(h.owner().turn(0), Owner::Turned::Worked) << c.what;
    EXPECT_EQ(h.journal, c.steps) << c.what;
  }
}

TEST(OwnerHarness, EngineCommandsNeverReachTheCommandPath) {
  OwnerHarness h;
  const std::vector<proto::Command> early = {
      proto::cmd::WatchPerf{},       proto::cmd::ResetCounters{},  proto::cmd::TestThermal{2},
      proto::cmd::UiLost{},          proto::cmd::StartBenchmark{}, proto::cmd::SetBenchSpec{},
      proto::cmd::CancelBenchmark{}, proto::cmd::FindConsole{},
  };
  for (const auto& c : early) {
    h.post(c);
    EXPECT_EQ(h.owner().turn(0), Owner::Turned::Worked) << serde::to_debug(c);
  }
  // None of them is refused as a console command would be.
  for (const auto& l : h.lines()) EXPECT_EQ(l.find("Not done"), std::string::npos) << l;
  h.post(proto::cmd::Shutdown{});
  EXPECT_EQ(h.owner().turn(0), Owner::Turned::Ended);
  EXPECT_TRUE(h.checked.empty());
  EXPECT_EQ(h.lines(), std::vector<std::string>{R"({"Delta":"Stopping"})"});
  // An ordinary command does reach it.
  OwnerHarness other;
  other.command(R"("AddLayer")");
  EXPECT_EQ(other.checked.size(), 1u);
}

TEST(OwnerHarness, APanicKeepsTheStateAndLogsItsLine) {
  test::LogCapture logs;
  OwnerHarness::Options o;
  o.path = [](proto::MixerState&, const proto::Command&, const proto::LogSink& sink) {
    sink("boom");
    return proto::refuse("it panicked");
  };
  OwnerHarness h(std::move(o));
  const proto::MixerState before = h.state();
  h.command(R"("AddLayer")");
  EXPECT_EQ(h.state(), before);
  // The fault as the panic hook words it, then the command's line.
  const auto messages = logs.messages();
  const auto line =
      std::find(messages.begin(), messages.end(), "command AddLayer panicked, state unchanged");
  ASSERT_NE(line, messages.end());
  ASSERT_NE(line, messages.begin());
  EXPECT_EQ(*std::prev(line), "panicked: boom");
  EXPECT_EQ(logs.count("panicked: boom"), 1);
  EXPECT_EQ(h.lines(), std::vector<std::string>{R"({"Delta":{"Notice":"Not done: it panicked"}})"});
}

// A follower with two patches and one on the clock device; the client removes the follower.
struct Removal : ::testing::Test {
  OwnerHarness h;
  proto::StripId strip;
  void SetUp() override {
    h.command(R"({"AddStrip":"Mono"})");
    strip = h.state().strips.back().id;
    h.change([this](proto::MixerState& s) {
      const proto::DeviceInfo f{"virtual:f1", "Follower 1"};
      s.devices = {proto::DeviceInfo{"virtual:main", "Main"}, f};
      // Its open fails on a thread of its own and answers in the inbox later: the tests
      // drain the inbox rather than count turns.
      s.device = proto::DeviceInfo{"virtual:main", "Main"};
      s.secondaries = {proto::Secondary{f}};
      using namespace proto;
      s.connections = {
          Connection{ConnId{1}, proto::source::Hw{HwPort{"virtual:f1", 0}}, dest::Strip{strip}},
          Connection{ConnId{2}, proto::source::Hw{HwPort{"virtual:main", 0}}, dest::Strip{strip}},
          Connection{ConnId{3}, proto::source::Strip{strip, send::Post{}},
                     dest::Hw{HwPort{"virtual:f1", 1}}},
      };
    });
    h.lines();
    h.checked.clear();
  }
};

TEST_F(Removal, PatchesGoFirstAndTheCommandWaitsForTheTick) {
  EXPECT_EQ(patched_on_removed(h.state(), proto::cmd::SetSecondaries{{}}),
            (std::vector<proto::ConnId>{proto::ConnId{1}, proto::ConnId{3}}));
  // Keeping every follower lists nothing, whatever uses their ports.
  EXPECT_TRUE(
      patched_on_removed(h.state(), proto::cmd::SetSecondaries{h.state().secondaries}).empty());

  h.post(proto::cmd::SetSecondaries{{}});
  h.drain();
  ASSERT_EQ(h.checked.size(), 2u);
  EXPECT_EQ(h.checked[0], proto::Command{proto::cmd::Disconnect{proto::ConnId{1}}});
  EXPECT_EQ(h.checked[1], proto::Command{proto::cmd::Disconnect{proto::ConnId{3}}});
  EXPECT_EQ(h.state().connections.size(), 1u);
  EXPECT_EQ(h.state().secondaries.size(), 1u);
  ASSERT_TRUE(h.owner().held_command());

  h.wait(199ms);
  h.tick();
  EXPECT_EQ(h.state().secondaries.size(), 1u) << "held for less than 200 ms";
  h.wait(1ms);
  h.tick();
  EXPECT_TRUE(h.state().secondaries.empty());
  EXPECT_FALSE(h.owner().held_command());
}

TEST_F(Removal, TheTurnThatHoldsTheCommandEndsBeforeItsEndSteps) {
  h.post(proto::cmd::SetSecondaries{{}});
  // The open's answer may stand before it: only the holding turn's steps are looked at.
  while (!h.owner().held_command()) {
    h.journal.clear();
    ASSERT_EQ(h.owner().turn(0), Owner::Turned::Worked);
  }
  EXPECT_TRUE(h.journal.empty()) << ::testing::PrintToString(h.journal);
  // The removals went out in that turn all the same.
  EXPECT_EQ(h.state().connections.size(), 1u);
}

TEST_F(Removal, AHeldCommandRefusedAtTheTickIsLoggedAndShownToNobody) {
  test::LogCapture logs;
  h.post(proto::cmd::SetSecondaries{{}});
  h.drain();
  ASSERT_TRUE(h.owner().held_command());
  h.change([](proto::MixerState& s) { s.device.reset(); });
  h.lines();
  h.wait(200ms);
  h.tick();
  EXPECT_FALSE(h.owner().held_command()) << "run once, not held again";
  EXPECT_EQ(h.state().secondaries.size(), 1u);
  const auto messages = logs.messages();
  const auto refused = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("refused SetSecondaries") && m.ends_with(": pick a master device first");
  });
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(logs.count("the removed devices stay in the list: pick a master device first"), 1);
  for (const auto& l : h.lines()) EXPECT_EQ(l.find("Not done"), std::string::npos) << l;
}

TEST_F(Removal, ANewDeviceChoiceReplacesTheHeldCommand) {
  h.post(proto::cmd::SetSecondaries{{}});
  h.drain();
  ASSERT_TRUE(h.owner().held_command());
  h.post(proto::cmd::SelectDevice{proto::DeviceInfo{"virtual:main", "Main"}});
  h.drain();
  EXPECT_FALSE(h.owner().held_command());
  h.wait(300ms);
  h.tick();
  EXPECT_EQ(h.state().secondaries.size(), 1u);
}

TEST(OwnerHarness, AStripNewlyLinkedToATemplateGetsItsRoutes) {
  test::LogCapture logs;
  OwnerHarness h;
  h.command(R"({"AddStrip":"Mono"})");
  h.command(R"({"AddStrip":"Mono"})");
  const proto::StripId a = h.state().strips[0].id, b = h.state().strips[1].id;
  h.change([&](proto::MixerState& s) {
    for (std::uint32_t id : {1u, 2u}) {
      proto::Template t;
      t.id = id;
      t.name = "T" + std::to_string(id);
      t.auto_to = {3 - id};
      s.templates.push_back(t);
    }
    proto::find_strip(s.strips, b)->template_ = 2;
  });
  const auto routed = [&](proto::StripId from, proto::StripId to) {
    return std::any_of(h.state().connections.begin(), h.state().connections.end(),
                       [&](const auto& c) {
                         const auto* f = std::get_if<proto::source::Strip>(&c.from);
                         const auto* d = std::get_if<proto::dest::Strip>(&c.to);
                         return f && d && f->id == from && d->id == to;
                       });
  };
  // A change that keeps the strip's template adds nothing.
  proto::Strip edited = *proto::find_strip(h.state().strips, a);
  edited.name = "Lead";
  h.post(proto::cmd::SetStrip{edited});
  h.owner().turn(0);
  EXPECT_TRUE(h.state().connections.empty());

  edited.template_ = 1;
  h.lines();
  h.post(proto::cmd::SetStrip{edited});
  h.owner().turn(0);
  EXPECT_TRUE(routed(a, b));
  // The way back would close a loop: it is left out, and the users are told.
  EXPECT_FALSE(routed(b, a));
  EXPECT_TRUE(logs.logged("template routes added routes=1 skipped=1"));
  const auto lines = h.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(R"({"Delta":{"Notice":"Routes not added: )"))
      << lines.back();
}

TEST(OwnerHarness, ALostClockGoesToAFollowerAfterThreeSeconds) {
  OwnerHarness h;
  const proto::DeviceInfo main{"virtual:m", "Main"}, a{"virtual:a", "Dev A"};
  h.change([&](proto::MixerState& s) {
    s.device = main;
    s.secondaries = {proto::Secondary{a}};
  });
  // The watcher's list has only the follower: the next tick finds the chosen device unplugged.
  ASSERT_TRUE(h.inbox().sender().post(req::HostDevices{device::HostDevices{{a}, {}}}));
  h.drain();
  h.tick();
  ASSERT_TRUE(std::holds_alternative<proto::device_state::Lost>(h.state().device_state));
  const auto lines = h.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      R"({"Delta":{"Notice":"Main lost (unplugged): waiting for it"}})"),
            lines.end());

  h.wait(2900ms);
  h.tick();
  EXPECT_EQ(h.state().acting_master, std::nullopt) << "patient for 3 s";
  h.wait(100ms);
  h.tick();
  EXPECT_EQ(h.state().acting_master, std::optional<std::string>("virtual:a"));
  const auto told = h.lines();
  EXPECT_NE(
      std::find(
          told.begin(), told.end(),
          R"({"Delta":{"Notice":"Dev A holds the clock now, for Main. Make Main the master again once it is back"}})"),
      told.end())
      << ::testing::PrintToString(told);
}

TEST(OwnerHarness, TheTickRejoinsTheDeviceListWhenTheEndpointsChange) {
  OwnerHarness h;
  const proto::DeviceInfo card{"virtual:card", "Card"};
  ASSERT_TRUE(h.inbox().sender().post(req::HostDevices{device::HostDevices{{card}, {}}}));
  h.drain();
  EXPECT_EQ(h.state().devices, std::vector<proto::DeviceInfo>{card});
  h.tick();
  EXPECT_FALSE(h.inbox().ready()) << "an unchanged list posts nothing";

  proto::AoipConfig endpoint;
  endpoint.id = 3;
  endpoint.name = "Stage";
  h.change([&](proto::MixerState& s) { s.endpoints = {endpoint}; });
  h.tick();
  ASSERT_TRUE(h.inbox().ready());
  h.drain();
  EXPECT_EQ(h.state().devices, (std::vector<proto::DeviceInfo>{card, endpoint.device()}));
}

TEST(OwnerHarness, ThermalChangesAreToldOnTheTick) {
  OwnerHarness h;
  h.system_thermal = proto::Thermal::Nominal;
  h.tick();
  h.lines();
  struct Step {
    std::optional<std::uint8_t> forced;  // none: clear the override
    proto::Thermal system;
    std::vector<std::string> lines;
  };
  const std::string throttling =
      R"({"Delta":{"Notice":"The Mac is throttling (thermal state serious): plugin and engine headroom are lower"}})";
  const std::vector<Step> steps = {
      {2, proto::Thermal::Nominal, {R"({"Delta":{"Thermal":"Serious"}})", throttling}},
      {2, proto::Thermal::Nominal, {}},  // forcing what is published changes nothing
      {7, proto::Thermal::Nominal, {R"({"Delta":{"Thermal":"Unknown"}})"}},
      {std::nullopt, proto::Thermal::Fair, {R"({"Delta":{"Thermal":"Fair"}})"}},
  };
  for (const auto& s : steps) {
    h.post(proto::cmd::TestThermal{s.forced});
    h.owner().turn(0);
    h.system_thermal = s.system;
    h.tick();
    EXPECT_EQ(h.lines(), s.lines);
  }
}

// A pass of the tick whose work took 50 ms or more, in one step or spread over several, is
// counted once; a quicker one is not.
TEST(OwnerHarness, ASlowTickIsCountedOncePerPass) {
  struct Case {
    const char* what;
    std::map<std::string, Clock::duration, std::less<>> takes;
    std::uint32_t counted;
    bool benchmark = false;
  };
  const std::vector<Case> cases = {
      {"quick", {}, 0},
      {"49 ms in one step", {{"autosave", 49ms}}, 0},
      {"50 ms in one step", {{"autosave", 50ms}}, 1},
      {"two slow steps", {{"device", 60ms}, {"thermal", 60ms}}, 1},
      {"spread over two", {{"device", 30ms}, {"report", 30ms}}, 1},
      {"slow while a benchmark runs", {{"autosave", 60ms}}, 0, true},
  };
  for (const auto& c : cases) {
    OwnerHarness h;
    h.step_takes = c.takes;
    h.benchmark = c.benchmark;
    h.tick();
    EXPECT_EQ(h.slow_ticks, c.counted) << c.what;
  }
}

// The headroom and report step is timed apart from the benchmark's own step: a slow headroom
// reading does not show as "benchmark" in the slow line.
TEST(OwnerHarness, TheSlowTickLineTimesTheBenchmarkStepAlone) {
  OwnerHarness* self = nullptr;
  OwnerHarness::Options options;
  options.headroom = [&self](bool) {
    self->wait(60ms);
    return proto::Headroom{};
  };
  OwnerHarness h(std::move(options));
  self = &h;
  test::LogCapture logs;
  h.tick();
  const auto messages = logs.messages();
  const auto line = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("slow on the owner: the tick: ");
  });
  ASSERT_NE(line, messages.end());
  EXPECT_EQ(line->find("benchmark"), std::string::npos) << *line;
  EXPECT_NE(line->find("total_ms=60"), std::string::npos) << *line;
}

// The reduction history over the first 1000 meter ticks, where the gap fill's start
// (the later of the last write and n - 899) must not wrap below zero.
TEST(OwnerHarness, TheReductionHistoryOverItsFirstThousandTicks) {
  OwnerHarness h;
  h.command(R"({"AddStrip":"Mono"})");
  const proto::StripId id = h.state().strips.back().id;
  h.change([id](proto::MixerState& s) {
    proto::find_strip(s.strips, id)->section.comp.on = true;
    s.device_state = proto::device_state::Open{48000, 64, 2, 2};
  });
  plan::StripRt& rec = *h.owner().plan_rt().records().strips.at(id);
  const auto history = [&] {
    h.lines();
    h.command(R"({"AskReductionHistory":{"strip":)" + std::to_string(id.value) +
              R"(,"stage":"Comp"}})");
    const auto lines = h.lines();
    EXPECT_EQ(lines.size(), 1u);
    auto read = proto::read_to_ui(lines.at(0));
    return std::get<proto::delta::ReductionHistory>(*std::get<proto::to_ui::Delta>(*read).delta).db;
  };
  const auto comp = [&](bool on) {
    h.change(
        [id, on](proto::MixerState& s) { proto::find_strip(s.strips, id)->section.comp.on = on; });
  };
  // Reductions at ticks 3, 5 and 20, the compressor off for ticks 10 to 19 (a gap the ring
  // misses), then no reduction until 905, past a whole turn of the ring.
  for (int n = 0; n < 1000; ++n) {
    if (n == 10) comp(false);
    if (n == 20) comp(true);
    if (n == 3 || n == 5 || n == 20 || n == 905)
      rec.comp_reduction.raise(n == 905 ? 1.0f : n == 20 ? 4.0f : 2.0f);
    h.wait(33ms);
    ASSERT_EQ(h.owner().turn(2), Owner::Turned::Worked);
    if (n == 5) {
      const auto db = history();
      ASSERT_EQ(db.size(), 900u);
      EXPECT_FLOAT_EQ(db[897], 2.0f);
      EXPECT_FLOAT_EQ(db[898], 0.0f);
      EXPECT_FLOAT_EQ(db[899], 2.0f);
    }
    if (n == 20) {
      const auto db = history();
      EXPECT_FLOAT_EQ(db[899], 4.0f);
      EXPECT_EQ(std::count(db.begin() + 885, db.begin() + 899, 0.0f), 14);
      EXPECT_FLOAT_EQ(db[884], 2.0f);
      EXPECT_FLOAT_EQ(db[882], 2.0f);
    }
    if (n == 905) {
      // Ticks 3 and 5 are more than 900 ticks old: gone, not read back from the ring.
      const auto db = history();
      EXPECT_FLOAT_EQ(db[899], 1.0f);
      EXPECT_FLOAT_EQ(db[899 - 885], 4.0f);
      EXPECT_EQ(std::count(db.begin(), db.end(), 0.0f), 898);
    }
  }
  const auto db = history();
  EXPECT_FLOAT_EQ(db[899 - 94], 1.0f);
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-owner-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

TEST(OwnerAutosave, AChangeReachesTheFileWithinASecondAndAHalf) {
  TempDir dir;
  OwnerHarness::Options o;
  o.config_dir = dir.path;
  OwnerHarness h(std::move(o));
  const auto file = h.files()->autosave_path();
  h.run_for(3s);  // a quiet start writes nothing
  h.files()->flush();
  EXPECT_FALSE(std::filesystem::exists(file));

  h.command(R"({"AddStrip":"Mono"})");
  h.run_for(1500ms);
  h.files()->flush();
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(slurp(file).find("strips"), std::string::npos);
}

TEST(OwnerAutosave, NoneDuringABenchmarkOrForRunTimeChanges) {
  TempDir dir;
  OwnerHarness::Options o;
  o.config_dir = dir.path;
  OwnerHarness h(std::move(o));
  const auto file = h.files()->autosave_path();
  // What the saved form clears never leads to a write.
  h.change([](proto::MixerState& s) {
    s.device_state = proto::device_state::Lost{"unplugged"};
    s.thermal = proto::Thermal::Fair;
  });
  h.run_for(3s);
  h.benchmark = true;
  h.command(R"({"AddStrip":"Mono"})");
  h.run_for(3s);
  h.files()->flush();
  EXPECT_FALSE(std::filesystem::exists(file));
  // The first tick after the benchmark writes what changed meanwhile.
  h.benchmark = false;
  h.run_for(600ms);
  h.files()->flush();
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(OwnerAutosave, ShutdownWritesTheLastStateAtOnce) {
  TempDir dir;
  OwnerHarness::Options o;
  o.config_dir = dir.path;
  OwnerHarness h(std::move(o));
  h.command(R"({"AddStrip":"Mono"})");
  h.post(proto::cmd::Shutdown{});
  Owner::Turned last = Owner::Turned::Idle;
  while (last != Owner::Turned::Ended && h.inbox().ready()) last = h.owner().turn(0);
  EXPECT_EQ(last, Owner::Turned::Ended);
  // Flushed before the turn ended: no tick ran, yet the file holds the strip.
  EXPECT_NE(slurp(h.files()->autosave_path()).find("Ch 1"), std::string::npos)
      << slurp(h.files()->autosave_path());
}

TEST(OwnerPrefs, ASafeStartShowsZerosButTheFileKeepsItsValues) {
  TempDir dir;
  std::ofstream(dir.path / "engine.txt") << "(engine_threads: Some(12), plugin_processes: Some(9), "
                                        "intel_plugins: true)";
  OwnerHarness::Options o;
  o.config_dir = dir.path;
  o.safe = true;
  OwnerHarness h(std::move(o));
  EXPECT_EQ(h.owner().prefs(), (EnginePrefs{8, 9, true}));
  EXPECT_EQ(h.state().engine_threads, std::optional<std::uint8_t>(0));
  EXPECT_EQ(h.state().plugin_processes, std::optional<std::uint8_t>(0));
  EXPECT_FALSE(h.state().intel_plugins);
  EXPECT_GE(h.state().plugin_processes_auto, 8);
  // This system has no translation runtime: the reason is shown.
  EXPECT_EQ(h.state().intel_host_why, std::optional<std::string>(std::string(kNoIntelHost)));

  h.lines();
  h.command(R"({"SetEngineThreads":4})");
  ASSERT_EQ(h.state().engine_threads, std::optional<std::uint8_t>(4));
  h.files()->flush();
  EXPECT_EQ(parse_prefs(slurp(dir.path / "engine.txt")).prefs, (EnginePrefs{4, 9, true}));
}

// Every file the owner reads at start or writes later carries the text extension: each is put
// under its name before the start and read from there, or written there.
TEST(OwnerConfigFiles, EachIsReadAndWrittenUnderItsNameWithTheExtension) {
  TempDir dir;
  const std::filesystem::path data =
      std::filesystem::path(::platform::testing::source_dir()) / "testdata" / "benchmark";
  const std::string spec = R"((plugins: [(kind: TestDelay(64), count: 1, width: Mono, )"
                           R"(plugin_block: None)], mode: Quick))";
  struct Row {
    const char* name;
    std::string before;  // empty: the owner writes the file first
    std::function<bool(const proto::MixerState&)> read;
  };
  const std::vector<Row> rows = {
      {"engine.txt", "(engine_threads: Some(3))",
       [](const auto& s) { return s.engine_threads == std::optional<std::uint8_t>(3); }},
      {"benchmark.txt", slurp(data / "benchmark.txt"),
       [](const auto& s) { return s.benchmark.result.has_value(); }},
      {"benchmark-soak.txt", slurp(data / "benchmark-soak.txt"),
       [](const auto& s) { return s.benchmark.soak.has_value(); }},
      {"benchmark-spec.txt", spec, [](const auto& s) { return s.benchmark.last_spec.has_value(); }},
      {"link-leeway.txt", "", nullptr},
  };
  for (const auto& r : rows)
    if (!r.before.empty()) std::ofstream(dir.path / r.name) << r.before;
  OwnerHarness::Options o;
  o.config_dir = dir.path;
  OwnerHarness h(std::move(o));
  for (const auto& r : rows)
    if (r.read) {
      EXPECT_TRUE(r.read(h.state())) << r.name;
    }

  for (const auto& r : rows) std::filesystem::remove(dir.path / r.name);
  h.command(R"({"SetEngineThreads":4})");
  h.command(R"({"SetBenchSpec":{"plugins":[],"mode":"Quick"}})");
  h.files()->flush();
  for (const char* written : {"engine.txt", "benchmark-spec.txt"})
    EXPECT_TRUE(std::filesystem::exists(dir.path / written)) << written;
  EXPECT_EQ(parse_prefs(slurp(dir.path / "engine.txt")).prefs.engine_threads,
            std::optional<std::uint8_t>(4));
  // The leeways are written at every start, empty on a plain one.
  OwnerHarness::Options again;
  again.config_dir = dir.path;
  OwnerHarness second(std::move(again));
  EXPECT_EQ(slurp(dir.path / "link-leeway.txt"), "[]");
  for (const char* stem : {"engine", "benchmark", "benchmark-soak", "benchmark-spec", "link-leeway"})
    EXPECT_FALSE(std::filesystem::exists(dir.path / stem)) << stem;
}

TEST(OwnerPrefs, OnePollingThreadAtATimeThenTheLatestWish) {
  OwnerHarness h;
  std::vector<std::pair<bool, std::function<void(std::optional<std::string>)>>> running;
  // A slow fake: each thread answers only when the test says so.
  h.owner();
  auto set = [&](bool on) {
    h.post(proto::cmd::SetRxPoll{on});
    h.owner().turn(0);
  };
  OwnerHarness::Options o;
  o.rx_poll = [&](bool on, std::function<void(std::optional<std::string>)> report) {
    running.emplace_back(on, std::move(report));
  };
  OwnerHarness slow(std::move(o));
  auto slow_set = [&](bool on) {
    slow.post(proto::cmd::SetRxPoll{on});
    slow.owner().turn(0);
  };
  slow_set(false);
  slow_set(true);
  slow_set(false);
  ASSERT_EQ(running.size(), 1u) << "one thread at a time";
  running[0].second("cancelled");
  slow.drain();
  EXPECT_EQ(slow.state().network.rxpoll_error, "cancelled");
  // The latest wish (off) is what the first thread applied: none follows.
  EXPECT_EQ(running.size(), 1u);

  slow_set(true);
  slow_set(false);
  slow_set(true);
  ASSERT_EQ(running.size(), 2u);
  EXPECT_TRUE(running[1].first);
  running[1].second(std::nullopt);
  slow.drain();
  EXPECT_EQ(slow.state().network.rxpoll_error, "");
  EXPECT_EQ(running.size(), 2u) << "the latest wish is what ran";

  slow_set(false);
  slow_set(true);
  ASSERT_EQ(running.size(), 3u);
  running[2].second(std::nullopt);
  slow.drain();
  ASSERT_EQ(running.size(), 4u) << "the latest wish differs from what ran: it runs next";
  EXPECT_TRUE(running[3].first);

  // Without a setting of that name on this system the answer says so.
  set(true);
  for (int i = 0; i < 200 && !h.inbox().ready(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  h.drain();
  EXPECT_EQ(h.state().network.rxpoll_error, "this system has no network input polling setting");
}

TEST(OwnerBenchFiles, AnInterruptedSoakMutesEverythingAndTellsWhy) {
  TempDir dir;
  std::string soak = slurp(std::filesystem::path(::platform::testing::source_dir()) / "testdata" /
                           "benchmark" / "benchmark-soak.txt");
  const auto at = soak.find(R"(end:Stopped("the engine restarted"))");
  ASSERT_NE(at, std::string::npos);
  soak.replace(at, std::string_view(R"(end:Stopped("the engine restarted"))").size(),
               "end:Running");
  std::ofstream(dir.path / "benchmark-soak.txt") << soak;
  test::LogCapture logs;
  OwnerHarness::Options o;
  o.config_dir = dir.path;
  OwnerHarness h(std::move(o));

  EXPECT_TRUE(h.state().mute_all);
  ASSERT_TRUE(h.state().benchmark.soak && h.state().benchmark.soak->soak);
  EXPECT_EQ(h.state().benchmark.soak->soak->end,
            proto::SoakEnd(proto::soak_end::Stopped{"the engine restarted"}));
  EXPECT_TRUE(logs.logged("a soak was interrupted: Mute All on held=7190"));
  h.files()->flush();
  const std::string written = slurp(dir.path / "benchmark-soak.txt");
  EXPECT_NE(written.find(R"(Stopped("the engine restarted"))"), std::string::npos);
  EXPECT_EQ(written, *bench_file_text(*h.state().benchmark.soak) + "\n") << "on one line";
  EXPECT_EQ(h.subscribe().notice, std::optional<std::string>(std::string(kSoakRestarted)));
  // Once Mute All is off, the message is gone for good.
  h.command(R"({"SetMuteAll":false})");
  EXPECT_EQ(h.subscribe().notice, std::nullopt);
  h.command(R"({"SetMuteAll":true})");
  EXPECT_EQ(h.subscribe().notice, std::nullopt);
}

// The discovery thread's view replaces the network record, but the polling error is the
// owner's own; an unchanged view publishes nothing.
TEST(OwnerNetwork, DiscoveryKeepsTheOwnersPollingError) {
  OwnerHarness::Options o;
  o.rx_poll = [](bool, std::function<void(std::optional<std::string>)> report) {
    report("refused");
  };
  OwnerHarness h(std::move(o));
  h.post(proto::cmd::SetRxPoll{true});
  h.drain();
  ASSERT_EQ(h.state().network.rxpoll_error, "refused");
  h.lines();
  proto::NetworkInfo seen;
  seen.ifaces = {{"eth0", proto::Ipv4::of(10, 0, 0, 2)}};
  seen.rxpoll_error = "the thread's own";
  const auto found = [&] {
    ASSERT_TRUE(h.inbox().sender().post(Req{req::NetworkFound{seen}}));
    h.drain();
  };
  const auto network_lines = [&] {
    std::size_t n = 0;
    for (const auto& l : h.lines()) n += l.find(R"("Network")") != std::string::npos;
    return n;
  };
  found();
  EXPECT_EQ(h.state().network.ifaces, seen.ifaces);
  EXPECT_EQ(h.state().network.rxpoll_error, "refused");
  EXPECT_EQ(network_lines(), 1u);
  found();
  EXPECT_EQ(network_lines(), 0u);
}

TEST(OwnerBenchFiles, SizeLimitsAndRowCap) {
  TempDir dir;
  const auto spec_of = [](std::size_t rows) {
    std::string text = "(plugins: [";
    for (std::size_t i = 0; i < rows; ++i)
      text += "(kind: TestDelay(64), count: 1, width: Mono, plugin_block: None),";
    return text + "], mode: Quick)";
  };
  const auto put_padded = [&](std::size_t bytes, std::size_t rows) {
    std::string text = spec_of(rows);
    if (text.size() < bytes) text.append(bytes - text.size(), ' ');
    std::ofstream(dir.path / "benchmark-spec.txt") << text;
  };
  put_padded(65536, 2);
  EXPECT_TRUE(load_spec(dir.path / "benchmark-spec.txt"));
  put_padded(65537, 2);
  EXPECT_FALSE(load_spec(dir.path / "benchmark-spec.txt"));
  put_padded(0, 200);
  const auto capped = load_spec(dir.path / "benchmark-spec.txt");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->plugins.size(), 128u);
  // A completed soak changes nothing.
  proto::Benchmark b;
  b.soak = proto::BenchResult{};
  b.soak->soak = proto::BenchSoak{};
  b.soak->soak->end = proto::soak_end::Completed{};
  EXPECT_EQ(close_interrupted_soak(b), std::nullopt);
  b.soak->soak->end = proto::soak_end::Running{};
  b.soak->soak->takes = 500'000'000;
  EXPECT_EQ(close_interrupted_soak(b), std::optional<std::uint32_t>(4294967295u));
}

TEST(OwnerAutosave, PluginSettingsAloneLeadToAnAutosave) {
  TempDir dir;
  OwnerHarness::Options o;
  o.config_dir = dir.path;
  OwnerHarness h(std::move(o));
  h.run_for(2s);
  h.pool_changes = 1;
  h.run_for(600ms);
  h.files()->flush();
  EXPECT_TRUE(std::filesystem::exists(h.files()->autosave_path()));
}

}  // namespace
}  // namespace engine
