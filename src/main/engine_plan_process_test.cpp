// The real engine turns console changes into plans: a change of the graph assembles one, a
// parameter change does not. The executable runs in its engine role in a private network
// namespace of this test process, with a temporary HOME, and its log is read back.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/engine/testing/engine_process.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using platform::ns::testing::private_net;

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class EnginePlan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    ASSERT_TRUE(engine_.spawn(CV_EXE));
  }

  std::string log() const { return engine_.log(); }

  // Waits until the log holds `text` `n` times.
  bool logged(const std::string& text, int n, std::chrono::milliseconds wait = 5000ms) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (occurrences(log(), text) < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  engine::test::EngineProcess engine_{"engine-plan"};
};

class Client : public engine::test::LineClient {
 public:
  Client() : LineClient(27420, {.retry = 10s}) {}
  // Hello, then the snapshot's state.
  proto::MixerState greeted() {
    auto hello = line();
    EXPECT_TRUE(hello && hello->starts_with(R"({"Hello":)"));
    auto snapshot = line();
    EXPECT_TRUE(snapshot);
    if (!snapshot) return {};
    auto read = proto::read_to_ui(*snapshot);
    EXPECT_TRUE(read) << snapshot->substr(0, 80);
    if (!read) return {};
    const auto* s = std::get_if<proto::to_ui::Snapshot>(&*read);
    EXPECT_NE(s, nullptr);
    return s && s->state ? *s->state : proto::MixerState{};
  }
  // Sends one command and reads the delta it brings; fails on a refusal.
  void command(const std::string& json) {
    ASSERT_TRUE(send(json + "\n"));
    auto got = line();
    ASSERT_TRUE(got) << json;
    EXPECT_TRUE(got->starts_with(R"({"Delta":)")) << *got;
    EXPECT_EQ(got->find("Not done"), std::string::npos) << json << " -> " << *got;
  }
};

std::string connect_input(std::uint16_t channel, std::uint32_t strip) {
  return R"({"Connect":{"from":{"Hw":{"device":"dev-1","channel":)" + std::to_string(channel) +
         R"(,"width":"Mono"}},"to":{"Strip":)" + std::to_string(strip) + "}}}";
}

TEST_F(EnginePlan, AddedRoutesAssembleAPlanAndAFaderMoveDoesNot) {
  constexpr const char* kAssembled = "plan assembled";
  Client a;
  a.greeted();
  a.command(R"({"AddStrip":"Mono"})");
  a.command(R"({"AddStrip":"Mono"})");
  Client b;
  const proto::MixerState state = b.greeted();
  ASSERT_GE(state.strips.size(), 2u);
  const std::uint32_t first = state.strips[state.strips.size() - 2].id.value;
  const std::uint32_t second = state.strips.back().id.value;

  // The start and both new strips changed the graph.
  ASSERT_TRUE(logged(kAssembled, 3)) << log();
  const int before = occurrences(log(), kAssembled);

  a.command(connect_input(0, first));
  ASSERT_TRUE(logged(kAssembled, before + 1)) << log();

  // A fader move, a pan and a mute are parameters; the route from strip to strip after them
  // is a change of the graph (an edge of the plan), and its plan is the only one since.
  a.command(R"({"SetLevels":{"strip":)" + std::to_string(first) +
            R"(,"fader_db":-12.5,"mute":true,"pan":0.25}})");
  a.command(R"({"Connect":{"from":{"Strip":{"id":)" + std::to_string(first) +
            R"(,"send":"Group"}},"to":{"Strip":)" + std::to_string(second) + "}}}");
  ASSERT_TRUE(logged(kAssembled, before + 2)) << log();
  // The fader's turn came before the route's: had it logged, it would show by now.
  EXPECT_EQ(occurrences(log(), kAssembled), before + 2) << log();

  const std::string text = log();
  const auto last = text.rfind(kAssembled);
  EXPECT_NE(text.substr(last, text.find('\n', last) - last).find("nodes=2 ghost_nodes=0 edges=1"),
            std::string::npos)
      << text;
  // The memory lock was tried once and its outcome logged.
  EXPECT_EQ(occurrences(log(), "memory locked") + occurrences(log(), "memory not locked"), 1)
      << log();
}

}  // namespace
