// The registrar on a real avahi daemon in A; python3-zeroconf in B reads every record's TXT
// bytes off the network.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <chrono>
#include <filesystem>
#include <thread>

#include "aoip/src/avahi_ns.hpp"
#include "aoip/src/netns.hpp"
#include "aoip/src/presence.hpp"
#include "src/engine/net/records.hpp"
#include "src/engine/net/registrar.hpp"

namespace engine::net {
namespace {

using aoip::testing::Checks;

std::string hex(const std::vector<std::uint8_t>& b) {
  std::string s;
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}

TEST(RegistrarNetwork, ListedAndReadByAnotherResolver) {
  if (std::system("command -v avahi-daemon dbus-daemon >/dev/null 2>&1") != 0 ||
      std::system("/usr/bin/python3 -c 'import zeroconf' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no avahi-daemon, dbus-daemon or python3-zeroconf";
  auto hub = aoip::testing::Hub::make("ab");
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
  const auto result = aoip::testing::in_net(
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
          reg.drop();
          client->iterate(50);
        }
        client.reset();
        if (b_fd >= 0) ::close(b_fd);
        aoip::testing::stop(d->avahi);
        aoip::testing::stop(d->dbus);
        return ok.failures;
      },
      hub->ns('a'));
  std::filesystem::remove_all(dir);
  if (!result) GTEST_SKIP() << "no namespace";
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace engine::net
