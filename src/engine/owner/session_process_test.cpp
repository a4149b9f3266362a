// Sessions through the real engine, inside a private network namespace with a temporary
// HOME: a console saved by a client opens in another engine as it was, two watching clients
// see the switch, unsafe client names touch nothing on disk, and kills at any moment of a
// save leave every file whole.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/rt/testing/slowdown.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/session/store.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::test::LineClient;

using engine::test::snapshot;
using engine::test::wait_for;

// A client that has read its Hello and snapshot and sends commands without waiting.
struct Client {
  LineClient c{27420, {.retry = 10s}};
  bool ready = c.line().has_value() && c.line().has_value();
  bool send(std::string_view line) { return c.send(std::string(line) + "\n"); }
  // Lines until one contains `text`, within `wait`; every line read is kept.
  bool saw(std::string_view text, std::chrono::milliseconds wait = 10s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto l = c.line(100ms);
      if (!l) continue;
      lines.push_back(*l);
      if (l->find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

// Every path under `root` but the engine's own log and autosave, which live on their own.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto rel = fs::relative(it->path(), root).string();
    if (rel.find("engine.stderr") != std::string::npos || rel.find("autosave") != std::string::npos)
      continue;
    out.insert(rel);
  }
  return out;
}

proto::MixerState renumbered(proto::MixerState s) {
  std::uint32_t next = 0;
  s.channel_list.clear();
  for (auto& strip : s.strips) {
    strip.id = proto::StripId{next++};
    s.channel_list.push_back(strip.id);
  }
  s.next_id = next;
  return s;
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ns::testing::private_net())
      GTEST_SKIP() << "needs a private network namespace (root)";
  }
  static fs::path sessions(const engine::test::EngineProcess& e) {
    return e.home() / ".local" / "share" / "io.corvalune.corvalune" / "sessions";
  }
  static void start(engine::test::EngineProcess& e) {
    ASSERT_TRUE(e.spawn(CV_EXE, {"CV_RT=off"}));
    ASSERT_TRUE(snapshot()) << e.log();
  }
};

TEST_F(Sessions, SavedInOneEngineOpenedInAnotherWithTwoClientsWatching) {
  engine::test::EngineProcess first("sessions-a");
  start(first);
  {
    Client c;
    ASSERT_TRUE(c.ready);
    ASSERT_TRUE(c.send(R"({"AddStrip":"Mono"})"));
    ASSERT_TRUE(c.send(R"({"AddStrip":"Stereo"})"));
    ASSERT_TRUE(c.send(R"({"SetSceneFade":120})"));
    ASSERT_TRUE(c.send(R"({"SaveSessionAs":"tour/Gig"})"));
    // The client stays open until the save is seen: closing with the engine's deltas unread
    // resets the connection, and the kernel drops what the engine had not read yet.
    const fs::path file = sessions(first) / "tour" / "Gig.cvsession";
    ASSERT_TRUE(wait_for([&] {
      auto s = snapshot();
      return fs::exists(file) && s && s->session.name == "tour/Gig" && !s->session.dirty;
    })) << first.log();
  }
  const fs::path file = sessions(first) / "tour" / "Gig.cvsession";
  const proto::MixerState saved = engine::content(*snapshot());
  ASSERT_EQ(saved.strips.size(), 2u);

  // Unsafe names: nothing is created, moved or removed anywhere under HOME.
  const auto before = tree(first.home());
  {
    Client c;
    ASSERT_TRUE(c.ready);
    const std::string bads[] = {"../x",    "a/../../y",         "/abs",
                                ".hidden", "1/2/3/4/5/6/7/8/9", std::string(65, 'n')};
    for (const std::string& bad : bads) {
      const std::string q = "\"" + bad + "\"";
      ASSERT_TRUE(c.send(R"({"SaveSessionAs":)" + q + "}"));
      ASSERT_TRUE(c.send(R"({"NewFolder":)" + q + "}"));
      ASSERT_TRUE(c.send(R"({"DeleteSession":)" + q + "}"));
      ASSERT_TRUE(c.send(R"({"OpenSession":)" + q + "}"));
      ASSERT_TRUE(c.send(R"({"RenameSession":{"from":"tour/Gig","to":)" + q + "}}"));
    }
    // A harmless command behind them: once it is answered, they were all taken.
    ASSERT_TRUE(c.send(R"({"SetSceneFade":121})"));
    ASSERT_TRUE(c.saw(R"("SceneFade":121)")) << first.log();
  }
  EXPECT_EQ(tree(first.home()), before);
  EXPECT_EQ(snapshot().value_or(proto::MixerState{}).session.name, "tour/Gig");
  first.stop();

  // Another engine with the file in its own sessions folder.
  engine::test::EngineProcess second("sessions-b");
  fs::create_directories(sessions(second) / "tour");
  fs::copy_file(file, sessions(second) / "tour" / "Gig.cvsession");
  start(second);
  Client a, b;
  ASSERT_TRUE(a.ready && b.ready);
  ASSERT_TRUE(a.send(R"({"OpenSession":"tour/Gig"})"));
  // The same device setup: a seamless switch after the settle wait, seen by both.
  EXPECT_TRUE(a.saw(R"("name":"tour/Gig")")) << second.log();
  EXPECT_TRUE(b.saw(R"("name":"tour/Gig")")) << second.log();
  const auto opened = snapshot();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->session.name, "tour/Gig");
  EXPECT_FALSE(opened->session.dirty);
  // Strips the fresh console lacked come in under ids of its own.
  EXPECT_TRUE(renumbered(engine::content(*opened)) == renumbered(saved));
  // The log line may reach the file after the clients saw the switch.
  EXPECT_TRUE(wait_for([&] {
    return second.log().find("session switched seamlessly") != std::string::npos;
  })) << second.log();

  // A preview is a whole state for one client's dialog: only the asker receives it. Lines
  // reach a client in order, so b's echo after a's answer shows what b was sent before it.
  ASSERT_TRUE(a.send(R"({"PeekSession":"tour/Gig"})"));
  EXPECT_TRUE(a.saw(R"("SessionPeek":{"path":"tour/Gig")")) << second.log();
  ASSERT_TRUE(b.send(R"({"SetSceneFade":122})"));
  ASSERT_TRUE(b.saw(R"("SceneFade":122)")) << second.log();
  for (const auto& l : b.lines) EXPECT_EQ(l.find("SessionPeek"), std::string::npos) << l;
  second.stop();
}

}  // namespace

namespace {

// Kill -9 at random moments while sessions are saved and the autosave of a large console is
// written: every file on disk is always one whole version, and the next start leaves no
// temporary file behind.
TEST_F(Sessions, KilledAtAnyMomentOfASaveEveryFileStaysWhole) {
  constexpr std::size_t kStrips = 192;
  constexpr int kKills = 50;
  engine::test::EngineProcess e("sessions-kill");
  const fs::path config = e.home() / ".local" / "share" / "io.corvalune.corvalune";
  start(e);
  {
    Client c;
    ASSERT_TRUE(c.ready);
    for (std::size_t i = 0; i < kStrips; ++i) ASSERT_TRUE(c.send(R"({"AddStrip":"Mono"})"));
    // Closing with answers unread would reset the connection under the commands.
    ASSERT_TRUE(c.send(R"({"SetSceneFade":500})"));
    // 192 strips made one by one: a sanitizer build's engine takes several times as long.
    ASSERT_TRUE(c.saw(R"("SceneFade":500)", rt::testing::sanitizer_scaled(30s))) << e.log();
  }
  ASSERT_TRUE(wait_for(
      [&] { return snapshot().value_or(proto::MixerState{}).strips.size() == kStrips; },
      rt::testing::sanitizer_scaled(30s)))
      << e.log();
  // The autosave holds the whole console before the first kill (it follows about once a second):
  // a copy written between the last strip and the fade would read as a fade this test never
  // had.
  ASSERT_TRUE(wait_for(
      [&] {
        const auto saved = engine::session::read(config, "autosave");
        return saved && saved->strips.size() == kStrips && saved->scene_fade == 500;
      },
      rt::testing::sanitizer_scaled(30s)))
      << e.log();

  // A file is whole when it reads back with every strip and a fade this test wrote.
  std::set<std::uint32_t> fades = {500};
  const auto whole = [&](const fs::path& dir, std::string_view name) -> std::string {
    if (!fs::exists(dir / (std::string(name) + ".cvsession"))) return {};
    auto s = engine::session::read(dir, name);
    if (!s) return std::string(name) + ": " + s.error();
    if (s->strips.size() != kStrips) return fmt::format("{}: {} strips", name, s->strips.size());
    if (!fades.contains(s->scene_fade)) return fmt::format("{}: fade {}", name, s->scene_fade);
    return {};
  };

  std::mt19937 rng(23);
  std::uniform_int_distribution<int> after_ms(0, 1200);
  for (int kill = 0; kill < kKills; ++kill) {
    {
      Client c;
      ASSERT_TRUE(c.ready) << e.log();
      const auto fade = static_cast<std::uint32_t>(kill + 1);
      fades.insert(fade);
      ASSERT_TRUE(c.send(fmt::format(R"({{"SetSceneFade":{}}})", fade)));
      ASSERT_TRUE(c.send(R"({"SaveSessionAs":"big"})"));
      ASSERT_TRUE(c.send(R"({"SaveSessionAs":"tour/big"})"));
      std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(rng)));
      e.kill_hard();
    }
    for (const auto& [dir, name] : {std::pair{config, "autosave"}, std::pair{sessions(e), "big"},
                                    std::pair{sessions(e) / "tour", "big"}})
      ASSERT_EQ(whole(dir, name), "") << "after kill " << kill;
    start(e);
  }

  // A writer that died long ago left its temporary file: the next start removes it too.
  const fs::path stale = sessions(e) / "big.cvsession.999999999.7.tmp";
  { std::ofstream(stale) << "half a sess"; }
  e.kill_hard();
  start(e);
  const auto temps = [&] {
    std::vector<std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(config))
      if (f.path().extension() == ".tmp") out.push_back(f.path().string());
    return out;
  };
  EXPECT_TRUE(wait_for([&] { return temps().empty(); })) << temps().front();
  EXPECT_EQ(snapshot().value_or(proto::MixerState{}).strips.size(), kStrips);
  e.stop();
}

}  // namespace
