// Plug-ins in the real engine: a strip inserts a plug-in that crashes, or hangs, while
// processing; after two crashes within a minute the strip is bypassed and told so, the other
// strip plays on, a re-enable brings the insert back, and after the engine's shut-down no host
// process and no shared segment of the engine is left. Runs inside a private network namespace
// of this test process with a temporary HOME holding the test bundles.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::test::snapshot;

bool send(const proto::Command& command) {
  engine::test::LineClient c(27420, {.retry = 10s});
  if (!c.line() || !c.line()) return false;  // Hello and the snapshot
  std::string line;
  proto::append_line(line, command);
  return c.send(line) && c.line().has_value();
}

template <class Ok>
bool wait_for(Ok ok, std::chrono::milliseconds within = 20s) {
  return engine::test::wait_for(ok, within, 50ms);
}

const proto::Health* health_of(const proto::MixerState& s, proto::StripId id) {
  return proto::find_keyed(s.health, id);
}
bool crashed_out(const proto::Health* h) {
  const auto* b = h ? std::get_if<proto::health::Bypassed>(h) : nullptr;
  return b && std::holds_alternative<proto::fault::Crashed>(b->fault);
}

// Processes whose command line is a plug-in host of the engine `pid` (their process word is
// named after it).
std::size_t hosts_of(pid_t pid) {
  const std::string word = "/cv-" + std::to_string(pid) + "-";
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string cmd = s.str();
    if (cmd.find("--plugin-host") != std::string::npos && cmd.find(word) != std::string::npos) ++n;
  }
  return n;
}
std::size_t segments_of(pid_t pid) {
  const std::string prefix = "cv-" + std::to_string(pid) + "-";
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/shm", ec))
    n += e.path().filename().string().starts_with(prefix);
  return n;
}

class PluginCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ns::testing::private_net())
      GTEST_SKIP() << "needs a private network namespace (root)";
    const fs::path bundles = engine_.home() / ".vst3";
    fs::create_directories(bundles);
    for (const char* b : {"cv_crash.vst3", "cv_gain.vst3", "cv_hang.vst3"})
      fs::copy(fs::path(CV_VST3_DIR) / b, bundles / b, fs::copy_options::recursive);
    const fs::path setup = engine_.home() / "audio.ron";
    std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", "
                            "inputs: 2, outputs: 2, frames: 64, "
                            "source: Sine(hz: 1000, amplitude: 0.25), sink: Discard)])";
    ASSERT_TRUE(engine_.spawn(CV_EXE, {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"}));
  }
  void TearDown() override { engine_.kill_hard(); }

  // A strip with one plug-in insert; its id.
  proto::StripId strip_with(const std::string& bundle, const std::string& name) {
    const auto before = snapshot();
    EXPECT_TRUE(send(proto::cmd::AddStrip{proto::Width::Mono}));
    const auto after = snapshot();
    if (!after || after->strips.empty()) return {};
    proto::Strip s = after->strips.back();
    s.inserts = {proto::InsertKind{proto::insert::Vst3{
        .path = (engine_.home() / ".vst3" / bundle).string(), .name = name}}};
    EXPECT_TRUE(send(proto::cmd::SetStrip{s}));
    return s.id;
  }

  // The desk listed, selected and open, and a listener for the notices from then on.
  void open_desk() {
    const proto::DeviceInfo desk{"bench:desk", "Desk"};
    ASSERT_TRUE(wait_for([&] {
      const auto s = snapshot();
      return s && std::find(s->devices.begin(), s->devices.end(), desk) != s->devices.end();
    })) << engine_.log();
    ASSERT_TRUE(send(proto::cmd::SelectDevice{desk}));
    ASSERT_TRUE(wait_for([] {
      const auto s = snapshot();
      return s && proto::open_of(s->device_state);
    })) << engine_.log();
    listener_.emplace(27420, engine::test::LineClient::Options{.retry = 10s});
    ASSERT_TRUE(listener_->line() && listener_->line());
  }
  void listen() {
    while (const auto line = listener_->line(10ms)) {
      auto read = proto::read_to_ui(*line);
      if (!read) continue;
      if (const auto* d = std::get_if<proto::to_ui::Delta>(&*read))
        if (const auto* n = std::get_if<proto::delta::Notice>(d->delta.get()))
          notices_.push_back(n->text);
    }
  }
  // Waits, listening, until strip `id` is bypassed after its crashes.
  bool wait_crashed_out(proto::StripId id) {
    return wait_for(
        [&] {
          listen();
          const auto s = snapshot();
          return s && crashed_out(health_of(*s, id));
        },
        30s);
  }
  // Waits, listening, for the second crash's notice: it may reach this listener after the state
  // reached a new client.
  void hear_crashed_twice() {
    (void)wait_for([&] {
      listen();
      return told("crashed twice within a minute") > 0;
    });
  }
  // Waits until strip `id` plays (late chunks allowed: nothing here is real-time).
  bool wait_plays(proto::StripId id) {
    return wait_for([&] {
      const auto s = snapshot();
      const auto* h = s ? health_of(*s, id) : nullptr;
      return h && (std::holds_alternative<proto::health::Running>(*h) ||
                   std::holds_alternative<proto::health::Late>(*h));
    });
  }
  std::size_t told(const std::string& part) const {
    return std::count_if(notices_.begin(), notices_.end(),
                         [&](const std::string& n) { return n.find(part) != std::string::npos; });
  }

  engine::test::EngineProcess engine_{"plugin-crash"};
  std::optional<engine::test::LineClient> listener_;
  std::vector<std::string> notices_;
};

TEST_F(PluginCrash, ACrashingInsertIsBypassedAloneAndComesBackWhenReenabled) {
  // The listener hears the notices from before the insert goes in.
  open_desk();
  const auto gain = strip_with("cv_gain.vst3", "CV Gain");
  const auto crash = strip_with("cv_crash.vst3", "CV Crash");
  ASSERT_TRUE(wait_crashed_out(crash)) << engine_.log();
  hear_crashed_twice();
  EXPECT_TRUE(told(": the insert crashed (")) << ::testing::PrintToString(notices_);
  EXPECT_TRUE(told("crashed twice within a minute")) << ::testing::PrintToString(notices_);
  // The strip on the other host plays on.
  ASSERT_TRUE(wait_plays(gain)) << engine_.log();

  ASSERT_TRUE(send(proto::cmd::ReenableInsert{crash}));
  {
    const auto s = snapshot();
    ASSERT_TRUE(s);
    EXPECT_FALSE(crashed_out(health_of(*s, crash)));
  }

  const pid_t pid = engine_.pid();
  EXPECT_GE(hosts_of(pid), 1u);
  ASSERT_TRUE(engine_.stop()) << engine_.log();
  EXPECT_TRUE(wait_for([&] { return hosts_of(pid) == 0; }, 5s));
  EXPECT_EQ(segments_of(pid), 0u);
}

// A plug-in that hangs in its processing while its host lives and answers pings: the engine
// gives the host up 2 s after its chunks stopped coming back, the fresh chain hangs again and
// the strip is bypassed; the hung hosts end and the other strip plays on.
TEST_F(PluginCrash, AnInsertHungInItsProcessingIsGivenUpAndThenBypassed) {
  open_desk();
  const auto gain = strip_with("cv_gain.vst3", "CV Gain");
  const auto hang = strip_with("cv_hang.vst3", "CV Hang");
  const pid_t pid = engine_.pid();
  ASSERT_TRUE(wait_for([&] { return hosts_of(pid) >= 1; })) << engine_.log();
  ASSERT_TRUE(wait_crashed_out(hang)) << engine_.log() << ::testing::PrintToString(notices_);
  hear_crashed_twice();
  EXPECT_EQ(told("Ch 2: the insert crashed (stopped processing for 2 s): muted while it restarts"),
            1)
      << ::testing::PrintToString(notices_);
  EXPECT_EQ(told("Ch 2: the insert crashed twice within a minute: muted until re-enabled"), 1)
      << ::testing::PrintToString(notices_);
  // Only the gain's host is left: both hosts of the hung chain were ended.
  EXPECT_TRUE(wait_for([&] { return hosts_of(pid) == 1; }, 10s)) << hosts_of(pid);
  ASSERT_TRUE(wait_plays(gain)) << engine_.log();
  ASSERT_TRUE(engine_.stop()) << engine_.log();
  EXPECT_TRUE(wait_for([&] { return hosts_of(pid) == 0; }, 5s));
  EXPECT_EQ(segments_of(pid), 0u);
}

}  // namespace
