// The real engine opens the clock device it is told to use: a virtual device on its own
// thread clock, described by the file CV_VIRTUAL_AUDIO names. The executable runs in its
// engine role in a private network namespace of this test process, with a temporary HOME.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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


constexpr const char* kSetup = R"((
    host: "bench",
    devices: [(uid: "desk", name: "Desk", inputs: 2, outputs: 2, frames: 64)],
    default_output: Some("desk"),
))";

class EngineDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    const fs::path setup = engine_.home() / "audio.ron";
    std::ofstream(setup) << kSetup;
    // No thread of the engine asks for real-time priority here.
    ASSERT_TRUE(engine_.spawn(CV_EXE, {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"}));
  }

  std::string log() const { return engine_.log(); }

  engine::test::EngineProcess engine_{"engine-device"};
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
};

// A new connection's snapshot, taken again until `ok` holds of it or 10 s have passed.
template <class Ok>
proto::MixerState snapshot_until(Ok ok) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    Client c;
    proto::MixerState s = c.greeted();
    if (ok(s) || std::chrono::steady_clock::now() > until) return s;
    std::this_thread::sleep_for(20ms);
  }
}

TEST_F(EngineDevice, TheChosenVirtualDeviceOpens) {
  const proto::DeviceInfo desk{"bench:desk", "Desk"};
  // The watcher's first list carries the virtual device.
  const auto listed = snapshot_until([&](const proto::MixerState& s) {
    return std::find(s.devices.begin(), s.devices.end(), desk) != s.devices.end();
  });
  ASSERT_NE(std::find(listed.devices.begin(), listed.devices.end(), desk), listed.devices.end())
      << log();
  EXPECT_EQ(listed.device_state, proto::DeviceState(proto::device_state::Closed{}));

  Client a;
  a.greeted();
  ASSERT_TRUE(a.send(R"({"SelectDevice":{"id":"bench:desk","name":"Desk"}})"
                     "\n"));
  const auto open = snapshot_until([](const proto::MixerState& s) {
    return proto::open_of(s.device_state) != nullptr;
  });
  const auto* o = proto::open_of(open.device_state);
  ASSERT_NE(o, nullptr) << log();
  EXPECT_EQ(o->rate, 48000u);
  EXPECT_EQ(o->inputs, 2u);
  EXPECT_EQ(o->outputs, 2u);
  EXPECT_EQ(log().find("audio device failed to open"), std::string::npos) << log();
}

}  // namespace
