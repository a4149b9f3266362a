/*
 * Runs spawn() in a child process with a network namespace of its own and checks which threads
 * start, in which order, and how they end. The flags are one shared array of three atomics, in the
 * order stop request, stopped, failed; the array also goes in as `keep`, so a thread that outlives
 * the test body still writes to live memory. The child collects failure texts and the parent
 * expects an empty string; without a result from the child the test is skipped.
 */
#include "src/engine/net/spawn.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/ns/ns_testing.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;

struct Silent final : CoreRunner {
  void run(std::span<const float>, bool, std::span<float> out, std::uint64_t) override {
    std::fill(out.begin(), out.end(), 0.0f);
  }
};

// Reads the comm file of each task, where Linux keeps at most 15 characters of a name; the names
// looked up here are shorter. A thread that ends during the scan can leave an empty name in the
// set, which the lookups ignore.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    std::getline(f, n);
    names.insert(n);
  }
  ::closedir(d);
  return names;
}

// One received stream on loopback and no sent ones; the SAP test adds its own.
proto::AoipConfig spawned_endpoint() {
  proto::AoipConfig cfg;
  cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
  cfg.receives.push_back({proto::Ipv4::of(239, 69, 5, 1), 5010, 2, {}, {}});
  return cfg;
}

TEST(Spawn, StartsPaceAndRejoinThatEndOnTheStopRequest) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    auto flags = std::make_shared<std::array<std::atomic<std::uint8_t>, 3>>();
    const auto cfg = spawned_endpoint();
    auto s = socks(cfg);
    auto sp = spawn(cfg, s ? std::optional<Socks>(std::move(*s)) : std::nullopt,
                    std::make_unique<Pacer>(cfg, rt::MonotonicClock::instance().now_ns(),
                                            std::make_unique<Silent>()),
                    {&(*flags)[0], nullptr, &(*flags)[1], &(*flags)[2], flags});
    ok(sp.has_value(), "spawned");
    if (!sp) return ok.failures;
    ok(sp->threads.size() == 2, "two threads");
    // Waits at most 200 × 5 ms = 1 s, less once the pace thread has counted ten wakes.
    for (int i = 0; i < 200 && sp->counts->wakes.load() < 10; ++i) ::usleep(5'000);
    const auto names = thread_names();
    ok(names.count("aoip pace") == 1 && names.count("aoip rejoin") == 1, "named threads");
    (*flags)[0] = 1;
    // The joins come before the flags are read, so `stopped`, which the pace thread sets last, has
    // its final value.
    for (auto& t : sp->threads) t.join();
    ok((*flags)[1].load() == 1 && (*flags)[2].load() == 0, "stopped, not failed");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

TEST(Spawn, SentStreamsGetTheSapThread) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    auto flags = std::make_shared<std::array<std::atomic<std::uint8_t>, 3>>();
    auto cfg = spawned_endpoint();
    cfg.transmits.push_back({"Stage", proto::Ipv4::of(239, 69, 5, 2), 5012, 2});
    auto names = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    names->second = {"Stage"};
    std::vector<std::string> started;
    ThreadStarter starter =
        [&](const std::string& name,
            std::function<void()> body) -> tl::expected<std::thread, std::string> {
      // The name is recorded here and not given to the thread, so the order is checked from this
      // list and not through thread_names().
      started.push_back(name);
      return std::thread(std::move(body));
    };
    auto sp = spawn(cfg, std::nullopt,
                    std::make_unique<Pacer>(cfg, rt::MonotonicClock::instance().now_ns(),
                                            std::make_unique<Silent>()),
                    {&(*flags)[0], nullptr, &(*flags)[1], &(*flags)[2], flags}, starter,
                    SapInputs{names, {}});
    ok(sp.has_value(), "spawned");
    ok(started == std::vector<std::string>{"aoip pace", "aoip rejoin", "aoip sap"}, "in order");
    (*flags)[0] = 1;
    // Destroying a joinable std::thread terminates the process, so the threads are joined before
    // `sp` goes away.
    if (sp)
      for (auto& t : sp->threads) t.join();
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

TEST(Spawn, FailingSecondThreadStopsTheFirstAndReturnsTheError) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    auto flags = std::make_shared<std::array<std::atomic<std::uint8_t>, 3>>();
    const auto cfg = spawned_endpoint();
    int started = 0;
    ThreadStarter starter =
        [&](const std::string& name,
            std::function<void()> body) -> tl::expected<std::thread, std::string> {
      if (name == "aoip rejoin")
        return tl::unexpected(std::string("Resource temporarily unavailable"));
      ++started;
      return std::thread(std::move(body));
    };
    auto sp = spawn(cfg, std::nullopt,
                    std::make_unique<Pacer>(cfg, rt::MonotonicClock::instance().now_ns(),
                                            std::make_unique<Silent>()),
                    {&(*flags)[0], nullptr, &(*flags)[1], &(*flags)[2], flags}, starter);
    ok(!sp && sp.error() == "Resource temporarily unavailable", "the error text");
    // The test never sets the stop request itself: the 1 comes from spawn() cleaning up after the
    // refused start.
    ok(started == 1 && (*flags)[0].load() == 1, "the pace thread was asked to stop");
    // The error carries no thread handles, so there is nothing to join; the stopped flag is polled
    // for at most 400 × 5 ms = 2 s.
    for (int i = 0; i < 400 && (*flags)[1].load() == 0; ++i) ::usleep(5'000);
    ok((*flags)[1].load() == 1, "and ended by itself");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

}  // namespace
}  // namespace engine::net
