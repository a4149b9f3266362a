/*
 * Runs two loops that share a set of atomic flags: the calling thread starts the engine, blocks in
 * its wait and decides from the exit and the flags whether to start another, while a detached
 * thread does the same for the web child and turns its output lines into flags. To stop the
 * engine, a caller sets a flag and then calls `stop_engine`, whose own thread asks over the port,
 * polls the published id and, for a quit, kills. The engine loop notices a stop through the end of
 * its wait, so the flag must be there first.
 */
#include "src/engine/supervise/supervise.hpp"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <filesystem>
#include <thread>

#include "src/engine/supervise/log.hpp"
#include "src/engine/supervise/power_off.hpp"
#include "src/engine/supervise/shut_down.hpp"
#include "src/engine/supervise/state_line.hpp"
#include "src/serde/utf8.hpp"

namespace engine {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = SupervisorDeps::Clock;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

constexpr milliseconds kFirstDelay = 1s;
constexpr milliseconds kMaxDelay = 10s;
// A run longer than this resets the delay; ends within it count toward safe mode.
constexpr auto kWindow = 30s;
constexpr std::size_t kCrashesForSafe = 3;
constexpr milliseconds kStopWait = 2s;
constexpr milliseconds kStopPoll = 20ms;
constexpr std::size_t kReadBuffer = 8192;
// The exit status by which either child says that its port is in use; both loops then stop
// retrying.
constexpr int kPortTaken = 3;

std::string secs(milliseconds d) {
  return supervisor_log::duration_text(d);
}

milliseconds doubled(milliseconds d) {
  return std::min(d * 2, kMaxDelay);
}

class RealChild final : public SupervisedChild {
 public:
  explicit RealChild(platform::process::Child c) : c_(std::move(c)) {}
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(c_.pid()); }
  // The closure holds its own handle, not a pointer to this object: the stop thread may still call
  // its copy after the engine loop has destroyed the child.
  Killer killer() const override {
    return [h = c_.handle()] { return h.kill(); };
  }
  tl::expected<Exit, std::string> wait() override { return c_.wait(); }
  // A signal that interrupts the read is no end of the stream, so the read is repeated; any other
  // error becomes an empty result, on which the web loop stops reading.
  std::optional<std::size_t> read(char* buf, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(c_.out_fd(), buf, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  }
  // With the read end closed, a child that is still writing gets an error or SIGPIPE instead of
  // blocking on a full pipe, which would hold up the wait that follows.
  void close_pipes() override {
    c_.close_in();
    c_.close_out();
  }

 private:
  platform::process::Child c_;
};

}  // namespace

SupervisorDeps real_supervisor_deps() {
  SupervisorDeps d;
  d.exe_path = []() -> tl::expected<std::string, std::string> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::make_unexpected(ec.message());
    return p.string();
  };
  d.spawn = [](const std::vector<std::string>& argv,
               bool piped) -> tl::expected<std::unique_ptr<SupervisedChild>, std::string> {
    using platform::process::Stream;
    const Stream s = piped ? Stream::Pipe : Stream::Inherit;
    auto c = platform::process::spawn({.argv = argv, .in = s, .out = s});
    if (!c) return tl::make_unexpected(c.error());
    return std::make_unique<RealChild>(std::move(*c));
  };
  d.now = [] { return Clock::now(); };
  d.sleep = [](milliseconds t) { std::this_thread::sleep_for(t); };
  d.time_of_day = [] {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    return std::string(buf);
  };
  d.shut_down = [] { ui::connection::shut_down_blocking(); };
  d.power_off = [] { return ui::top_bar::power_off(); };
  d.set_state = [](std::string s) { set_state(std::move(s)); };
  d.start_thread = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  d.log = [](spdlog::level::level_enum level, const std::string& text) {
    supervisor_log::target().log(level, text);
  };
  return d;
}

Supervisor::Supervisor(SupervisorCells& cells, SupervisorDeps deps)
    : cells_(cells), deps_(std::move(deps)) {}

void Supervisor::log(spdlog::level::level_enum level, const std::string& text) const {
  deps_.log(level, text);
}

// The lock keeps id and killer a matching pair for `running_engine`. The id is atomic besides,
// because the stop thread polls it without the lock.
void Supervisor::publish(std::uint32_t pid, Killer killer) {
  std::lock_guard lock(engine_mutex_);
  engine_killer_ = std::move(killer);
  cells_.engine_pid = pid;
}

std::pair<std::uint32_t, Killer> Supervisor::running_engine() {
  std::lock_guard lock(engine_mutex_);
  return {cells_.engine_pid.load(), engine_killer_};
}

int Supervisor::supervise() {
  auto exe = deps_.exe_path();
  if (!exe) {
    log(err, "supervisor cannot find its own binary: " + exe.error());
    return 1;
  }
  log(info, "supervisor started, pid " + std::to_string(::getpid()));
  deps_.start_thread([this, path = *exe] { web_loop(path); });
  engine_loop(*exe);
  if (cells_.power_off_asked) {
    if (auto r = deps_.power_off())
      log(info, "shutting down the computer");
    else
      log(err, "the computer didn't shut down: " + r.error());
  }
  return 0;
}

void Supervisor::engine_loop(const std::string& exe) {
  milliseconds delay = kFirstDelay;
  std::deque<Clock::time_point> crashes;  // unexpected ends
  bool first_start = true;
  std::string reason = "engine stopped";

  for (;;) {
    // Ages are cut to whole seconds: an end 29.999 s old counts as 29 and stays, one of 30 s goes.
    // Ends are appended in time order, so checking the front is enough.
    const auto pass = deps_.now();
    while (!crashes.empty() &&
           std::chrono::duration_cast<std::chrono::seconds>(pass - crashes.front()) >= kWindow)
      crashes.pop_front();
    bool safe = false;
    if (crashes.size() >= kCrashesForSafe) {
      log(warn, "engine crashed " + std::to_string(crashes.size()) +
                    " times in 30 s: starting it without the autosave");
      crashes.clear();
      safe = true;
    }
    const auto started = deps_.now();
    std::vector<std::string> argv = {exe, "--engine"};
    if (safe) argv.push_back("--safe");
    if (!first_start) argv.push_back("--respawn");
    first_start = false;

    // Checked on each pass after the back-off pause, so a quit asked during the pause starts no
    // further engine.
    if (cells_.quit_asked) {
      log(info, "quit asked, supervisor exits");
      return;
    }
    const auto since = deps_.time_of_day();
    deps_.set_state(safe ? "Engine: safe mode since " + since + ", started without the last session"
                         : "Engine: running since " + since);

    // A failed start or wait: back off and try again; it never counts toward safe mode.
    auto failed = [&](const std::string& error) {
      const auto d = back_off(delay, started);
      log(err, "engine failed to start (" + error + "), retrying in " + secs(d));
      deps_.set_state("Engine: stopped unexpectedly, restarting in " +
                      std::to_string(d.count() / 1000) + " s");
      deps_.sleep(d);
      delay = doubled(d);
    };

    auto child = deps_.spawn(argv, false);
    if (!child) {
      failed(child.error());
      continue;
    }
    // Cleared before the id is published, so a restart asked after this start applies to
    // this engine.
    cells_.restart_asked = false;
    publish((*child)->pid(), (*child)->killer());
    // A quit that came while the engine was being started must not leave it running.
    if (cells_.quit_asked) {
      // The stop thread may have read id 0 and finished already, so nobody else would stop this
      // engine. The wait below still runs, to reap it.
      if (auto k = (*child)->killer()(); !k) log(err, "couldn't kill the engine: " + k.error());
    }
    auto exit = (*child)->wait();
    // Clearing the id ends the stop thread's polling, so it comes before any pause, also when the
    // wait failed.
    publish(0, nullptr);
    if (!exit) {
      failed(exit.error());
      continue;
    }

    // The request is used up by this end, whatever it was. The stop thread takes it by exchange
    // too, so it is either followed here or dropped there, not both.
    const bool restart = cells_.restart_asked.exchange(false);
    const bool quit = cells_.quit_asked;
    if (exit->success()) {
      if (restart && !quit) {
        log(info, "engine restarted on request");
        deps_.set_state("Engine: restarting");
        delay = kFirstDelay;
        first_start = true;
        continue;
      }
      break;
    }
    if (exit->exited_with(kPortTaken)) {
      reason = "another engine owns the port";
      break;
    }
    // A killed engine ends without success; under a quit that is the expected end and not a crash.
    if (quit) {
      reason = "quit asked";
      break;
    }
    crashes.push_back(deps_.now());
    const auto d = back_off(delay, started);
    log(warn,
        "engine exited (" + platform::process::describe(*exit) + "), respawning in " + secs(d));
    deps_.set_state("Engine: stopped unexpectedly, restarting in " +
                    std::to_string(d.count() / 1000) + " s");
    deps_.sleep(d);
    delay = doubled(d);
  }
  log(info, reason + ", supervisor exits");
}

// Returns the pause to take now and also resets the caller's `delay` if due; doubling is left to
// the caller. A run of exactly 30 s does not reset, one of 30.001 s does.
milliseconds Supervisor::back_off(milliseconds& delay, Clock::time_point started) const {
  // A run longer than the window starts the delays over.
  if (deps_.now() - started > kWindow) delay = kFirstDelay;
  return delay;
}

void Supervisor::web_loop(const std::string& exe) {
  milliseconds delay = kFirstDelay;
  for (;;) {
    const auto started = deps_.now();
    auto child = deps_.spawn({exe, "--web", "--child"}, true);
    std::optional<std::string> exited;  // how it ended, for the line before the pause
    if (!child) {
      log(err, "the web remote failed to start: " + child.error());
    } else {
      // Requests, one per line; nothing is ever written to the child.
      std::string line;
      std::vector<char> buf(kReadBuffer);
      bool reading = true;
      // Returns false to end the reading, which a line that is not UTF-8 does; unknown lines are
      // skipped.
      auto act = [&](std::string_view l) {
        if (!serde::utf8::valid(l)) return false;
        if (l == "restart") {
          log(info, "a page asked to restart the engine");
          // Set before the stop: an engine that exits with 0 and no flag set counts as having
          // stopped by itself, and the supervisor would end.
          cells_.restart_asked = true;
          stop_engine();
        } else if (l == "power-off") {
          log(info, "a page asked to shut the computer down");
          // Set before the quit: the engine loop may leave as soon as it sees that one, and
          // `supervise` then reads this flag.
          cells_.power_off_asked = true;
          cells_.quit_asked = true;
          stop_engine();
        }
        return true;
      };
      while (reading) {
        auto n = (*child)->read(buf.data(), buf.size());
        // A request is a whole line: what the stream ends with after the last line feed is
        // none.
        if (!n || *n == 0) break;
        // `line` carries an unfinished request over to the next read: "res" stays, and "tart\n"
        // completes it.
        line.append(buf.data(), *n);
        std::size_t from = 0;
        for (std::size_t nl; (nl = line.find('\n', from)) != std::string::npos; from = nl + 1) {
          std::string_view l(line.data() + from, nl - from);
          if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
          if (!act(l)) {
            reading = false;
            break;
          }
        }
        line.erase(0, from);
      }
      (*child)->close_pipes();
      auto exit = (*child)->wait();
      if (!exit) {
        log(warn, "the web remote: " + exit.error());
      } else if (exit->exited_with(kPortTaken)) {
        log(warn, "the web remote's port is taken: not serving the page");
        cells_.web_port_taken = true;
        return;
      } else {
        exited = platform::process::describe(*exit);
      }
    }
    back_off(delay, started);
    if (exited) log(warn, "the web remote exited (" + *exited + "), restarting in " + secs(delay));
    deps_.sleep(delay);
    delay = doubled(delay);
  }
}

void Supervisor::stop_engine() {
  // The exchange lets one caller through. A flag set by a second caller still counts if the
  // running stop has yet to read it: a quit that arrives during a restart's wait turns it into a
  // kill.
  if (cells_.stopping.exchange(true)) return;
  deps_.start_thread([this] {
    stop_thread();
    cells_.stopping = false;
  });
}

void Supervisor::stop_thread() {
  for (;;) {
    // Taken before asking, so that the wait below is for the engine that was running then, not for
    // a successor.
    const auto [pid, killer] = running_engine();
    deps_.shut_down();  // also when no engine runs: one may be listening all the same
    if (pid != 0) {
      const auto until = deps_.now() + kStopWait;
      while (cells_.engine_pid == pid && deps_.now() < until) deps_.sleep(kStopPoll);
      if (cells_.engine_pid == pid) {
        // A quit outranks a restart: it justifies a kill, whereas a restart that isn't followed is
        // given up and the engine runs on.
        if (cells_.quit_asked) {
          log(warn, "the engine didn't stop: killing it");
          // Through that engine's own handle: if it has ended since, nothing is hit and
          // the kill has not failed.
          if (auto k = killer ? killer() : tl::expected<void, std::string>{}; !k) {
            log(err, "couldn't kill the engine: the stop is called off");
            // With both flags withdrawn the engine loop carries on, and the computer is not
            // powered off under a running engine.
            cells_.quit_asked = false;
            cells_.power_off_asked = false;
          }
        } else if (cells_.restart_asked.exchange(false)) {
          // Taken back so that a later exit 0 of this engine isn't mistaken for the answer to this
          // request.
          log(warn, "the engine didn't stop: its restart is dropped");
        }
      }
    }
    // The supervisor started another engine meanwhile: that one is to stop as well.
    const auto now_pid = cells_.engine_pid.load();
    // Example: the id was 0 during a back-off and is 101 now, so the round is repeated for 101.
    if (now_pid != 0 && now_pid != pid && (cells_.quit_asked || cells_.restart_asked)) continue;
    return;
  }
}

SupervisorCells& supervisor_cells() {
  static SupervisorCells cells;
  return cells;
}

namespace {

// Detached threads use it until the process ends, so it is never destroyed.
Supervisor& process_supervisor() {
  static Supervisor* s = new Supervisor(supervisor_cells(), real_supervisor_deps());
  return *s;
}

}  // namespace

// Shares its instance with `stop_engine`, which therefore reaches the engine started here.
int supervise() {
  return process_supervisor().supervise();
}

void stop_engine() {
  process_supervisor().stop_engine();
}

}  // namespace engine
