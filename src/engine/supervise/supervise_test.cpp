// The supervisor's rules on a fake spawner, clock and engine port: every child, pause,
// shut-down and power-off is scripted and recorded.

#include "src/engine/supervise/supervise.hpp"

#include <deque>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = SupervisorDeps::Clock;
using Argv = std::vector<std::string>;

const std::string kExe = "/opt/corvalune/corvalune";

class World;

// One scripted start of the engine.
struct Run {
  Exit exit{};                             // how it ends unless killed
  milliseconds runs{0};                    // how long it runs before it ends
  std::optional<std::string> spawn_error;  // the start fails
  std::optional<std::string> wait_error;   // the wait fails
  bool kill_fails = false;
  // Called from inside spawn, so after the loop's own quit check and before the id is published.
  std::function<void(World&)> on_start;  // while it is being started
  // Called from inside wait, with the id published and the clock still at the start time.
  std::function<void(World&)> during;    // while it runs
};

// One scripted start of the web remote child.
struct WebRun {
  std::vector<std::string> out;  // what it writes, read by read
  bool read_error = false;       // a read error after `out`
  // Port taken by default, which makes the web loop return after this run.
  Exit exit{3, 0};
  milliseconds runs{0};
  std::optional<std::string> spawn_error;
  std::optional<std::string> wait_error;
};

// Everything runs on the test's thread: time passes when a fake sleeps or a child's wait adds its
// run, and jobs meant for other threads queue up until the test runs them. The hooks in the
// scripts stand in for what those threads would do at that moment.
class World {
 public:
  // The closures from `deps` keep this object's address, so a World has to stay where it was
  // built; they read its members when called, which lets a test change `exe` or the scripts first.
  World() : sup(cells, deps()) {}

  SupervisorCells cells;
  tl::expected<std::string, std::string> exe = kExe;
  Clock::time_point now{};
  std::deque<Run> runs;
  std::deque<WebRun> web_runs;
  std::vector<Argv> starts;         // argv of every start attempt, in order
  std::vector<std::string> log;     // "I ...", "W ...", "E ..."
  std::vector<std::string> events;  // log lines, pauses, shut-downs, kills, power-offs
  std::vector<std::string> states;
  std::vector<milliseconds> sleeps;
  std::vector<std::function<void()>> jobs;  // threads asked for, run by the test
  int shut_downs = 0;
  int power_offs = 0;
  tl::expected<void, std::string> power_off_result;
  std::function<void(World&)> on_sleep;
  Supervisor sup;

  // Filters out the 20 ms polls of a stop; the shortest back-off is 1 s.
  std::vector<milliseconds> pauses() const {
    std::vector<milliseconds> p;
    for (auto s : sleeps)
      if (s >= 1s) p.push_back(s);
    return p;
  }
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Runs the latest thread asked for (the stop thread), here and now.
  void run_jobs() {
    ASSERT_FALSE(jobs.empty());
    // The latest is taken because `supervise` queues the web loop first, and running that one here
    // would need web scripts. It is removed before it runs, as a job may queue another.
    auto job = std::move(jobs.back());
    jobs.pop_back();
    job();
  }
  // Counts up with each child that starts, engine or web; a failed start takes no id.
  std::uint32_t next_pid = 100;

 private:
  class FakeChild;
  SupervisorDeps deps();
};

// Plays either role: `web_` is set for a web child and `run_` holds an engine's script. The run is
// played inside wait, where the supervisor would block.
class World::FakeChild final : public SupervisedChild {
 public:
  FakeChild(World& w, std::uint32_t pid, Run run) : w_(w), pid_(pid), run_(std::move(run)) {}
  FakeChild(World& w, std::uint32_t pid, WebRun web) : w_(w), pid_(pid), web_(std::move(web)) {}

  std::uint32_t pid() const override { return pid_; }
  // The closure uses `this` for the event, so it must be called while the fake exists; the tests
  // do so between the start and the end of wait.
  Killer killer() const override {
    return [this, killed = killed_, fails = run_.kill_fails]() -> tl::expected<void, std::string> {
      if (fails) return tl::make_unexpected(std::string("Operation not permitted"));
      *killed = true;
      w_.events.push_back("kill " + std::to_string(pid_));
      return {};
    };
  }
  tl::expected<Exit, std::string> wait() override {
    if (web_) {
      w_.now += web_->runs;
      if (web_->wait_error) return tl::make_unexpected(*web_->wait_error);
      return web_->exit;
    }
    // The hook goes first: a stop run inside it sees the id still published, and the time it
    // sleeps adds to the run.
    if (run_.during) run_.during(w_);
    w_.now += run_.runs;
    if (run_.wait_error) return tl::make_unexpected(*run_.wait_error);
    // A kill replaces the scripted exit by signal 9; without this a killed engine scripted to exit
    // 0 would look like a normal stop.
    if (*killed_) return Exit{0, 9};
    return run_.exit;
  }
  std::optional<std::size_t> read(char* buf, std::size_t size) override {
    if (!web_) return std::nullopt;
    if (next_ < web_->out.size()) {
      const auto& chunk = web_->out[next_++];
      EXPECT_LE(chunk.size(), size);
      std::copy(chunk.begin(), chunk.end(), buf);
      return chunk.size();
    }
    // After the chunks come either the error or the end of the stream; the web loop treats both
    // alike.
    if (web_->read_error) return std::nullopt;
    return 0;
  }
  void close_pipes() override {}

 private:
  World& w_;
  std::uint32_t pid_;
  Run run_;
  std::optional<WebRun> web_;
  std::size_t next_ = 0;
  std::shared_ptr<bool> killed_ = std::make_shared<bool>(false);
};

SupervisorDeps World::deps() {
  SupervisorDeps d;
  d.exe_path = [this] { return exe; };
  d.spawn = [this](const Argv& argv,
                   bool piped) -> tl::expected<std::unique_ptr<SupervisedChild>, std::string> {
    starts.push_back(argv);
    // The second argument tells the roles apart; the web child alone must be piped.
    const bool web = argv.size() > 1 && argv[1] == "--web";
    EXPECT_EQ(piped, web);
    if (web) {
      if (web_runs.empty()) {
        ADD_FAILURE() << "the web remote was started more often than scripted";
        return tl::make_unexpected(std::string("unscripted"));
      }
      WebRun w = std::move(web_runs.front());
      web_runs.pop_front();
      if (w.spawn_error) return tl::make_unexpected(*w.spawn_error);
      return std::make_unique<FakeChild>(*this, next_pid++, std::move(w));
    }
    if (runs.empty()) {
      // Ends the loop: no script, no more engines.
      ADD_FAILURE() << "the engine was started more often than scripted";
      // Without the quit the loop would retry failing starts forever, as the fake sleep takes no
      // real time.
      cells.quit_asked = true;
      return tl::make_unexpected(std::string("unscripted"));
    }
    Run r = std::move(runs.front());
    runs.pop_front();
    if (r.on_start) r.on_start(*this);
    if (r.spawn_error) return tl::make_unexpected(*r.spawn_error);
    events.push_back("start " + std::to_string(next_pid));
    return std::make_unique<FakeChild>(*this, next_pid++, std::move(r));
  };
  d.now = [this] { return now; };
  d.sleep = [this](milliseconds t) {
    sleeps.push_back(t);
    if (t >= 1s) events.push_back("pause " + std::to_string(t.count() / 1000) + "s");
    // Time moves before the hook, so `on_sleep` acts at the end of the pause.
    now += t;
    if (on_sleep) on_sleep(*this);
  };
  d.time_of_day = [] { return std::string("09:05"); };
  d.shut_down = [this] {
    ++shut_downs;
    events.push_back("shut down");
  };
  d.power_off = [this] {
    ++power_offs;
    events.push_back("power off");
    return power_off_result;
  };
  d.set_state = [this](std::string s) { states.push_back(std::move(s)); };
  // Queued rather than started, so a test decides when, or whether, a thread runs.
  d.start_thread = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  d.log = [this](spdlog::level::level_enum level, const std::string& text) {
    const char* tag = level == spdlog::level::info   ? "I "
                      : level == spdlog::level::warn ? "W "
                                                     : "E ";
    log.push_back(tag + text);
    events.push_back(tag + text);
  };
  return d;
}

Argv engine_argv(std::initializer_list<std::string> flags) {
  Argv a = {kExe, "--engine"};
  a.insert(a.end(), flags);
  return a;
}

// The fields are exit status and signal: `{1, 0}` exited with 1, `{0, 9}` was ended by SIGKILL.
constexpr Exit kCrash{1, 0};
constexpr Exit kClean{0, 0};
constexpr Exit kPortTaken{3, 0};

TEST(Supervisor, DelaysDoubleFromOneSecondToTenOnRepeatedImmediateCrashes) {
  World w;
  // The passes come at 0, 1, 3, 7, 15, 25 and 35 s. Those at 7 s and 35 s find three recent ends
  // and start safe, which leaves the delays alone: after 8 s the doubled 16 s is cut to 10.
  for (int i = 0; i < 6; ++i) w.runs.push_back({.exit = kCrash});
  w.runs.push_back({.exit = kClean});
  w.sup.engine_loop(kExe);

  EXPECT_EQ(w.pauses(), (std::vector<milliseconds>{1s, 2s, 4s, 8s, 10s, 10s}));
  for (const char* d : {"1s", "2s", "4s", "8s", "10s"})
    EXPECT_TRUE(w.logged(std::string("W engine exited (exit status: 1), respawning in ") + d)) << d;
  EXPECT_TRUE(w.logged("I engine stopped, supervisor exits"));
  EXPECT_THAT(w.states, ::testing::Contains("Engine: stopped unexpectedly, restarting in 10 s"));
  EXPECT_EQ(w.states.front(), "Engine: running since 09:05");
}

TEST(Supervisor, ARunLongerThan30SecondsStartsTheDelaysOver) {
  struct Case {
    milliseconds second_run;
    std::string delay;
  };
  // The first crash has set the next delay to 2 s. Exactly 30 s is not longer than the window and
  // keeps it; one millisecond more goes back to 1 s.
  const Case cases[] = {{30s, "2s"}, {30001ms, "1s"}, {31s, "1s"}, {29s, "2s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_run.count());
    World w;
    w.runs = {{.exit = kCrash}, {.exit = kCrash, .runs = c.second_run}, {.exit = kClean}};
    w.sup.engine_loop(kExe);
    ASSERT_EQ(w.pauses().size(), 2u);
    EXPECT_EQ(w.pauses()[0], 1s);
    EXPECT_TRUE(w.logged("W engine exited (exit status: 1), respawning in " + c.delay));
  }
  // Reset from anywhere in the sequence, not just the second step.
  World w;
  // The fourth run would be followed by 8 s, but it lasted 31 s, so 1 s follows and then 2 s.
  w.runs = {{.exit = kCrash}, {.exit = kCrash}, {.exit = kCrash}, {.exit = kCrash, .runs = 31s},
            {.exit = kCrash}, {.exit = kClean}};
  w.sup.engine_loop(kExe);
  EXPECT_EQ(w.pauses(), (std::vector<milliseconds>{1s, 2s, 4s, 1s, 2s}));
}

TEST(Supervisor, ThreeCrashesWithin30SecondsMakeOneSafeStartThenNormalAgain) {
  World w;
  // The ends at 0, 1 and 3 s make the pass at 7 s a safe start and are then forgotten. Its own end
  // at 7 s is the one end known to the pass at 15 s, which is normal again.
  for (int i = 0; i < 4; ++i) w.runs.push_back({.exit = kCrash});
  w.runs.push_back({.exit = kClean});
  w.sup.engine_loop(kExe);

  EXPECT_EQ(w.starts, (std::vector<Argv>{
                          engine_argv({}), engine_argv({"--respawn"}), engine_argv({"--respawn"}),
                          engine_argv({"--safe", "--respawn"}), engine_argv({"--respawn"})}));
  // The warning comes right before the fourth start, 1 + 2 + 4 s after the first.
  const auto warning =
      std::find(w.events.begin(), w.events.end(),
                "W engine crashed 3 times in 30 s: starting it without the autosave");
  ASSERT_NE(warning, w.events.end());
  EXPECT_EQ(*(warning - 1), "pause 4s");
  EXPECT_EQ(*(warning + 1), "start 103");
  EXPECT_EQ(
      std::count_if(w.log.begin(), w.log.end(),
                    [](const std::string& l) { return l.find("crashed") != std::string::npos; }),
      1);
  EXPECT_THAT(w.states, ::testing::Contains(
                            "Engine: safe mode since 09:05, started without the last session"));
}

TEST(Supervisor, AnEndStaysInTheSafeModeCountWhileItsAgeInWholeSecondsIsBelow30) {
  // Crashes at 0 s, after a run of X, and at once; the fourth pass comes 7 s + X after the
  // first crash.
  struct Case {
    milliseconds second_run;
    bool safe;
  };
  // Pauses of 1, 2 and 4 s and the run add up: 7 + 22.999 = 29.999 s counts as 29 and the first
  // end stays, making three; 7 + 23 = 30 s drops it and leaves two.
  for (const Case c : {Case{22999ms, true}, Case{23s, false}}) {
    SCOPED_TRACE(c.second_run.count());
    World w;
    w.runs = {{.exit = kCrash},
              {.exit = kCrash, .runs = c.second_run},
              {.exit = kCrash},
              {.exit = kClean}};
    w.sup.engine_loop(kExe);
    ASSERT_EQ(w.starts.size(), 4u);
    EXPECT_EQ(w.starts[3],
              c.safe ? engine_argv({"--safe", "--respawn"}) : engine_argv({"--respawn"}));
  }
}

TEST(Supervisor, RespawnMarksEveryStartButTheFirstAndTheOneAfterARequestedRestart) {
  World w;
  // Five starts: the crash costs 1 s; the clean exit with the restart asked costs nothing; the
  // failed start takes the place of the unmarked start and pauses 1 s; the failed wait pauses 2 s;
  // the last exit ends the loop.
  w.runs = {
      {.exit = kCrash},
      {.exit = kClean, .during = [](World& x) { x.cells.restart_asked = true; }},
      {.spawn_error = "No such file or directory"},
      {.wait_error = "waitid: No child processes"},
      {.exit = kClean},
  };
  w.sup.engine_loop(kExe);
  EXPECT_EQ(w.starts,
            (std::vector<Argv>{engine_argv({}), engine_argv({"--respawn"}), engine_argv({}),
                               engine_argv({"--respawn"}), engine_argv({"--respawn"})}));
  EXPECT_TRUE(w.logged("I engine restarted on request"));
  EXPECT_THAT(w.states, ::testing::Contains("Engine: restarting"));
  // The requested restart follows at once and starts the delays over.
  EXPECT_TRUE(w.logged("E engine failed to start (No such file or directory), retrying in 1s"));
  EXPECT_TRUE(w.logged("E engine failed to start (waitid: No child processes), retrying in 2s"));
  EXPECT_EQ(w.pauses(), (std::vector<milliseconds>{1s, 1s, 2s}));
  EXPECT_EQ(w.log.back(), "I engine stopped, supervisor exits");
}

TEST(Supervisor, FailedStartsNeverCountTowardSafeMode) {
  World w;
  w.runs = {{.spawn_error = "x"},
            {.spawn_error = "x"},
            {.spawn_error = "x"},
            {.spawn_error = "x"},
            {.exit = kClean}};
  w.sup.engine_loop(kExe);
  EXPECT_EQ(w.starts.back(), engine_argv({"--respawn"}));
  // Failed starts share the growing delay with crashes, even though they are not recorded as ends.
  EXPECT_EQ(w.pauses(), (std::vector<milliseconds>{1s, 2s, 4s, 8s}));
}

TEST(Supervisor, HowTheEngineEndsDecidesWhetherItStartsAgain) {
  struct Case {
    std::string name;
    Exit exit;
    bool restart, quit;
    std::vector<Argv> starts;
    std::string last;
  };
  // Exit 0 restarts only with a restart asked and no quit; status 3 ends the loop whatever was
  // asked; under a quit a kill ends it too; a crash respawns with the mark even when a restart was
  // asked.
  const std::vector<Case> cases = {
      {"exit 0", kClean, false, false, {engine_argv({})}, "I engine stopped, supervisor exits"},
      {"exit 0, restart asked",
       kClean,
       true,
       false,
       {engine_argv({}), engine_argv({})},
       "I engine stopped, supervisor exits"},
      {"exit 0, restart and quit asked",
       kClean,
       true,
       true,
       {engine_argv({})},
       "I engine stopped, supervisor exits"},
      {"exit 3",
       kPortTaken,
       false,
       false,
       {engine_argv({})},
       "I another engine owns the port, supervisor exits"},
      {"exit 3, restart asked",
       kPortTaken,
       true,
       false,
       {engine_argv({})},
       "I another engine owns the port, supervisor exits"},
      {"killed, quit asked",
       Exit{0, 9},
       false,
       true,
       {engine_argv({})},
       "I quit asked, supervisor exits"},
      {"crash, restart asked: a crash",
       kCrash,
       true,
       false,
       {engine_argv({}), engine_argv({"--respawn"})},
       "I engine stopped, supervisor exits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // The flags are set during the run, as another thread would; set earlier, the quit would
    // prevent the start and the restart would be cleared by it.
    w.runs.push_back({.exit = c.exit, .during = [c](World& x) {
                        if (c.restart) x.cells.restart_asked = true;
                        if (c.quit) x.cells.quit_asked = true;
                      }});
    w.runs.push_back({.exit = kClean});
    w.sup.engine_loop(kExe);
    EXPECT_EQ(w.starts, c.starts);
    EXPECT_EQ(w.log.back(), c.last);
    // Each end consumes the request, whether or not it led to a restart.
    EXPECT_FALSE(w.cells.restart_asked);
    EXPECT_EQ(w.cells.engine_pid, 0u);
  }
}

TEST(Supervisor, AQuitNeverLeavesAnEngineRunning) {
  {
    SCOPED_TRACE("before the first start");
    World w;
    w.cells.quit_asked = true;
    w.sup.engine_loop(kExe);
    EXPECT_TRUE(w.starts.empty());
    EXPECT_THAT(w.log, ElementsAre("I quit asked, supervisor exits"));
  }
  {
    SCOPED_TRACE("while the engine is being started: killed once its id is published");
    World w;
    // The quit arrives after the loop's check but before the id is published, so no stop thread
    // could find the engine by its id; the second check after publishing kills it.
    w.runs = {{.exit = kClean, .on_start = [](World& x) { x.cells.quit_asked = true; }}};
    w.sup.engine_loop(kExe);
    EXPECT_THAT(w.events, ElementsAre("start 100", "kill 100", "I quit asked, supervisor exits"));
  }
  {
    SCOPED_TRACE("during a back-off pause");
    World w;
    w.runs = {{.exit = kCrash}};
    // Set at the end of the 1 s pause, so the next pass sees it before it spawns.
    w.on_sleep = [](World& x) { x.cells.quit_asked = true; };
    w.sup.engine_loop(kExe);
    EXPECT_EQ(w.starts.size(), 1u);
    EXPECT_EQ(w.log.back(), "I quit asked, supervisor exits");
  }
}

TEST(Supervisor, ARestartAskedDuringABackOffHasNoEffectOfItsOwn) {
  World w;
  w.runs = {{.exit = kCrash}, {.exit = kClean}};
  // The flag is cleared once the next engine is started. If it survived, that engine's exit 0
  // would count as a requested restart and a third, unscripted start would follow.
  w.on_sleep = [](World& x) { x.cells.restart_asked = true; };
  w.sup.engine_loop(kExe);
  EXPECT_EQ(w.starts, (std::vector<Argv>{engine_argv({}), engine_argv({"--respawn"})}));
  EXPECT_EQ(w.log.back(), "I engine stopped, supervisor exits");
}

TEST(Supervisor, ARestartTheEngineDoesNotFollowInTimeIsDropped) {
  World w;
  w.runs = {{.exit = kClean, .during = [](World& x) {
               x.cells.restart_asked = true;
               x.sup.stop_engine();
               // The job runs inside wait, so the id stays published and the polling uses up its
               // full time.
               x.run_jobs();  // the engine ignores the shut-down for the whole wait
             }}};
  w.sup.engine_loop(kExe);
  EXPECT_EQ(w.shut_downs, 1);
  // Polled every 20 ms for 2 s.
  EXPECT_EQ(w.sleeps.size(), 100u);
  EXPECT_TRUE(w.logged("W the engine didn't stop: its restart is dropped"));
  // With the request dropped, exit 0 is a stop of the engine's own and there is no second start.
  EXPECT_EQ(w.log.back(), "I engine stopped, supervisor exits");
  EXPECT_FALSE(w.cells.stopping);
}

TEST(Supervisor, AQuitTheEngineIgnoresEndsInAKillAndThenThePowerOff) {
  World w;
  w.runs = {{.exit = kClean, .during = [](World& x) {
               x.cells.power_off_asked = true;
               x.cells.quit_asked = true;
               x.sup.stop_engine();
               x.run_jobs();
             }}};
  EXPECT_EQ(w.sup.supervise(), 0);
  ASSERT_EQ(w.jobs.size(), 1u);  // the web remote loop's thread, not run here
  // The scripted exit 0 gives way to the signal from the kill, hence the reason "quit asked"; the
  // power-off comes after the engine loop has ended.
  EXPECT_THAT(
      w.events,
      ElementsAre(::testing::StartsWith("I supervisor started, pid "), "start 100", "shut down",
                  "W the engine didn't stop: killing it", "kill 100",
                  "I quit asked, supervisor exits", "power off", "I shutting down the computer"));
}

TEST(Supervisor, AFailedKillWithdrawsTheQuitAndThePowerOff) {
  World w;
  w.runs = {{.exit = kClean, .kill_fails = true, .during = [](World& x) {
               x.cells.power_off_asked = true;
               x.cells.quit_asked = true;
               x.sup.stop_engine();
               x.run_jobs();
             }}};
  EXPECT_EQ(w.sup.supervise(), 0);
  EXPECT_TRUE(w.logged("E couldn't kill the engine: the stop is called off"));
  // Both are taken back, so exit 0 is read as an ordinary stop and `supervise` finds no power-off
  // to do.
  EXPECT_FALSE(w.cells.quit_asked);
  EXPECT_FALSE(w.cells.power_off_asked);
  // The engine ran on and later stopped by itself; the computer stays on.
  EXPECT_EQ(w.log.back(), "I engine stopped, supervisor exits");
  EXPECT_EQ(w.power_offs, 0);
}

TEST(Supervisor, AFailedPowerOffIsLoggedAndTheStatusIsStill0) {
  World w;
  w.power_off_result = tl::make_unexpected(std::string("exit status: 1: Access denied"));
  w.runs = {{.exit = kClean, .during = [](World& x) {
               x.cells.power_off_asked = true;
               x.cells.quit_asked = true;
             }}};
  EXPECT_EQ(w.sup.supervise(), 0);
  EXPECT_EQ(w.log.back(), "E the computer didn't shut down: exit status: 1: Access denied");
}

TEST(Supervisor, AnUnknownExecutablePathEndsWithStatus1AndStartsNothing) {
  World w;
  w.exe = tl::make_unexpected(std::string("gone"));
  EXPECT_EQ(w.sup.supervise(), 1);
  EXPECT_THAT(w.log, ElementsAre("E supervisor cannot find its own binary: gone"));
  // The web loop's thread isn't started either, as the path is looked up first.
  EXPECT_TRUE(w.jobs.empty());
  EXPECT_TRUE(w.starts.empty());
}

TEST(Supervisor, OnlyOneStopRunsAtATime) {
  World w;
  w.sup.stop_engine();
  w.sup.stop_engine();
  EXPECT_TRUE(w.cells.stopping);
  ASSERT_EQ(w.jobs.size(), 1u);
  w.run_jobs();
  // With no engine running it still asks over the port, and does not wait.
  EXPECT_EQ(w.shut_downs, 1);
  EXPECT_TRUE(w.sleeps.empty());
  EXPECT_FALSE(w.cells.stopping);
  // Possible again, since the finished job cleared `stopping`.
  w.sup.stop_engine();
  EXPECT_EQ(w.jobs.size(), 1u);
}

// --- the web remote loop ---

TEST(WebRemoteLoop, ActsOnExactRequestLinesOnly) {
  struct Case {
    std::string name;
    std::vector<std::string> out;
    bool restart, power_off;
  };
  // Lines are compared after cutting one LF and at most one CR before it. So "restart\r\r\n"
  // leaves a stray CR and matches nothing, and "restart" without LF stays in the buffer until the
  // stream ends. The byte 0xff cannot occur in UTF-8, so the second chunk isn't read.
  const std::vector<Case> cases = {
      {"restart, CR LF", {"restart\r\n"}, true, false},
      {"restart, LF", {"restart\n"}, true, false},
      {"split over reads", {"res", "tart\n"}, true, false},
      {"last line without its line feed", {"restart"}, false, false},
      {"capital R", {"Restart\n"}, false, false},
      {"leading space", {" restart\n"}, false, false},
      {"two carriage returns", {"restart\r\r\n"}, false, false},
      {"power-off", {"power-off\n"}, false, true},
      {"other lines first", {"hello\n\nrestart\n"}, true, false},
      {"not UTF-8 stops the reading", {"\xff\n", "restart\n"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.web_runs.push_back({.out = c.out});
    w.sup.web_loop(kExe);
    EXPECT_EQ(w.cells.restart_asked, c.restart);
    EXPECT_EQ(w.cells.power_off_asked, c.power_off);
    EXPECT_EQ(w.cells.quit_asked, c.power_off);
    // Each request asks for one stop.
    EXPECT_EQ(w.jobs.size(), c.restart || c.power_off ? 1u : 0u);
    EXPECT_EQ(w.logged("I a page asked to restart the engine"), c.restart);
    EXPECT_EQ(w.logged("I a page asked to shut the computer down"), c.power_off);
    EXPECT_EQ(w.starts, (std::vector<Argv>{{kExe, "--web", "--child"}}));
    EXPECT_TRUE(w.cells.web_port_taken);
    EXPECT_EQ(w.log.back(), "W the web remote's port is taken: not serving the page");
  }
}

TEST(WebRemoteLoop, RestartsWithItsOwnDelaysUntilThePortIsTaken) {
  World w;
  // In order: the failed start pauses 1 s, the crash 2 s, the signal 4 s; the run of 31 s starts
  // over at 1 s, and its exit 0 is no reason to stop; the failed wait pauses 2 s; the taken port
  // ends the loop. Failed starts and waits log their error without a delay.
  w.web_runs = {
      {.spawn_error = "Permission denied"},
      {.exit = kCrash},
      {.exit = Exit{0, 11}},
      {.exit = kClean, .runs = 31s},
      {.read_error = true, .wait_error = "waitid: Interrupted"},
      {.exit = kPortTaken},
  };
  w.sup.web_loop(kExe);
  EXPECT_EQ(w.log, (std::vector<std::string>{
                       "E the web remote failed to start: Permission denied",
                       "W the web remote exited (exit status: 1), restarting in 2s",
                       "W the web remote exited (signal: 11 (SIGSEGV)), restarting in 4s",
                       "W the web remote exited (exit status: 0), restarting in 1s",
                       "W the web remote: waitid: Interrupted",
                       "W the web remote's port is taken: not serving the page",
                   }));
  EXPECT_EQ(w.pauses(), (std::vector<milliseconds>{1s, 2s, 4s, 1s, 2s}));
  // It never writes the status line and never counts toward safe mode.
  EXPECT_TRUE(w.states.empty());
  EXPECT_EQ(w.starts.size(), 6u);
}

TEST(WebRemoteLoop, ARestartLineFromTheWebRemoteRestartsTheEngine) {
  // The request reaches the engine loop through the flags and one stop.
  World w;
  // The web loop runs inside the first engine's run and returns by its default exit 3, so its flag
  // is set while the engine is up.
  w.runs = {{.exit = kClean,
             .during =
                 [](World& x) {
                   x.web_runs.push_back({.out = {"restart\r\n"}});
                   x.sup.web_loop(kExe);
                   ASSERT_EQ(x.jobs.size(), 1u);
                   x.jobs.clear();  // the engine obeys the shut-down: it exits 0
                 }},
            {.exit = kPortTaken}};
  w.sup.engine_loop(kExe);
  // Index 1 is the web child; the restarted engine comes after it, without `--respawn`.
  EXPECT_EQ(w.starts[2], engine_argv({}));
  EXPECT_TRUE(w.logged("I engine restarted on request"));
}

}  // namespace
}  // namespace engine
