/*
 * Starts programs with posix_spawn and follows each through a pidfd. spawn prepares streams,
 * signal state and environment, then returns a Child holding our pipe ends, a shared Handle on the
 * pidfd and, once reaped, the Exit. Waits go through reap, which keeps the exit for later calls,
 * and a Child dropped early kills and reaps its process. run_capture and spawn_detached build on
 * spawn: the first drains both outputs before it waits, the second hands the Child to a detached
 * thread.
 */
#include "platform/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

extern "C" char** environ;

namespace platform::process {

namespace {

// waitid's id type for a pidfd (Linux 5.4); the C library's header may not name it yet.
constexpr auto kPidfd = static_cast<idtype_t>(3);

// The pidfd calls, made directly: the C library's header lacks C linkage for C++.
int pidfd_open(pid_t pid, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The GNU strerror_r may return a static string and leave buf untouched, so the returned pointer
// is used.
std::string error_text(int err) {
  char buf[256];
  return ::strerror_r(err, buf, sizeof buf);
}

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + error_text(err);
}

// Resetting to -1 makes a second close harmless; the pipe and Child cleanup rely on that.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The two ends of a close-on-exec pipe; the child's end is put in place by the spawn's
// file actions and closed here after the spawn.
struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

// The spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::string describe(const Exit& exit) {
  if (exit.signal == 0) return "exit status: " + std::to_string(exit.code);
  std::string text = "signal: " + std::to_string(exit.signal);
  // sigabbrev_np gives null for a number it has no name for, and the text then keeps the bare
  // number.
  if (const char* abbrev = ::sigabbrev_np(exit.signal)) text += std::string(" (SIG") + abbrev + ")";
  if (exit.core) text += " (core dumped)";
  return text;
}

// Closes the pidfd when the last Handle copy goes, so a copy that outlives its Child does not end
// up on a reused descriptor.
struct Handle::Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { ::close(fd); }
};

Handle::Handle(int pidfd, pid_t pid) : fd_(std::make_shared<Fd>(pidfd)), pid_(pid) {}

int Handle::fd() const {
  return fd_ ? fd_->fd : -1;
}

Result<void> Handle::signal(int sig) const {
  if (!fd_) return tl::make_unexpected(std::string("no process"));
  if (pidfd_send_signal(fd_->fd, sig) == 0) return {};
  const int err = errno;
  // The process has ended (and perhaps been reaped): nothing is left to signal.
  if (err == ESRCH) return {};
  return tl::make_unexpected(os_error("pidfd_send_signal", err));
}

// The source is left with no handle and with -1 for its pipes, so its destructor has nothing to
// close or kill.
Child::Child(Child&& other) noexcept
    : handle_(std::exchange(other.handle_, {})),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child owned so far is killed and reaped before its handle is overwritten. Without the
    // self-check, a self-move would kill its own child.
    release();
    handle_ = std::exchange(other.handle_, {});
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  release();
}

// A stored exit means the child is already reaped, so the kill is skipped. One that ended
// unnoticed is still reaped here, which clears its zombie.
void Child::release() {
  close_in();
  close_out();
  close_err();
  if (handle_ && !exit_) {
    (void)handle_.kill();
    (void)reap(true);
  }
  handle_ = {};
}

void Child::close_in() {
  close_fd(in_);
}
void Child::close_out() {
  close_fd(out_);
}
void Child::close_err() {
  close_fd(err_);
}

Result<std::optional<Exit>> Child::reap(bool block) {
  if (exit_) return exit_;
  if (!handle_) return tl::make_unexpected(std::string("no process"));
  siginfo_t info{};
  for (;;) {
    // With WNOHANG, waitid also returns 0 while the child runs; si_pid staying 0 is what tells the
    // cases apart, so info is cleared before each try.
    info = {};
    const int r =
        ::waitid(kPidfd, static_cast<id_t>(handle_.fd()), &info, WEXITED | (block ? 0 : WNOHANG));
    if (r == 0) break;
    if (errno == EINTR) continue;
    return tl::make_unexpected(os_error("waitid", errno));
  }
  if (info.si_pid == 0) return std::optional<Exit>{};  // still running
  Exit e;
  // si_status is the exit status after a normal exit and the signal number otherwise: exit 7 gives
  // {7, 0}, SIGKILL gives {0, 9}.
  if (info.si_code == CLD_EXITED)
    e.code = info.si_status;
  else
    e.signal = info.si_status, e.core = info.si_code == CLD_DUMPED;
  // Kept because a reaped child cannot be waited for again; waitid would fail.
  exit_ = e;
  return exit_;
}

Result<Exit> Child::wait() {
  auto r = reap(true);
  if (!r) return tl::make_unexpected(r.error());
  // A blocking reap that succeeds holds an exit, so the inner optional can be dereferenced.
  return **r;
}

Result<std::optional<Exit>> Child::wait_for(std::chrono::milliseconds limit) {
  if (exit_) return exit_;
  if (!handle_) return tl::make_unexpected(std::string("no process"));
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Worked out anew each round, so an interrupted poll does not extend the limit. A limit of
    // zero or less becomes a single check without waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{handle_.fd(), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    // A pidfd turns readable when its process ends, so this reap has an exit to collect.
    if (n > 0) return reap(false);
    if (n < 0 && errno != EINTR) return tl::make_unexpected(os_error("poll", errno));
    if (n == 0) return std::optional<Exit>{};
  }
}

Result<Child> spawn(const Options& options) {
  if (options.argv.empty()) return tl::make_unexpected(std::string("no program to run"));
  const std::string& program = options.argv.front();

  SpawnSetup s;
  // The child starts with nothing blocked and every signal at its default, whatever this
  // thread blocks or this process ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, flags);

  Pipe pipes[3];
  const Stream streams[3] = {options.in, options.out, options.err};
  for (int fd = 0; fd < 3; ++fd) {
    switch (streams[fd]) {
      case Stream::Inherit:
        break;
      case Stream::Null:
        posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
        break;
      case Stream::Pipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return tl::make_unexpected(os_error("pipe", errno));
        pipes[fd].read = ends[0];
        pipes[fd].write = ends[1];
        // The child reads from the pipe on descriptor 0 and writes on 1 and 2. The duplicate loses
        // close-on-exec and so survives the exec.
        posix_spawn_file_actions_adddup2(&s.actions, fd == 0 ? ends[0] : ends[1], fd);
        break;
      }
    }
  }
  // Nothing but the three standard streams crosses into the child, whatever this process
  // opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  // These pointers borrow the strings in options, which outlive the spawn call. A given but empty
  // env yields just the terminator: an empty environment, not the caller's.
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** env = options.env ? envp.data() : environ;

  pid_t pid = 0;
  const bool search = program.find('/') == std::string::npos;
  const int err = search
                      ? ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), env)
                      : ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), env);
  // The error number is the return value, not errno. A failed exec is reported here too, so a
  // missing program yields an error and no Child.
  if (err != 0) return tl::make_unexpected(os_error(program, err));

  // Until we reap it the id cannot be taken by another process, so the pidfd opened now
  // refers to our child.
  const int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    // Saved before kill and waitpid can overwrite errno.
    const int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return tl::make_unexpected(os_error("pidfd_open", e));
  }

  Child child;
  child.handle_ = Handle(pidfd, pid);
  // Taking our end out of the Pipe keeps its destructor from closing it. The child's ends do close
  // on return; a write end left open here would keep reads from reaching end of file.
  if (options.in == Stream::Pipe) child.in_ = std::exchange(pipes[0].write, -1);
  if (options.out == Stream::Pipe) child.out_ = std::exchange(pipes[1].read, -1);
  if (options.err == Stream::Pipe) child.err_ = std::exchange(pipes[2].read, -1);
  return child;
}

Result<Captured> run_capture(std::vector<std::string> argv) {
  auto child = spawn(
      {.argv = std::move(argv), .in = Stream::Null, .out = Stream::Pipe, .err = Stream::Pipe});
  if (!child) return tl::make_unexpected(child.error());
  Captured c;
  // Both streams are watched together: reading one to its end first could leave the child stuck on
  // the other's full pipe.
  pollfd fds[2] = {{child->out_fd(), POLLIN, 0}, {child->err_fd(), POLLIN, 0}};
  std::string* into[2] = {&c.out, &c.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(os_error("poll", errno));
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a hangup may arrive without POLLIN and the read then
      // returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream drops out while the Child still
        // owns the real one. An interrupted read stays open for another round.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  auto exit = child->wait();
  if (!exit) return tl::make_unexpected(exit.error());
  c.exit = *exit;
  return c;
}

Result<pid_t> spawn_detached(std::vector<std::string> argv) {
  auto child = spawn({.argv = std::move(argv), .in = Stream::Null, .new_session = true});
  if (!child) return tl::make_unexpected(child.error());
  // Read before the move below, which leaves the source Child with pid 0.
  const pid_t pid = child->pid();
  // Reaped when it ends; if this process ends first, the system adopts it.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return pid;
}

}  // namespace platform::process
