#pragma once
// Test helper: an avahi daemon of a namespace member's own. Called inside a child that is
// already in the member's network namespace: it moves the child into a private mount namespace
// with a tmpfs /run, then starts dbus-daemon --system and avahi-daemon (the veth e0 only, IPv4
// only, host name `host`). Needs root.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ns/ns_testing.hpp"

namespace aoip::testing {

using platform::ns::testing::start_quiet;

struct Avahi {
  pid_t dbus = -1;
  pid_t avahi = -1;
};

// avahi-daemon on the configuration `private_avahi` wrote for `host`; its pid. Starting it
// again after it was stopped is a daemon restart.
inline pid_t start_avahi(const std::string& dir, const std::string& host) {
  return start_quiet({"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f",
                      dir + "/" + host + ".conf"});
}

// The configuration `start_avahi` reads for `host`: the veth e0 only, IPv4 only.
inline void avahi_conf(const std::string& dir, const std::string& host) {
  std::ofstream(dir + "/" + host + ".conf")
      << "[server]\nhost-name=" << host
      << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=e0\n[wide-area]\nenable-wide-area=no\n"
         "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
}

// The daemons' pids, or nothing when the private /run or the bus could not be made. `deny`,
// when given, is a bus policy's rules laid over the system bus's, such as a call the bus
// refuses.
inline std::optional<Avahi> private_avahi(const std::string& dir, const std::string& host,
                                          const std::string& deny = {}) {
  avahi_conf(dir, host);
  const std::string bus = dir + "/" + host + "-bus.conf";
  if (!deny.empty())
    std::ofstream(bus)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
           "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
           "busconfig.dtd\">\n<busconfig>\n"
           "  <include>/usr/share/dbus-1/system.conf</include>\n"
           "  <policy context=\"mandatory\">"
        << deny << "</policy>\n</busconfig>\n";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
    return std::nullopt;
  ::mkdir("/run/dbus", 0755);
  ::mkdir("/run/avahi-daemon", 0755);
  Avahi d;
  d.dbus = start_quiet({"dbus-daemon", deny.empty() ? "--system" : "--config-file=" + bus,
                        "--nofork", "--nopidfile"});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!std::filesystem::exists("/run/dbus/system_bus_socket")) {
    if (std::chrono::steady_clock::now() > end) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  d.avahi = start_avahi(dir, host);
  return d;
}

// `script` (a python3 program taking the address and the instance) with python3-zeroconf (no
// daemon) bound to `addr`, asking the network for `instance`: what it printed.
inline std::string zeroconf_ask(const std::string& dir, const std::string& name,
                                const std::string& script, const std::string& addr,
                                const std::string& instance) {
  std::ofstream(dir + "/" + name) << script;
  std::string out;
  FILE* p = ::popen(
      ("/usr/bin/python3 " + dir + "/" + name + " " + addr + " '" + instance + "' 2>&1").c_str(),
      "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The instance's raw TXT in hex ("none" when nobody answered).
inline std::string zeroconf_txt(const std::string& dir, const std::string& addr,
                                const std::string& instance) {
  return zeroconf_ask(dir, "zc.py", R"(import sys
from zeroconf import Zeroconf, ServiceInfo
zc = Zeroconf(interfaces=[sys.argv[1]])
name = sys.argv[2]
info = ServiceInfo(name.split('.', 1)[1], name)
print(info.text.hex() if info.request(zc, 3000) and info.text is not None else 'none')
zc.close()
)",
                      addr, instance);
}

// The instance's SRV target, then the IPv4 addresses the network gives for that host, spaced
// ("none" when nobody answered): a target nobody answers for comes alone.
inline std::string zeroconf_host(const std::string& dir, const std::string& addr,
                                 const std::string& instance) {
  return zeroconf_ask(dir, "zc_host.py", R"(import sys
from zeroconf import Zeroconf, ServiceInfo, IPVersion
zc = Zeroconf(interfaces=[sys.argv[1]])
name = sys.argv[2]
info = ServiceInfo(name.split('.', 1)[1], name)
info.request(zc, 3000)
v4 = info.parsed_addresses(IPVersion.V4Only)
print(' '.join([info.server] + v4) if info.server else 'none')
zc.close()
)",
                      addr, instance);
}

}  // namespace aoip::testing
