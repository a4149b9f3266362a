// The preamp process tests' networks: a namespace held by a waiting child, a veth pair into
// it, and the client commands that link the engine to a console.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/preamp/testing/desk_link.hpp"
#include "src/proto/wire/command.hpp"

namespace engine::preamp::testing {

// A network namespace held by a child that waits; gone with the object.
class Namespace {
 public:
  Namespace() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const char ok = ::unshare(CLONE_NEWNET) == 0 ? '1' : '0';
      (void)::write(ready[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = '0';
    (void)::read(ready[0], &ok, 1);
    ::close(ready[0]);
    ok_ = ok == '1';
    if (ok_) run("ip link set lo up");
  }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;
  ~Namespace() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  std::string path() const { return "/proc/" + std::to_string(pid_) + "/ns/net"; }
  std::string pid() const { return std::to_string(pid_); }
  bool run(const std::string& command) const {
    return std::system(("nsenter -t " + pid() + " -n -- " + command).c_str()) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A veth pair: `ours` up in this namespace at `here`, `theirs` up in `ns` at `there` (both with
// their prefix, "10.0.0.1/24").
inline bool veth(const Namespace& ns, const std::string& ours, const std::string& theirs,
                 const std::string& here, const std::string& there) {
  return ns.ok() &&
         std::system(("ip link add " + ours + " type veth peer name " + theirs + " netns " +
                      ns.pid() + " && ip addr add " + here + " dev " + ours + " && ip link set " +
                      ours + " up")
                         .c_str()) == 0 &&
         ns.run("ip addr add " + there + " dev " + theirs) &&
         ns.run("ip link set " + theirs + " up");
}

// The link through client commands: the endpoint, its subscriptions, the alias, the link
// (to the console at `console` when given, else where discovery finds it; its alias over the
// first `inputs` inputs).
inline std::vector<proto::Command> link_commands(proto::Ipv4 iface,
                                                 std::optional<proto::Ipv4> console,
                                                 std::uint16_t inputs) {
  auto d = desk_link(iface);
  d.link.address = console;
  d.alias.inputs->second = inputs;
  auto subs = std::exchange(d.endpoint.native_subs, {});
  return {proto::cmd::SetAoip{{d.endpoint}}, proto::cmd::SetNativeSubs{7, std::move(subs)},
          proto::cmd::SetAliases{{d.alias}}, proto::cmd::SetPreampLinks{{d.link}}};
}

}  // namespace engine::preamp::testing
