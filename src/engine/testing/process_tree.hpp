#pragma once
// Process tests: the processes below a test, read from /proc, and a subreaper that ends what a
// killed supervisor orphaned (its engine, its web remote), so no test leaves a process behind.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine::test {

// A whole file as text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The arguments `pid` was started with; empty once it has gone.
inline std::vector<std::string> cmdline(pid_t pid) {
  const std::string raw = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t from = 0;
  for (std::size_t nul; (nul = raw.find('\0', from)) != std::string::npos; from = nul + 1)
    args.push_back(raw.substr(from, nul - from));
  return args;
}

// A process as /proc lists it: its state letter ('Z': ended, not yet reaped) and its parent.
struct ProcEntry {
  pid_t pid = 0;
  char state = 0;
  pid_t ppid = 0;
};

// Every process there is now.
inline std::vector<ProcEntry> proc_entries() {
  std::vector<ProcEntry> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    ProcEntry p{std::stoi(name)};
    rest >> p.state >> p.ppid;
    out.push_back(p);
  }
  return out;
}

// The live processes below `root`, by parent chain.
inline std::vector<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& p : proc_entries())
    if (p.state != 'Z') parent[p.pid] = p.ppid;
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t up = ppid; up > 1;) {
      if (up == root) {
        out.push_back(pid);
        break;
      }
      const auto it = parent.find(up);
      if (it == parent.end()) break;
      up = it->second;
    }
  }
  return out;
}

// The processes whose parent is `parent`; with `arg1`, only those whose first argument it is.
inline std::vector<pid_t> children_of(pid_t parent, std::string_view arg1 = {}) {
  std::vector<pid_t> out;
  for (const auto& entry : proc_entries()) {
    if (entry.ppid != parent) continue;
    const pid_t pid = entry.pid;
    if (!arg1.empty()) {
      const auto args = cmdline(pid);
      if (args.size() < 2 || args[1] != arg1) continue;
    }
    out.push_back(pid);
  }
  return out;
}

// Reaps this process's children that end within `grace`, then kills and reaps the rest.
inline void end_children(std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const std::vector<pid_t> left = children_of(::getpid());
    if (left.empty()) return;
    for (const pid_t p : left) ::waitpid(p, nullptr, WNOHANG);
    if (std::chrono::steady_clock::now() >= until) {
      for (const pid_t p : left) ::kill(p, SIGKILL);
      for (const pid_t p : left) ::waitpid(p, nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// While it lives, processes orphaned below this one become its children; at its end they are
// killed and reaped. Made before anything it guards.
class Reaper {
 public:
  Reaper() { ok_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
  ~Reaper() {
    end_children(std::chrono::milliseconds(0));
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace engine::test
