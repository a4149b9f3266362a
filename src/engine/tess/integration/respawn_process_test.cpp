// The real engine with a link follower, in a network namespace of the test's own with a
// temporary HOME: the link end opens on the engine's clock device and keeps its Auto leeway;
// killed like a crash and started again with --respawn, the engine resumes that leeway.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "src/engine/tess/testing/link.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "platform/ns/ns_testing.hpp"

namespace {

using namespace engine::tess::test;

TEST(LinkRespawn, AnAutoLeewayKeptBeforeACrashIsResumed) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  engine::test::EngineProcess engine("tess-respawn");
  const std::vector<std::string> env = {"CV_VIRTUAL_AUDIO=" + desk_setup(engine.home()).string(),
                                        "CV_RT=off"};
  ASSERT_TRUE(engine.spawn(CV_EXE, env));
  ASSERT_TRUE(wait_for([&] {
    return send(R"({"SelectDevice":{"id":"bench:desk","name":"Desk"}})");
  })) << engine.log();
  ASSERT_TRUE(send(R"({"SetLinks":[{"id":5,"name":"Cues","ins":2,"outs":2,"leeway":48,)"
                   R"("auto":true,"period":32,"network":""}]})"));
  ASSERT_TRUE(
      send(R"({"SetSecondaries":[{"device":{"id":"link:5","name":"Cues"},"clock":"Locked"}]})"));
  ASSERT_TRUE(wait_for([&] {
    return engine.log().find("Tessarine open device=Cues fm=48000 ins=2") != std::string::npos;
  })) << engine.log();
  const fs::path kept = engine.home() / ".local/share/io.corvalune.corvalune" / "link-leeway.txt";
  ASSERT_TRUE(wait_for([&] { return slurp(kept).find("4800") != std::string::npos; }))
      << slurp(kept);

  // The links and followers reach the autosave before the crash, so the respawn opens them.
  const fs::path config = engine.home() / ".local/share/io.corvalune.corvalune";
  ASSERT_TRUE(wait_for([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config, ec))
      if (const std::string n = e.path().filename().string();
          n.starts_with("autosave") && !n.ends_with(".tmp") &&
          slurp(e.path()).find("link:5") != std::string::npos)
        return true;
    return false;
  })) << engine.log();
  engine.kill_hard();
  ASSERT_TRUE(engine.spawn(CV_EXE, env, {"--respawn"}));
  ASSERT_TRUE(wait_for([&] {
    return engine.log().find(
               "Tessarine Auto leeway resumed after a crash device=Cues frames=4800") !=
           std::string::npos;
  })) << engine.log();
  EXPECT_TRUE(engine.stop()) << engine.log();
}

}  // namespace
