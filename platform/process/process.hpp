#pragma once
// Child processes. Each child is started with posix_spawn (empty signal mask, default signal
// dispositions, only standard input, output and error inherited) and known by a pidfd from
// the moment it exists, so waits and signals reach that process only, never a later one
// that happens to reuse its id. Every child is reaped.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/serde/result.hpp"

namespace platform::process {

using serde::Result;

// How a child ended: an exit status, or the signal that ended it.
struct Exit {
  int code = 0;       // the exit status when `signal` is 0
  int signal = 0;     // the terminating signal, or 0
  bool core = false;  // the signal left a core dump
  bool success() const { return signal == 0 && code == 0; }
  bool exited_with(int status) const { return signal == 0 && code == status; }
  bool operator==(const Exit&) const = default;
};

// "exit status: 1", "signal: 9 (SIGKILL)", or "signal: 11 (SIGSEGV) (core dumped)".
std::string describe(const Exit& exit);

// Where a child's standard stream goes.
enum class Stream { Inherit, Pipe, Null };

struct Options {
  // The program and its arguments. A program name without a slash is looked up in PATH.
  std::vector<std::string> argv;
  Stream in = Stream::Inherit;
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
  // The child's environment; the caller's own when not given.
  std::optional<std::vector<std::string>> env;
  // A session of its own, so that signals to the caller's process group miss it.
  bool new_session = false;
};

class Child;
Result<Child> spawn(const Options& options);

// A shared reference to one child's pidfd. Copies may be kept on any thread and used after
// the child ended or was reaped: the signal then reaches nothing.
class Handle {
 public:
  Handle() = default;
  pid_t pid() const { return pid_; }
  int fd() const;
  explicit operator bool() const { return fd_ != nullptr; }

  // Sends `sig` to that very process. A process that has already ended counts as success:
  // there is nothing left to signal.
  Result<void> signal(int sig) const;
  Result<void> kill() const { return signal(SIGKILL); }

 private:
  friend Result<Child> spawn(const Options&);
  Handle(int pidfd, pid_t pid);
  struct Fd;
  std::shared_ptr<Fd> fd_;
  pid_t pid_ = 0;
};

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is killed and reaped: none outlives its owner unawaited.
  ~Child();

  pid_t pid() const { return handle_.pid(); }
  const Handle& handle() const { return handle_; }

  // Our ends of the pipes asked for, or -1. They are close-on-exec.
  int in_fd() const { return in_; }
  int out_fd() const { return out_; }
  int err_fd() const { return err_; }
  void close_in();
  void close_out();
  void close_err();

  // Blocks until the child ends and reaps it. After it has been reaped, returns the same
  // exit again.
  Result<Exit> wait();
  // The exit when the child ends within `limit`; nothing while it still runs.
  Result<std::optional<Exit>> wait_for(std::chrono::milliseconds limit);

 private:
  friend Result<Child> spawn(const Options&);
  Child() = default;
  void release();
  Result<std::optional<Exit>> reap(bool block);

  Handle handle_;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<Exit> exit_;
};

Result<Child> spawn(const Options& options);

struct Captured {
  Exit exit;
  std::string out;
  std::string err;
};

// Runs a program to its end with standard input from /dev/null and collects both outputs.
Result<Captured> run_capture(std::vector<std::string> argv);

// Starts a program that lives on by itself: a session of its own, standard input from
// /dev/null, standard output and error inherited; a background thread reaps it. Returns
// its process id.
Result<pid_t> spawn_detached(std::vector<std::string> argv);

}  // namespace platform::process
