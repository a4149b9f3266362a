#pragma once
// Link tests across a real network path: two network namespaces joined by a veth pair, the
// test's own thread moved into A, programs run in B. Needs root and the ip tool; without them
// ok() is false and the test skips.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessarine::testing {

// What `cmd` printed on its standard output.
inline std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 512> b;
    while (std::fgets(b.data(), b.size(), p)) out += b.data();
    ::pclose(p);
  }
  return out;
}

// Namespaces `<tag>A-<pid>` and `<tag>B-<pid>` with A at 198.18.<subnet>.1/24 and B at .2;
// removed again whatever happens.
class TwoNets {
 public:
  TwoNets(const std::string& tag, int subnet) {
    const std::string id = std::to_string(::getpid());
    a_ = tag + "A-" + id;
    b_ = tag + "B-" + id;
    const std::string va = tag + "a" + id, vb = tag + "b" + id;
    const std::string net = "198.18." + std::to_string(subnet) + ".";
    ok_ =
        ::geteuid() == 0 && sh("ip netns add " + a_) && sh("ip netns add " + b_) &&
        sh("ip link add " + va + " netns " + a_ + " type veth peer name " + vb + " netns " + b_) &&
        sh("ip -n " + a_ + " addr add " + net + "1/24 broadcast " + net + "255 dev " + va) &&
        sh("ip -n " + b_ + " addr add " + net + "2/24 broadcast " + net + "255 dev " + vb) &&
        sh("ip -n " + a_ + " link set " + va + " up") &&
        sh("ip -n " + b_ + " link set " + vb + " up") && sh("ip -n " + a_ + " link set lo up") &&
        sh("ip -n " + b_ + " link set lo up");
  }
  ~TwoNets() {
    leave();
    sh("ip netns del " + a_);
    sh("ip netns del " + b_);
  }
  TwoNets(const TwoNets&) = delete;
  TwoNets& operator=(const TwoNets&) = delete;

  bool ok() const { return ok_; }
  // Moves the calling thread (and the threads it starts afterwards) into namespace A.
  bool enter_a() {
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(("/run/netns/" + a_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }
  void leave() {
    if (home_ >= 0) {
      (void)::setns(home_, CLONE_NEWNET);
      ::close(home_);
      home_ = -1;
    }
  }
  // `cmd` run in namespace B, as a command line.
  std::string in_b(const std::string& cmd) const { return "ip netns exec " + b_ + " " + cmd; }
  const std::string& b() const { return b_; }

 private:
  static bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::string a_, b_;
  bool ok_ = false;
  int home_ = -1;
};

}  // namespace tessarine::testing
