// DNS-SD against a real avahi daemon of its own: a namespace member with a private mount
// namespace (tmpfs /run), its own dbus-daemon and avahi-daemon on the veth only, IPv4 only.

#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "aoip/src/dnssd.hpp"
#include "platform/ns/ns_testing.hpp"

namespace aoip::dnssd {
namespace {

using platform::ns::testing::Checks;
using Clock = std::chrono::steady_clock;

// Runs argv in a child process and returns its pid at once, without waiting for the program to
// come up. The child's output goes to /dev/null, and an exec that fails ends it with 127, so a
// caller learns of trouble only by watching for what the program should create.
pid_t start(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  // execvp wants a null-terminated array of mutable pointers. They point into argv's strings,
  // which the child's copy of memory keeps until the exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Two lowercase digits a byte, so {1, 'a'} becomes "0161". Python's bytes.hex() writes the same
// form, which lets the result be compared with read_wire().
std::string hex(const std::vector<std::uint8_t>& b) {
  std::string s;
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}

// python3-zeroconf (no daemon) asks the network for the instance and prints its raw TXT.
std::string read_wire(const std::string& dir, const std::string& instance) {
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(dir + "/zc.py") << R"(import sys
from zeroconf import Zeroconf, ServiceInfo
zc = Zeroconf(interfaces=['198.18.0.1'])
name = sys.argv[1]
info = ServiceInfo(name.split('.', 1)[1], name)
print(info.text.hex() if info.request(zc, 3000) and info.text else 'none')
zc.close()
)";
  std::string out;
  // With stderr folded in, a Python error such as a missing module becomes part of the result and
  // shows in the failed check. The words reach a shell unquoted, so dir and instance must hold no
  // spaces.
  FILE* p = ::popen(("/usr/bin/python3 " + dir + "/zc.py " + instance + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Calls done() before it looks at the clock, so a condition that already holds passes whatever the
// limit. The limit is tested only between calls, and a slow done() can overrun it. Callers also
// use done() to drive the client while they wait.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(DnssdNetwork, RegisterResolveUpdateClash) {
  if (std::system("command -v avahi-daemon dbus-daemon avahi-publish >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no avahi-daemon or dbus-daemon";
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  // mkdtemp writes the final name over the X's, so the template has to be a writable array.
  char tmpl[] = "/tmp/cv-aoip-avahi-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // The host name set here is the one expected back from resolve() below, with ".local" added.
  std::ofstream(dir + "/avahi.conf") << "[server]\nhost-name=cvtest-a\nuse-ipv4=yes\nuse-ipv6=no\n"
                                        "allow-interfaces=e0\n[wide-area]\nenable-wide-area=no\n"
                                        "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  // B: a daemon of its own that holds the name "Taken" first.
  std::ofstream(dir + "/b.conf") << "[server]\nhost-name=cvtest-b\nuse-ipv4=yes\nuse-ipv6=no\n"
                                    "allow-interfaces=e0\n[wide-area]\nenable-wide-area=no\n"
                                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  // The mount tree is made private before /run is covered, so the tmpfs stays in this mount
  // namespace. The new /run is empty, hence the mkdir. The exec lets avahi-publish take over the
  // shell's process, and the name is held for as long as that runs.
  std::ofstream(dir + "/b.sh") << "mount --make-rprivate / && mount -t tmpfs tmpfs /run || exit 1\n"
                                  "mkdir -p /run/dbus /run/avahi-daemon\n"
                                  "dbus-daemon --system --fork --nopidfile\n"
                                  "avahi-daemon --no-drop-root --no-chroot --no-rlimits -D -f " +
                                      dir +
                                      "/b.conf\n"
                                      "exec avahi-publish -s Taken _netaudio-arc._udp 4440\n";
  // B comes up alongside the checks below and nothing waits for it here; the wait is the resolve
  // of "Taken" further down.
  const pid_t squatter =
      platform::ns::testing::spawn_in(hub->ns('b'), {"unshare", "-m", "sh", dir + "/b.sh"}, dir + "/b.log");
  // The string returned by the lambda lists the failed checks, and empty means all passed. No
  // result at all leads to a skip.
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        // Our own /run: the daemons' sockets and pid files never meet the machine's.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
          return std::string("no private /run");
        ::mkdir("/run/dbus", 0755);
        ::mkdir("/run/avahi-daemon", 0755);
        // Kept in the foreground, so the pid from start() is the daemon itself and stop() reaches
        // it at the end. avahi-daemon runs without -D for the same reason.
        const pid_t dbus = start({"dbus-daemon", "--system", "--nofork", "--nopidfile"});
        // The socket appearing is the sign that the bus is up, which avahi-daemon needs before it
        // can serve clients.
        const bool bus = within(std::chrono::seconds(5), [] {
          return std::filesystem::exists("/run/dbus/system_bus_socket");
        });
        const pid_t avahi = bus ? start({"avahi-daemon", "--no-drop-root", "--no-chroot",
                                         "--no-rlimits", "-f", dir + "/avahi.conf"})
                                : -1;
        std::unique_ptr<Client> a, b;
        ok(bus && within(std::chrono::seconds(10),
                         [&] {
                           // Creating a client can fail while the daemon is still starting, so
                           // each poll tries again until one exists and then iterates that one
                           // until it is running.
                           if (!a) {
                             if (auto c = Client::make()) a = std::move(*c);
                           }
                           if (a) a->iterate();
                           return a && a->running();
                         }),
           "the daemon took a client");
        if (a) {
          b = std::move(*Client::make());
          // Interface indexes belong to a network namespace, so e0 is looked up here and not
          // before the child starts.
          const std::uint32_t idx = ::if_nametoindex("e0");
          const std::vector<std::string> txt{"arcp_vers=2.8.15", "arcp_min=0.2.4",
                                             "router_info=Corvalune", "mf=Corvalun"};
          auto reg = Registration::make(*a, idx, "Stage-Left", "_netaudio-arc._udp", 4440, txt);
          ok(reg.has_value(), "registered");
          if (reg) {
            // The cell moves on only as the client is iterated. Leaving kPending may also mean a
            // failure, so the state itself is checked next.
            ok(within(std::chrono::seconds(10),
                      [&] {
                        a->iterate();
                        return (*reg)->cell() != kPending;
                      }),
               "an answer");
            ok(state_text((*reg)->cell()) == "Registered", state_text((*reg)->cell()));
            auto got = resolve(*b, idx, "Stage-Left", "_netaudio-arc._udp");
            ok(got.has_value(), "resolved: " + (got ? "" : got.error().shown()));
            // What the network carries, read by a resolver we did not write.
            const std::string wire = read_wire(dir, "Stage-Left._netaudio-arc._udp.local.");
            // Both sides carry the length bytes: "arcp_vers=2.8.15" has 16 characters, so the hex
            // starts with 10 and then 61 72. An unanswered query gives "none", which fails here
            // and is shown.
            ok(wire == hex(*txt_record(txt)), "TXT on the wire: " + wire);
            if (got) {
              ok(got->txt == *txt_record(txt), "TXT bytes in order: " + hex(got->txt));
              ok(got->port == 4440, "port");
              ok(got->addr == hub->addr('a'), "address");
              ok(got->host == "cvtest-a.local", "host " + got->host);
            }
            // "at2" has no '=', so a string without a value has to survive the update as well.
            const std::vector<std::string> flows{"txtvers=2", "b.3=1", "at2"};
            ok((*reg)->update_txt(flows).has_value(), "TXT replaced");
            ok(within(std::chrono::seconds(5),
                      [&] {
                        a->iterate();
                        // The old TXT may still be served for a moment, so the whole record is
                        // compared and the query repeated, with a short limit to fit several tries
                        // into the 5 s.
                        auto again = resolve(*b, idx, "Stage-Left", "_netaudio-arc._udp", 500);
                        return again && again->txt == *txt_record(flows);
                      }),
               "the new TXT resolves");
            // The same name again on this daemon: refused, never renamed.
            auto twice = Registration::make(*a, idx, "Stage-Left", "_netaudio-arc._udp", 4440, txt);
            ok(!twice && twice.error().kind == ErrKind::AddrInUse, "a clash at add");
          }
          // B holds "Taken": ours reports the clash and keeps its name (no rename).
          ok(within(std::chrono::seconds(15),
                    [&] {
                      // The address proves that the answer is B's. This must hold before the add
                      // below, or A could claim the name first.
                      auto r = resolve(*b, idx, "Taken", "_netaudio-arc._udp", 300);
                      return r && r->addr == hub->addr('b');
                    }),
             "B's record is heard");
          auto taken = Registration::make(*a, idx, "Taken", "_netaudio-arc._udp", 4440, {});
          ok(taken.has_value(), "the clash is found on the network, not at add");
          if (taken) {
            // The outcome of the wait is not needed: on a timeout the cell is still kPending, and
            // the next check fails and prints that.
            within(std::chrono::seconds(10), [&] {
              a->iterate();
              return (*taken)->cell() != kPending;
            });
            ok((*taken)->cell() == kNameConflict, "clash: " + state_text((*taken)->cell()));
          }

          const auto t0 = Clock::now();
          auto nobody = resolve(*b, idx, "Nobody", "_netaudio-chan._udp");
          ok(!nobody && nobody.error().shown() == "timed out", "nobody answers");
          // Only a lower bound, so a loaded machine cannot fail it; 100 ms are left for timer
          // slack.
          ok(Clock::now() - t0 >= std::chrono::milliseconds(1900), "after about 2 s");

          // The explicit lengths keep the NULs, where a plain literal would stop at "a". Name and
          // type are both bad, so the message shows which is checked first.
          auto nul =
              Registration::make(*a, idx, std::string("a\0b", 3), std::string("t\0", 2), 1, {});
          ok(!nul && nul.error().shown() == "a NUL in the name", "NUL in the name first");
          const std::vector<std::string> huge{std::string(256, 'x')};
          auto big = Registration::make(*a, idx, "Big", "_netaudio-dbc._udp", 4455, huge);
          ok(!big && big.error().shown() == "a TXT string over 255 bytes", "256-byte string");
        }
        // Clients go while their daemon still runs, and avahi stops before the bus it is connected
        // to.
        b.reset();
        a.reset();
        platform::ns::testing::stop(avahi);
        platform::ns::testing::stop(dbus);
        return ok.failures;
      },
      hub->ns('a'));
  platform::ns::testing::stop(squatter);
  std::filesystem::remove_all(dir);
  // GTEST_SKIP returns from the test, so it comes after the squatter and the directory are cleaned
  // up.
  if (!result) GTEST_SKIP() << "no namespace";
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace aoip::dnssd
