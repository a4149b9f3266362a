// The registrar on a real avahi daemon in A; python3-zeroconf in B reads every record's TXT
// bytes off the network, and finds them on the daemon's new host name. Then a whole endpoint in
// A, following ptp4l in C: its port taken and freed, its records read from C, withdrawn at stop,
// its name taken by B's daemon, and a controller's rename that lists it again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "aoip/src/avahi_ns.hpp"
#include "aoip/src/presence.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/testing/children.hpp"
#include "src/engine/device/open_secondary.hpp"
#include "src/engine/net/bundle.hpp"
#include "src/engine/net/ctrl.hpp"
#include "src/engine/net/native_q.hpp"
#include "src/engine/net/records.hpp"
#include "src/engine/net/registrar.hpp"
#include "src/engine/net/testing/controller.hpp"
#include "src/engine/net/testing/netns.hpp"

namespace engine::net {
namespace {

// What a test of the daemon on the network needs and this machine lacks: the tools it runs, or
// python3-zeroconf, which reads the records; none when it has them all.
std::optional<std::string> lacks(const std::string& tools) {
  if (std::system(("command -v " + tools + " >/dev/null 2>&1").c_str()) != 0 ||
      std::system("/usr/bin/python3 -c 'import zeroconf' >/dev/null 2>&1") != 0)
    return "no " + tools + " or python3-zeroconf";
  return std::nullopt;
}

using platform::ns::testing::Checks;

std::string hex(const std::vector<std::uint8_t>& b) {
  std::string s;
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}

// Runs `f` on a thread moved into the namespace `fd` (network namespaces are per thread).
std::string on_thread_in(int fd, const std::function<std::string()>& f) {
  std::string out = "no namespace";
  std::thread t([&] {
    if (::setns(fd, CLONE_NEWNET) == 0) out = f();
  });
  t.join();
  return out;
}

// A client of the test's own waits on the daemon until it takes registrations.
bool daemon_up() {
  for (int k = 0; k < 250; ++k) {
    auto c = aoip::dnssd::Client::make();
    if (!c) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    for (int i = 0; i < 250 && !(*c)->running() && !(*c)->failed(); ++i) (*c)->iterate(20);
    if ((*c)->running()) return true;
  }
  return false;
}

// A routing-control and a channel record.
std::vector<RecordSpec> two_records(const std::string& name) {
  return {{name, std::string(records::kArcType), records::kArcPort, records::arc_txt()},
          {records::chan_name(1, name), std::string(records::kChanType), records::kChanPort, {}}};
}

// The registrar on the records the control thread uses, on the daemon at 198.18.0.1. Time is
// the test's own: a pass without records is a registration attempt.
struct Passes {
  std::unique_ptr<Records> recs = daemon_records(proto::Ipv4::of(198, 18, 0, 1));
  std::vector<std::string> logs;
  Registrar reg = Registrar(
      *recs, two_records, [this](bool, const std::string& l) { logs.push_back(l); }, 1, 16, 1000);
  std::uint64_t now = 0;

  // Passes under `name` until `done`, a bounded number, the daemon's answers read between them.
  bool until(const std::string& name, const std::function<bool()>& done) {
    for (int k = 0; k < 1500 && !done(); ++k) {
      now += reg.has_records() ? 1'000'000 : Registrar::kRetryNs;
      reg.pass(now, true, true, name);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  std::function<bool()> listed_as(const std::string& name) const {
    return [this, name] {
      return reg.status() == proto::NativeState::Listed && reg.registered_name() == name;
    };
  }
  long logged(const std::string& part) const {
    return std::count_if(logs.begin(), logs.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::string all() const { return fmt::format("{}", fmt::join(logs, " | ")); }
};

TEST(RegistrarNetwork, ListedAndReadByAnotherResolver) {
  if (const auto why = lacks("avahi-daemon dbus-daemon avahi-set-host-name")) GTEST_SKIP() << *why;
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-net-avahi-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  proto::AoipConfig cfg;
  cfg.id = 3;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 1);
  cfg.native_tx = 2;
  auto specs = [&](const std::string& name) {
    std::vector<RecordSpec> s{
        {name, std::string(records::kArcType), records::kArcPort, records::arc_txt()},
        {name, std::string(records::kDbcType), records::kDbcPort, {}},
        {name, std::string(records::kCmcType), records::kCmcPort, records::cmc_txt(cfg)}};
    for (std::uint32_t n = 1; n <= cfg.native_tx; ++n)
      s.push_back({records::chan_name(n, name), std::string(records::kChanType), records::kChanPort,
                   records::chan_txt(cfg, 2, 16, n, {})});
    return s;
  };
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        // B's namespace is opened before our /run is replaced by a private one.
        const int b_fd = ::open(("/run/netns/" + hub->ns('b')).c_str(), O_RDONLY | O_CLOEXEC);
        auto d = aoip::testing::private_avahi(dir, "cvtest-a");
        if (!d) return std::string("no private /run");
        std::unique_ptr<aoip::dnssd::Client> client;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end && !(client && client->running())) {
          if (!client)
            if (auto c = aoip::dnssd::Client::make()) client = std::move(*c);
          if (client)
            client->iterate(20);
          else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ok(client && client->running(), "the daemon took a client");
        if (client && client->running()) {
          auto recs = avahi_records(*client, ::if_nametoindex("e0"));
          std::vector<std::string> logs;
          Registrar reg(
              *recs, specs, [&](bool, const std::string& l) { logs.push_back(l); }, cfg.native_tx,
              16, 1000);
          const auto t0 = std::chrono::steady_clock::now();
          auto ns = [&] {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now() - t0)
                                                  .count());
          };
          reg.pass(ns(), true, false, "Stage-Left");
          ok(!reg.has_records(), "nothing without a PTP leader");
          while (reg.status() != proto::NativeState::Listed && ns() < 10'000'000'000ull) {
            reg.pass(ns(), true, true, "Stage-Left");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          ok(reg.status() == proto::NativeState::Listed, "Off → Listed");
          // B reads the records with a resolver of its own.
          const auto read = [&](const std::string& instance) {
            int fds[2];
            if (b_fd < 0 || ::pipe2(fds, O_CLOEXEC) != 0) return std::string("no namespace");
            const pid_t pid = ::fork();
            if (pid == 0) {
              std::string out = ::setns(b_fd, CLONE_NEWNET) == 0
                                    ? aoip::testing::zeroconf_txt(dir, "198.18.0.2", instance)
                                    : std::string("no namespace");
              (void)!::write(fds[1], out.data(), out.size());
              ::_exit(0);
            }
            ::close(fds[1]);
            std::string got;
            char buf[256];
            for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
            ::close(fds[0]);
            ::waitpid(pid, nullptr, 0);
            return got;
          };
          for (const auto& s : specs("Stage-Left")) {
            const std::string want = s.txt.empty() ? "00" : hex(*aoip::dnssd::txt_record(s.txt));
            const std::string got = read(s.name + "." + s.type + ".local.");
            ok(got == want, s.name + " " + s.type + ": " + got);
          }

          // The daemon takes a new host name and the records are made again naming it, some
          // three messages a record. From the pass in which the daemon runs under it, nothing is
          // read until B finds every record on the new host; then the first pass reads all the
          // daemon sent meanwhile and lists them again.
          const auto count = [&](const std::string& part) {
            return std::count_if(logs.begin(), logs.end(), [&](const std::string& l) {
              return l.find(part) != std::string::npos;
            });
          };
          const auto again = count("lists the records again");
          const auto listings = count("listed for native receivers");
          ok(std::system("avahi-set-host-name cvtest-a2 >/dev/null 2>&1") == 0,
             "the daemon took a new host name");
          const auto made_again = [&] {
            return count("lists the records again") > again && client->running();
          };
          for (int k = 0; k < 1000 && !made_again(); ++k) {
            reg.pass(ns(), true, true, "Stage-Left");
            if (!made_again()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          ok(made_again(), "made again under the new host name");
          for (const auto& s : specs("Stage-Left")) {
            const std::string want = "cvtest-a2.local. 198.18.0.1";
            std::string got;
            for (int k = 0; k < 10 && got != want; ++k)
              got = on_thread_in(b_fd, [&] {
                return aoip::testing::zeroconf_host(dir, "198.18.0.2",
                                                    s.name + "." + s.type + ".local.");
              });
            ok(got == want, s.name + " on the new host: " + got);
          }
          // A registration made (and dropped) is a round trip on the records' connection: what
          // the daemon sent before its answer has all come, and none of it has run.
          ok(aoip::dnssd::Registration::make(*client, ::if_nametoindex("e0"), "cvtest",
                                             "_cvtest._udp", 9, {})
                 .has_value(),
             "a round trip to the daemon");
          int passes = 0;
          while (count("listed for native receivers") == listings && passes < 200) {
            reg.pass(ns(), true, true, "Stage-Left");
            ++passes;
          }
          ok(passes == 1, fmt::format("listed again {} passes after B found every record: {}",
                                      passes, fmt::join(logs, " | ")));
          reg.drop();
          client->iterate(50);
        }
        client.reset();
        if (b_fd >= 0) ::close(b_fd);
        platform::ns::testing::stop(d->avahi);
        platform::ns::testing::stop(d->dbus);
        return ok.failures;
      },
      hub->ns('a'));
  std::filesystem::remove_all(dir);
  if (!result) GTEST_SKIP() << "no namespace";
  EXPECT_EQ(*result, "");
}

// The registrar on the records the control thread uses, on a daemon in A that takes a new
// host name, then restarts and then goes for good: the records follow the daemon's new host
// name (set by hand, or taken after a clash with C's) as B reads them; the lost daemon fails
// the records instead of leaving them registered, takes no name, the client made again lists
// the same name on the daemon that came back, and a daemon that is gone fails the next attempt
// loudly. Time is the test's own: a pass without records is a registration attempt.
TEST(RegistrarNetwork, TheDaemonRenamedRestartedAndLost) {
  if (const auto why = lacks("avahi-daemon dbus-daemon avahi-set-host-name avahi-resolve"))
    GTEST_SKIP() << *why;
  auto hub = platform::ns::testing::Hub::make("abc");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-net-restart-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // C: daemons of its own under the host name cvtest-c, in a private /run.
  aoip::testing::avahi_conf(dir, "cvtest-c");
  std::ofstream(dir + "/c.sh") << "mount --make-rprivate / && mount -t tmpfs tmpfs /run || exit 1\n"
                                  "mkdir -p /run/dbus /run/avahi-daemon\n"
                                  "dbus-daemon --system --fork --nopidfile\n"
                                  "exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                                      dir + "/cvtest-c.conf\n";
  const pid_t c_daemon = platform::ns::testing::spawn_in(
      hub->ns('c'), {"unshare", "-m", "sh", dir + "/c.sh"}, dir + "/c.log");
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        ::setenv("HOME", dir.c_str(), 1);
        // B's namespace is opened before our /run is replaced by a private one.
        const int b_fd = ::open(("/run/netns/" + hub->ns('b')).c_str(), O_RDONLY | O_CLOEXEC);
        auto d = aoip::testing::private_avahi(dir, "cvtest-a");
        if (!d || b_fd < 0) return std::string("no private /run or no namespace B");
        Passes p;
        const auto attempts = [&] {
          return p.logged("registering for native receivers") + p.logged("can't list");
        };
        ok(daemon_up(), "the daemon came up");
        ok(p.until("Stage-Left", p.listed_as("Stage-Left")), "listed");

        // The daemon's new host name: the records are listed again, and B, asking afresh,
        // finds them on the new host and the host at A's address.
        const struct {
          const char* what;
          const char* set;
          const char* host;  // the one the daemon ends on
        } hosts[] = {
            {"a new host name", "cvtest-a2", "cvtest-a2.local."},
            {"a clash with C's host name", "cvtest-c", "cvtest-c-2.local."},
        };
        ok(std::system("for k in $(seq 50); do avahi-resolve -4 -n cvtest-c.local >/dev/null "
                       "2>&1 && exit 0; sleep 0.2; done; exit 1") == 0,
           "C's daemon answers for cvtest-c");
        for (const auto& h : hosts) {
          const std::string what = h.what;
          const auto listings = p.logged("listed for native receivers");
          const auto set = fmt::format("avahi-set-host-name {} >/dev/null 2>&1", h.set);
          ok(std::system(set.c_str()) == 0, what + ": the daemon took the name");
          ok(p.until("Stage-Left",
                     [&] {
                       return p.listed_as("Stage-Left")() &&
                              p.logged("listed for native receivers") > listings;
                     }),
             what + ": listed again: " + p.all());
          for (const auto& s : two_records("Stage-Left")) {
            const std::string got = on_thread_in(b_fd, [&] {
              return aoip::testing::zeroconf_host(dir, "198.18.0.2",
                                                  s.name + "." + s.type + ".local.");
            });
            ok(got == std::string(h.host) + " 198.18.0.1", what + ": " + s.name + " at " + got);
          }
        }

        platform::ns::testing::stop(d->avahi);
        d->avahi = aoip::testing::start_avahi(dir, "cvtest-a");
        const bool failed = p.until("Stage-Left", [&] { return !p.reg.has_records(); });
        ok(failed, "the restart failed the records: " + p.all());
        ok(p.reg.status() == proto::NativeState::Off, "not listed, and the name not taken");
        ok(std::any_of(p.logs.begin(), p.logs.end(),
                       [](const std::string& l) {
                         return l.starts_with(
                             "network audio: can't list Stage-Left (retried in "
                             "5 s): the DNS-SD daemon reported ");
                       }),
           "the lost records said: " + p.all());

        // The same name comes back on the daemon that came back.
        ok(daemon_up(), "the daemon came back");
        auto before = attempts();
        const bool again = p.until("Stage-Left", [&] {
          return p.listed_as("Stage-Left")() || attempts() - before > 5;
        }) && attempts() - before <= 3;
        ok(again, "listed again at the next attempts: " + p.all());

        platform::ns::testing::stop(d->avahi);
        ok(p.until("Stage-Left", [&] { return !p.reg.has_records(); }),
           "the lost daemon failed the records, not left them registered");
        ok(p.reg.status() == proto::NativeState::Off, "a lost daemon takes no name");
        before = attempts();
        const auto last = [&] { return p.logs.empty() ? std::string() : p.logs.back(); };
        const bool tried = p.until("Stage-Left", [&] { return attempts() > before; });
        ok(tried && !p.reg.has_records() &&
               last().find("can't list Stage-Left (retried in 5 s): ") != std::string::npos,
           "the next attempt failed: " + last());

        p.reg.drop();
        ::close(b_fd);
        platform::ns::testing::stop(d->dbus);
        return ok.failures;
      },
      hub->ns('a'));
  platform::ns::testing::stop(c_daemon);
  std::filesystem::remove_all(dir);
  if (!result) GTEST_SKIP() << "no namespace";
  EXPECT_EQ(*result, "");
}

// The daemon's bus refuses to empty an entry group, so when the daemon takes a new host name
// the records cannot be withdrawn to be made again naming it: they still name the old host.
// That is the daemon's failure at once, not records waiting to be listed again nor a name taken
// on the network: they go, and a later attempt lists the same name, which B finds on the new
// host.
TEST(RegistrarNetwork, AWithdrawalTheDaemonRefusesFailsTheRecordsAtOnce) {
  if (const auto why = lacks("avahi-daemon dbus-daemon avahi-set-host-name")) GTEST_SKIP() << *why;
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-net-reset-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        ::setenv("HOME", dir.c_str(), 1);
        const int b_fd = ::open(("/run/netns/" + hub->ns('b')).c_str(), O_RDONLY | O_CLOEXEC);
        auto d = aoip::testing::private_avahi(
            dir, "cvtest-a",
            R"(<deny send_destination="org.freedesktop.Avahi" )"
            R"(send_interface="org.freedesktop.Avahi.EntryGroup" send_member="Reset"/>)");
        if (!d || b_fd < 0) return std::string("no private /run or no namespace B");
        Passes p;
        ok(daemon_up(), "the daemon came up");
        ok(p.until("Stage-Left", p.listed_as("Stage-Left")), "listed");
        const auto listings = p.logged("listed for native receivers");
        ok(std::system("avahi-set-host-name cvtest-a2 >/dev/null 2>&1") == 0,
           "the daemon took a new host name");
        ok(p.until("Stage-Left",
                   [&] {
                     return p.reg.status() == proto::NativeState::NameTaken ||
                            (p.listed_as("Stage-Left")() &&
                             p.logged("listed for native receivers") > listings);
                   }) &&
               p.reg.status() == proto::NativeState::Listed,
           "listed again: " + p.all());
        ok(p.logged("can't list Stage-Left (retried in 5 s): the DNS-SD daemon reported "
                    "Failed(") == 1 &&
               p.logged("lists the records again") == 0,
           "the refused withdrawal failed the records, not awaited them listed again: " + p.all());
        for (const auto& s : two_records("Stage-Left")) {
          const std::string got = on_thread_in(b_fd, [&] {
            return aoip::testing::zeroconf_host(dir, "198.18.0.2",
                                                s.name + "." + s.type + ".local.");
          });
          ok(got == "cvtest-a2.local. 198.18.0.1", s.name + " at " + got);
        }
        p.reg.drop();
        ::close(b_fd);
        platform::ns::testing::stop(d->avahi);
        platform::ns::testing::stop(d->dbus);
        return ok.failures;
      },
      hub->ns('a'));
  std::filesystem::remove_all(dir);
  if (!result) GTEST_SKIP() << "no namespace";
  EXPECT_EQ(*result, "");
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A whole endpoint "Stage" in A with a multicast flow, its own daemons, following ptp4l as
// grandmaster in C; python3-zeroconf in C reads the records. B runs a daemon of its own that
// publishes the name "Stage" when told.
TEST(RegistrarNetwork, AnEndpointsRecordsOnTheNetwork) {
  if (const auto why = lacks("ptp4l avahi-daemon avahi-publish dbus-daemon")) GTEST_SKIP() << *why;
  auto hub = platform::ns::testing::Hub::make("abc");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-net-endpoint-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);

  // B, while this process has no threads: its daemons; a byte on the pipe starts avahi-publish,
  // the pipe's end stops everything.
  int b_pipe[2];
  ASSERT_EQ(::pipe2(b_pipe, O_CLOEXEC), 0);
  const std::string published = dir + "/publish.log";
  const pid_t b = ::fork();
  if (b == 0) {
    ::close(b_pipe[1]);
    const int fd = ::open(("/run/netns/" + hub->ns('b')).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(2);
    auto daemons = aoip::testing::private_avahi(dir, "cvtest-b");
    if (!daemons) ::_exit(3);
    pid_t publish = -1;
    char c;
    if (::read(b_pipe[0], &c, 1) == 1) {
      publish = ::fork();
      if (publish == 0) {
        const int out = ::open(published.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execlp("avahi-publish", "avahi-publish", "-f", "-s", "Stage", "_netaudio-arc._udp",
                 "4440", nullptr);
        ::_exit(127);
      }
      while (::read(b_pipe[0], &c, 1) > 0) {
      }
    }
    platform::ns::testing::stop(publish);
    platform::ns::testing::stop(daemons->avahi);
    platform::ns::testing::stop(daemons->dbus);
    ::_exit(0);
  }
  ::close(b_pipe[0]);
  const pid_t gm = test::grandmaster(hub->ns('c'), dir);

  const std::string a_log = dir + "/a.log";
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        const int c_fd = ::open(("/run/netns/" + hub->ns('c')).c_str(), O_RDONLY | O_CLOEXEC);
        // The endpoint's log lines, read back below.
        const int log_fd = ::open(a_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(log_fd, 1);
        auto d = aoip::testing::private_avahi(dir, "cvtest-a");
        if (!d || c_fd < 0) return std::string("no private /run or no namespace C");
        const auto txt_from_c = [&](const std::string& instance) {
          return on_thread_in(
              c_fd, [&] { return aoip::testing::zeroconf_txt(dir, "198.18.0.3", instance); });
        };
        using State = proto::NativeState;
        const auto status = [](const audio::SecStream& s) {
          return static_cast<State>(s.net->counts->native.load());
        };
        const auto wait_for = [](std::chrono::seconds limit, const std::function<bool()>& f) {
          for (auto end = std::chrono::steady_clock::now() + limit;
               std::chrono::steady_clock::now() < end;
               std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (f()) return true;
          return f();
        };

        proto::AoipConfig cfg;
        cfg.id = 1;
        cfg.name = "Stage";
        cfg.iface = proto::Ipv4::of(198, 18, 0, 1);
        cfg.native_tx = 2;
        cfg.native_flows = {{3, {1, 2}, proto::Ipv4::of(239, 255, 1, 3)}};
        audio::SecRequest q;
        q.device = "aoip:1";
        q.endpoint = cfg;

        // A squatter on A's routing-control port: PortTaken, warned once while the endpoint
        // retries; listed once the squatter has gone.
        const int squat = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(4440);
        at.sin_addr.s_addr = htonl(0xC6120001);
        ok(::bind(squat, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0, "the squatter bound");
        auto s = audio::open_secondary(q);
        if (!s) return "open: " + s.error();
        ok(wait_for(std::chrono::seconds(10), [&] { return status(*s) == State::PortTaken; }),
           "PortTaken");
        std::this_thread::sleep_for(std::chrono::seconds(6));  // past a retry
        ok(status(*s) == State::PortTaken, "still PortTaken while the port is held");
        ok(count_of(read_all(a_log), "port 4440 is taken") == 1, "the taken port warned once");
        ::close(squat);
        ok(wait_for(std::chrono::seconds(30), [&] { return status(*s) == State::Listed; }),
           "Listed once the squatter left: " + read_all(a_log));
        ok(s->net->counts->ptp_leader.load() == hub->clock_id('c'), "following C's grandmaster");

        // Every record's TXT as C reads it, byte for byte.
        const std::uint32_t fpp = native_fpp(cfg);
        const records::Shape flow{3,
                                  {1, 2},
                                  static_cast<std::uint16_t>(bundle_fpp(fpp, 2)),
                                  proto::Ipv4::of(239, 255, 1, 3),
                                  records::kFlowPort};
        std::vector<std::pair<std::string, std::vector<std::string>>> want{
            {"Stage." + std::string(records::kArcType), records::arc_txt()},
            {"Stage." + std::string(records::kDbcType), {}},
            {"Stage." + std::string(records::kCmcType), records::cmc_txt(cfg)},
            {records::bund_name(3, "Stage") + "." + std::string(records::kBundType),
             records::bund_txt(2, fpp, cfg.rate, flow)}};
        for (std::uint32_t n = 1; n <= 2; ++n)
          want.push_back({records::chan_name(n, "Stage") + "." + std::string(records::kChanType),
                          records::chan_txt(cfg, 2, fpp, n, std::span(&flow, 1))});
        for (const auto& [instance, txt] : want) {
          const std::string hex_txt = txt.empty() ? "00" : hex(*aoip::dnssd::txt_record(txt));
          const std::string got = txt_from_c(instance + ".local.");
          ok(got == hex_txt, instance + ": " + got + " wanted " + hex_txt);
        }
        const std::string chan_bund = hex(*aoip::dnssd::txt_record(want[4].second));
        ok(chan_bund.find(hex(std::vector<std::uint8_t>{'b', '.', '3', '=', '1'})) !=
               std::string::npos,
           "channel 1 names the multicast flow");

        // Stop: nothing left to resolve.
        audio::drop_secondary_off_thread(std::move(*s), false).join();
        for (std::size_t k : {0u, 3u, 4u})
          ok(txt_from_c(want[k].first + ".local.") == "none", want[k].first + " withdrawn");

        // B's daemon holds the name: the endpoint, opened again, is NameTaken and does not try
        // again under that name; a controller's rename lists it.
        (void)!::write(b_pipe[1], "p", 1);
        ok(wait_for(std::chrono::seconds(10),
                    [&] { return read_all(published).find("Established") != std::string::npos; }),
           "B published: " + read_all(published));
        const std::size_t before = read_all(a_log).size();
        auto again = audio::open_secondary(q);
        if (!again) return ok.failures + "open again: " + again.error();
        ok(wait_for(std::chrono::seconds(30), [&] { return status(*again) == State::NameTaken; }),
           "NameTaken");
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const std::string taken = read_all(a_log).substr(before);
        ok(status(*again) == State::NameTaken, "still NameTaken");
        ok(count_of(taken, "registering for native receivers name=Stage ") == 1 &&
               count_of(taken, "the name Stage was taken on the network") == 1,
           "one try under the taken name: " + taken);
        // The owner's part of a rename: it stores the name, which reaches the control thread
        // in its announced form through the name cell.
        set_owner_send([renamed = cfg, tx = again->net->tx_names,
                        native = again->net->native_name](proto::Command c) mutable {
          if (const auto* n = std::get_if<proto::cmd::SetNativeName>(&c)) {
            renamed.name = n->name;
            audio::NetRun::rename(*tx, *native, renamed);
          }
        });
        const std::string renamed = on_thread_in(c_fd, [] {
          return std::to_string(test::result(test::ask("198.18.0.1", test::rename("Stage Two"))));
        });
        ok(renamed == "1", "the rename from C answered " + renamed);
        ok(wait_for(std::chrono::seconds(20), [&] { return status(*again) == State::Listed; }),
           "Listed after the rename: " + read_all(a_log).substr(before));
        ok(txt_from_c("Stage-Two." + std::string(records::kArcType) + ".local.") ==
               hex(*aoip::dnssd::txt_record(records::arc_txt())),
           "listed as Stage-Two");
        audio::drop_secondary_off_thread(std::move(*again), false).join();
        forget_owner_send();

        ::close(c_fd);
        platform::ns::testing::stop(d->avahi);
        platform::ns::testing::stop(d->dbus);
        return ok.failures;
      },
      hub->ns('a'));
  ::close(b_pipe[1]);
  int b_status = 0;
  ::waitpid(b, &b_status, 0);
  platform::ns::testing::stop(gm);
  std::filesystem::remove_all(dir);
  if (!result) GTEST_SKIP() << "no namespace";
  EXPECT_EQ(*result, "");
  // 2: B's namespace could not be entered, 3: its daemons did not start.
  EXPECT_EQ(platform::testing::ending(b_status), "") << "B's process";
}

}  // namespace
}  // namespace engine::net
