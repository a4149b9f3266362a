// The real engine with an Auto link whose peer sits behind a seeded lossy proxy: repeats and
// Resends fill the losses, a stall makes the Auto leeway grow and the owner keeps it; the engine
// then dies like a crash while peers hold its links, and started again with --respawn it
// resumes the grown leeway under the same identity: the peers claim again, the Report shows the
// leeway and the echo through the strips is bit-exact. The engine runs under the real
// supervisor, which starts it again with --respawn.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <set>

#include "src/engine/tess/kept.hpp"
#include "src/engine/tess/testing/link.hpp"

namespace {

using namespace engine::tess::test;

// The frames the link-leeway file keeps for link `id`; 0 when none.
long long kept_leeway(const fs::path& file, std::uint32_t id) {
  const auto list = engine::tess::decode_kept(slurp(file));
  if (list)
    for (const auto& [config, rate, frames] : *list)
      if (config.id == id) return frames;
  return 0;
}

// The most times `text` occurs in one autosave file.
std::size_t autosave_count(const fs::path& config, std::string_view text) {
  std::size_t best = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(config, ec)) {
    const std::string n = e.path().filename().string();
    if (!n.starts_with("autosave") || n.ends_with(".tmp")) continue;
    const std::string body = slurp(e.path());
    std::size_t count = 0;
    for (auto at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) ++count;
    best = std::max(best, count);
  }
  return best;
}

// The identities in every Beacon line a peer printed.
std::set<std::string> identities(const std::string& out) {
  std::set<std::string> ids;
  const std::regex id(" identity=([0-9a-f]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), id); it != std::sregex_iterator();
       ++it)
    ids.insert((*it)[1]);
  return ids;
}

// Link 5 ("Cues", 100 ms) goes through two strips and back; link 6 ("Auto", an Auto leeway)
// feeds a strip and has its peer behind the proxy. An Auto link can't go back out through the
// mixer (its ceiling is over the largest budget), so the echo is checked on link 5.
TEST(LinkOverALossyPath, AnAutoLinkGrowsSurvivesAnEngineCrashAndTheEchoReturnsBitExact) {
  Reaper reaper;
  TwoNets nets;
  if (!nets.ok()) GTEST_SKIP() << "needs root and veth";
  ASSERT_TRUE(nets.enter_a());
  engine::test::EngineProcess engine("tess-lossy");
  const std::string started =
      start_mixer(engine, CV_EXE, R"("leeway":4800,"auto":false)", {{6, "Auto"}}, 2, true);
  ASSERT_EQ(started, "") << engine.log();
  ASSERT_NE(strip_from("link:6", 0), "") << engine.log();
  const fs::path config = engine.home() / ".local/share/io.corvalune.corvalune";
  const fs::path kept = config / "link-leeway.txt";

  // Upstream: 4 % lost, 4 % duplicated, 8 % held back behind later ones, up to 3 ms of jitter,
  // and once, 4 s into the peer's audio, everything held for 150 ms (the peer's lead at the
  // first leeway is 100 ms and a Tick). Back to the peer (Granted, Ticks, Resends, Reports):
  // 2 %, 2 %, 4 % and 1 ms.
  InB proxy(nets, engine.home() / "proxy.out",
            {TESS_PROXY, "--listen",         "27415", "--link",     "Auto", "--port",
             "27500",    "--loss",           "4",     "--seed",     "11",   "--jitter-ms",
             "3",        "--stall-at-ms",    "4000",  "--stall-ms", "150",  "--back-loss",
             "2",        "--back-jitter-ms", "1",     "--seconds",  "120"});
  ASSERT_TRUE(proxy.says("end 198.18.78.1:")) << proxy.out();
  InB lossy(
      nets, engine.home() / "lossy.out",
      {TESS_PEER, "--listen", "27415", "--link", "Auto", "--via", "127.0.0.1:27500", "--repeat",
       "1", "--claim", "0x6666", "--frames", "0", "--sessions", "2", "--seconds", "110"});
  InB echo(nets, engine.home() / "echo.out",
           {TESS_PEER, "--listen", "27415", "--link", "Cues", "--mixer", "26", "--frames", "48000",
            "--sessions", "2", "--seconds", "110"});
  ASSERT_TRUE(lossy.says("granted")) << lossy.out();
  ASSERT_TRUE(echo.says("steady session=1", 30s)) << echo.out() << engine.log();
  EXPECT_EQ(last_value(echo.out(), "steady", "wrong"), 0) << echo.out();

  // The stall starves the engine: the Auto window grows the leeway and the owner keeps it.
  ASSERT_TRUE(wait_for([&] { return kept_leeway(kept, 6) > 4800; }, 40s))
      << slurp(kept) << lossy.out() << proxy.out() << engine.log();
  const long long grown = kept_leeway(kept, 6);
  EXPECT_TRUE(wait_for([&] {
    return engine.log().find("Tessarine Auto leeway grew device=Auto") != std::string::npos;
  })) << engine.log();
  // Frames only a repeat brought, and Resends the peer answered.
  EXPECT_TRUE(wait_for([&] {
    const auto s = engine::test::snapshot();
    return s && s->link_status.size() == 2 && s->link_status[1].id == 6 &&
           s->link_status[1].saved > 0;
  })) << engine.log();
  EXPECT_TRUE(wait_for(
      [&] { return last_value(engine.log(), "Tessarine 10 s device=Auto", "nacks") > 0; }, 25s))
      << engine.log();

  // Killed like a crash while both peers hold their links; the supervisor starts it again.
  // The respawn restores what the autosave holds: first wait for all five of link 5's uses
  // (the follower, two strip inputs, two strip sends) and link 6's two.
  ASSERT_TRUE(wait_for([&] {
    return autosave_count(config, "link:5") >= 5 && autosave_count(config, "link:6") >= 2;
  })) << autosave_count(config, "link:5")
      << engine.log();
  const pid_t first = engine_child(engine.pid());
  ASSERT_GT(first, 0) << engine.log();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_for([&] {
    return engine.log().find("engine exited (signal: 9 (SIGKILL)), respawning in 1s") !=
           std::string::npos;
  })) << engine.log();
  ASSERT_TRUE(wait_for([&] {
    const pid_t again = engine_child(engine.pid());
    return again > 0 && again != first;
  })) << engine.log();
  ASSERT_TRUE(wait_for([&] {
    return engine.log().find("Tessarine Auto leeway resumed after a crash device=Auto frames=" +
                             std::to_string(grown)) != std::string::npos;
  })) << grown
      << engine.log();

  EXPECT_TRUE(lossy.finish(60s)) << lossy.out() << engine.log();
  EXPECT_TRUE(echo.finish(60s)) << echo.out() << engine.log();
  proxy.signal(SIGTERM);
  const std::string auto_out = lossy.out(), echo_out = echo.out(), path = proxy.out();
  std::printf("%s%s%s", auto_out.c_str(), echo_out.c_str(), path.c_str());
  for (const std::string* out : {&auto_out, &echo_out}) {
    // Reclaimed after the crash, under the same identity the end beaconed before it (from a
    // new port).
    std::smatch ended;
    ASSERT_TRUE(std::regex_search(*out, ended, std::regex("\n(lost|moved) session=1 "))) << *out;
    EXPECT_TRUE(std::regex_search(out->begin() + ended.position(0), out->end(),
                                  std::regex("\ngranted [^\n]* session=2\n")))
        << *out;
    EXPECT_EQ(identities(*out).size(), 1u) << *out;
    EXPECT_NE(out->find("beacon", out->find("beacon") + 1), std::string::npos) << *out;
    EXPECT_EQ(last_value(*out, "echo exact", "session"), 2) << *out;
    EXPECT_EQ(last_value(*out, "echo exact", "malformed"), 0) << *out;
  }
  EXPECT_EQ(last_value(auto_out, "report", "leeway"), grown) << auto_out;
  EXPECT_GT(last_value(auto_out, "lossy", "resends"), 0) << auto_out;
  EXPECT_GE(last_value(echo_out, "echo exact", "exact"), 48000) << echo_out;
  EXPECT_EQ(last_value(echo_out, "echo exact", "wrong"), 0) << echo_out;
  for (const char* k : {"dropped", "duplicated", "reordered", "stalled", "back_dropped",
                        "back_duplicated", "back_reordered"})
    EXPECT_GT(last_value(path, "proxy passed", k), 0) << k << path;
  EXPECT_TRUE(engine.stop()) << engine.log();
  EXPECT_EQ(sanitizer_reports(engine.log()), std::vector<std::string>{});
  nets.leave();
}

}  // namespace
