#pragma once
// Tests that bind 0.0.0.0 or send datagrams move the test program into a network namespace of
// its own first (loopback only, nothing leaves it). Needs root or CAP_SYS_ADMIN; tests skip
// without it.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tessarine::testing {

// Moves the calling thread (and the threads it starts later) into a new network namespace
// with its loopback up. Once per process; false when not permitted.
inline bool enter_private_net() {
  static const bool entered = [] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
  }();
  return entered;
}

}  // namespace tessarine::testing
