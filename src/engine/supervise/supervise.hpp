#pragma once
// The supervisor: keeps an engine (the same executable with `--engine`) running, restarts
// it after an unexpected end with a growing delay and in safe mode after three quick ends,
// keeps the web remote child (`--web --child`) alive beside it and acts on its requests,
// and ends on a quit, when the engine stops by itself, or when another engine owns the
// port. `stop_engine` is the one way to make a running engine stop.
//
// Everything that touches the system (starting children, the clock, sleeping, asking the
// engine to shut down, powering off, threads, the log) comes in as `SupervisorDeps`, so the
// rules run on fakes in tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/common.h>
#include <tl/expected.hpp>

#include "platform/process/process.hpp"

namespace engine {

// The cells shared by the supervisor, its web remote thread, the stop thread and the
// menu-bar helper. Sequentially consistent atomics; no lock guards them.
struct SupervisorCells {
  std::atomic<std::uint32_t> engine_pid{0};  // ENGINE_PID: the running engine, 0 for none
  std::atomic<bool> restart_asked{false};    // RESTART_ASKED
  std::atomic<bool> quit_asked{false};       // QUIT_ASKED
  std::atomic<bool> power_off_asked{false};  // POWER_OFF_ASKED
  std::atomic<bool> web_port_taken{false};   // WEB_PORT_TAKEN
  std::atomic<bool> stopping{false};         // STOPPING: a stop thread runs
};

using Exit = platform::process::Exit;
// Kills one particular process with SIGKILL, from any thread, also after it ended (then it
// does nothing and succeeds).
using Killer = std::function<tl::expected<void, std::string>()>;

// What the supervisor needs of a child it started.
class SupervisedChild {
 public:
  virtual ~SupervisedChild() = default;
  virtual std::uint32_t pid() const = 0;
  virtual Killer killer() const = 0;
  // Blocks until the child ends and reaps it.
  virtual tl::expected<Exit, std::string> wait() = 0;
  // From the standard output of a piped child: the bytes read, 0 at its end, nothing on
  // a read error.
  virtual std::optional<std::size_t> read(char* buf, std::size_t size) = 0;
  virtual void close_pipes() = 0;
};

struct SupervisorDeps {
  using Clock = std::chrono::steady_clock;
  using Spawn = std::function<tl::expected<std::unique_ptr<SupervisedChild>, std::string>(
      const std::vector<std::string>& argv, bool piped)>;

  // The running executable's path.
  std::function<tl::expected<std::string, std::string>()> exe_path;
  // Starts `argv` (the path first). A piped child's standard input and output are pipes
  // held by the caller; otherwise it inherits all three standard streams.
  Spawn spawn;
  // The monotonic clock (not advancing while the computer sleeps) and sleeping on it.
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The local time of day as "%H:%M", for the status line.
  std::function<std::string()> time_of_day;
  // Asks the engine to shut down over its port and waits a bounded time.
  std::function<void()> shut_down;
  std::function<tl::expected<void, std::string>()> power_off;
  std::function<void(std::string)> set_state;
  // Runs a job on a new detached thread.
  std::function<void(std::function<void()>)> start_thread;
  std::function<void(spdlog::level::level_enum, const std::string&)> log;
};

// The real ones: posix_spawn through platform::process, the steady clock, the engine port,
// `systemctl poweroff`, the status line, detached threads and the engine's log target.
SupervisorDeps real_supervisor_deps();

class Supervisor {
 public:
  Supervisor(SupervisorCells& cells, SupervisorDeps deps);

  // Finds the executable, starts the web remote loop on its own thread, runs the engine
  // loop and then the power-off when one was asked. Returns the exit status: 0, or 1 when
  // the executable's path is unknown.
  int supervise();

  // The loops on their own (tests). The web loop returns only when its child reports the
  // port taken.
  void engine_loop(const std::string& exe);
  void web_loop(const std::string& exe);

  // Asks the running engine to stop, on a thread of its own; does nothing while an earlier
  // stop runs. The caller sets the flag that says why first.
  void stop_engine();

  SupervisorCells& cells() { return cells_; }

 private:
  void stop_thread();
  void log(spdlog::level::level_enum level, const std::string& text) const;
  std::chrono::milliseconds back_off(std::chrono::milliseconds& delay,
                                     SupervisorDeps::Clock::time_point started) const;

  // The running engine's id and kill handle, written together by the supervisor and read
  // together by the stop thread. The kill goes through the handle of that very process,
  // so it never reaches a later process that reuses the id.
  void publish(std::uint32_t pid, Killer killer);
  std::pair<std::uint32_t, Killer> running_engine();

  SupervisorCells& cells_;
  SupervisorDeps deps_;
  std::mutex engine_mutex_;
  Killer engine_killer_;
};

// The process-wide cells and supervisor, on the real dependencies.
SupervisorCells& supervisor_cells();
int supervise();
void stop_engine();

// The `--engine --supervise` role: SIGTERM and SIGINT ask to quit; then `supervise`.
int run_supervisor_role();
// Blocks SIGTERM and SIGINT in the calling thread and so in every thread it starts: main calls
// it for the roles that run the supervisor before anything starts a thread, and the role's
// watcher thread takes them with sigwaitinfo (the menu's main loop unblocks them for GLib).
void block_stop_signals();

}  // namespace engine
