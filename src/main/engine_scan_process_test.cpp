// The real engine lists the installed plug-ins: each bundle in the temporary HOME's .vst3 is
// asked in a scanner child of its own at start-up, a Rescan asks again, and a restart asks
// only the bundle that failed. The executable runs in its engine role in a private network
// namespace of this test process.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

using platform::ns::testing::private_net;

// A client that mirrors the state and keeps every plug-in list it was sent.
class Mirror : public engine::test::LineClient {
 public:
  Mirror() : LineClient(27420, {.retry = 10s}) {
    (void)line();
    auto snap = line();
    if (!snap) return;
    if (auto read = proto::read_to_ui(*snap))
      if (const auto* s = std::get_if<proto::to_ui::Snapshot>(&*read); s && s->state) {
        state = *s->state;
        greeted = true;
      }
  }
  void command(const proto::Command& c) {
    std::string out;
    proto::append_line(out, c);
    EXPECT_TRUE(send(out));
  }
  template <class Ok>
  bool until(Ok ok, std::chrono::milliseconds wait = 60s) {
    const auto end = Steady::now() + wait;
    while (!ok(state)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
      if (left <= 0ms) return false;
      auto got = line(left);
      if (!got) return ok(state);
      auto read = proto::read_to_ui(*got);
      if (!read) continue;
      if (const auto* d = std::get_if<proto::to_ui::Delta>(&*read)) {
        proto::apply(state, *d->delta);
        if (const auto* l = std::get_if<proto::delta::PluginList>(&*d->delta))
          lists.push_back(l->list);
      }
    }
    return true;
  }

  bool greeted = false;
  proto::MixerState state;
  std::vector<proto::PluginList> lists;
};

const proto::ScannedBundle* bundle(const proto::PluginList& l, std::string_view name) {
  for (const auto& b : l.bundles)
    if (fs::path(b.path).filename() == name) return &b;
  return nullptr;
}

class EngineScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    const fs::path vst3 = engine_.home() / ".vst3";
    fs::create_directories(vst3);
    for (const char* b : {"d_info.vst3", "d_states.vst3", "cv_ab.vst3", "broken_entry_false.vst3"})
      fs::copy(fs::path(CV_VST3_DIR) / b, vst3 / b, fs::copy_options::recursive);
  }
  void start() { ASSERT_TRUE(engine_.spawn(CV_EXE, {"CV_RT=off"})); }
  // The "scanned=N" of the log's last "plugins listed" line.
  std::string last_listed() const {
    const std::string log = engine_.log();
    const auto at = log.rfind("plugins listed");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  }

  engine::test::EngineProcess engine_{"engine-scan"};
};

TEST_F(EngineScan, ListsRescansAndAsksOnlyTheFailedBundleAfterARestart) {
  start();
  Mirror m;
  ASSERT_TRUE(m.greeted) << engine_.log();
  ASSERT_TRUE(m.until([](const auto& s) { return !s.plugin_list.scanning; })) << engine_.log();
  const proto::PluginList& list = m.state.plugin_list;
  ASSERT_EQ(list.bundles.size(), 4u) << engine_.log();
  for (const char* ok : {"d_info.vst3", "d_states.vst3", "cv_ab.vst3"}) {
    const auto* b = bundle(list, ok);
    ASSERT_NE(b, nullptr) << ok;
    const auto* plugins = std::get_if<proto::scan_result::Ok>(&b->result);
    ASSERT_NE(plugins, nullptr) << ok;
    EXPECT_FALSE(plugins->plugins.empty()) << ok;
  }
  // Every class has its name; the picker's categories come with them.
  std::string classes;
  bool categorised = false;
  for (const auto& b : list.bundles)
    if (const auto* ok = std::get_if<proto::scan_result::Ok>(&b.result))
      for (const auto& p : ok->plugins) {
        EXPECT_FALSE(p.name.empty()) << b.path;
        categorised = categorised || !p.category.empty();
        classes += " " + p.name + "/" + p.category;
      }
  EXPECT_TRUE(categorised) << classes;
  EXPECT_TRUE(std::holds_alternative<proto::scan_result::Err>(
      bundle(list, "broken_entry_false.vst3")->result));
  EXPECT_FALSE(list.with_categories().empty());

  // Two quick Rescans: one scan, told as one scanning list and one final list.
  m.lists.clear();
  m.command(proto::cmd::Rescan{});
  m.command(proto::cmd::Rescan{});
  ASSERT_TRUE(m.until([&](const auto& s) { return !m.lists.empty() && !s.plugin_list.scanning; }))
      << engine_.log();
  ASSERT_FALSE(m.lists.empty());
  EXPECT_TRUE(m.lists.front().scanning);
  EXPECT_EQ(std::count_if(m.lists.begin(), m.lists.end(), [](const auto& l) { return l.scanning; }),
            1);
  EXPECT_EQ(m.state.plugin_list.bundles.size(), 4u);
  // Once it ended, a Rescan starts another.
  m.lists.clear();
  m.command(proto::cmd::Rescan{});
  ASSERT_TRUE(m.until([&](const auto& s) {
    return m.lists.size() >= 2 && !s.plugin_list.scanning;
  })) << engine_.log();
  EXPECT_TRUE(m.lists.front().scanning);
  EXPECT_TRUE(engine_.stop());

  // A restart asks only the bundle whose scan failed; the others come from the list file.
  const std::size_t listed = engine_.logged("plugins listed");
  start();
  Mirror again;
  ASSERT_TRUE(again.until([](const auto& s) { return !s.plugin_list.scanning; }));
  EXPECT_EQ(again.state.plugin_list.bundles.size(), 4u);
  // The log is written behind the engine's back: its line may come after the list.
  ASSERT_TRUE(engine::test::wait_for([&] { return engine_.logged("plugins listed") > listed; }))
      << engine_.log();
  EXPECT_NE(last_listed().find("scanned=1 "), std::string::npos) << last_listed();
  EXPECT_TRUE(engine_.stop());
}

// A bundle built only for aarch64 beside a native one: with the aarch64 plug-ins on, the real
// engine asks it through its aarch64 host under qemu-aarch64 (the host beside the executable);
// without the emulator on the PATH the reason is shown, the bundle is marked and the native
// one is listed as before.
class EngineForeignScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    const fs::path vst3 = engine_.home() / ".vst3";
    fs::create_directories(vst3);
    fs::copy(fs::path(CV_VST3_DIR) / "cv_ab.vst3", vst3 / "cv_ab.vst3",
             fs::copy_options::recursive);
    const fs::path to = vst3 / "arm_gain.vst3";
    fs::copy(fs::path(CV_VST3_AARCH64_DIR) / "cv_gain.vst3", to, fs::copy_options::recursive);
    fs::rename(to / "Contents/aarch64-linux/cv_gain.so", to / "Contents/aarch64-linux/arm_gain.so");
  }
  // Starts the engine, turns the aarch64 plug-ins on and answers the list once the aarch64
  // bundle's entry is no longer the one of the plug-ins off (none if it never changed).
  std::optional<proto::PluginList> scanned(std::vector<std::string> env) {
    env.push_back("CV_RT=off");
    EXPECT_TRUE(engine_.spawn(CV_EXE, std::move(env)));
    Mirror m;
    EXPECT_TRUE(m.greeted) << engine_.log();
    m.command(proto::cmd::SetIntelPlugins{true});
    const proto::ScanResult off = proto::scan_result::Err{
        "aarch64 only: turn on aarch64 Plugins (Settings › General › Engine)"};
    const bool done = m.until([&](const auto& s) {
      const auto* b = bundle(s.plugin_list, "arm_gain.vst3");
      return s.intel_plugins && !s.plugin_list.scanning && b && b->result != off;
    });
    why = m.state.intel_host_why;
    EXPECT_TRUE(engine_.stop());
    if (!done) return std::nullopt;
    return m.state.plugin_list;
  }

  std::optional<std::string> why;
  engine::test::EngineProcess engine_{"engine-foreign-scan"};
};

TEST_F(EngineForeignScan, AsksTheAarch64OnlyBundleThroughTheForeignHost) {
  const auto list = scanned({});
  ASSERT_TRUE(list) << engine_.log();
  EXPECT_EQ(why, std::nullopt);
  const auto* arm = bundle(*list, "arm_gain.vst3");
  ASSERT_NE(arm, nullptr);
  EXPECT_TRUE(arm->intel);
  const auto* ok = std::get_if<proto::scan_result::Ok>(&arm->result);
  ASSERT_NE(ok, nullptr) << std::get<proto::scan_result::Err>(arm->result).text;
  ASSERT_EQ(ok->plugins.size(), 1u);
  EXPECT_EQ(ok->plugins[0].name, "CV Gain");
  const auto* native = bundle(*list, "cv_ab.vst3");
  ASSERT_NE(native, nullptr);
  EXPECT_FALSE(native->intel);
  EXPECT_TRUE(std::holds_alternative<proto::scan_result::Ok>(native->result));
}

TEST_F(EngineForeignScan, WithoutTheEmulatorTellsWhyAndListsTheNativeBundle) {
  const auto list = scanned({"PATH=/nonexistent"});
  ASSERT_TRUE(list) << engine_.log();
  EXPECT_EQ(why, std::optional<std::string>(
                     "they need qemu-aarch64: install the Debian package qemu-user (`sudo apt-get "
                     "install qemu-user`), then restart the engine"));
  const auto* arm = bundle(*list, "arm_gain.vst3");
  ASSERT_NE(arm, nullptr);
  EXPECT_TRUE(arm->intel);
  EXPECT_EQ(arm->result,
            proto::ScanResult(proto::scan_result::Err{
                "aarch64 only: can't run on this computer (Settings › General › Engine)"}));
  const auto* native = bundle(*list, "cv_ab.vst3");
  ASSERT_NE(native, nullptr);
  EXPECT_TRUE(std::holds_alternative<proto::scan_result::Ok>(native->result));
}

}  // namespace
