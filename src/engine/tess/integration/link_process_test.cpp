// The real engine with a link follower in one network namespace and tess-peer in another,
// joined by a veth pair: the peer finds the link by its Beacon, claims it and sends counter
// audio, which comes back through two strips of the console: gapless and bit-exact at the
// path's constant latency.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 512> b;
    while (std::fgets(b.data(), b.size(), p)) out += b.data();
    ::pclose(p);
  }
  return out;
}

// Two namespaces joined by a veth pair in 198.18.78.0/24; removed again whatever happens.
class TwoNets {
 public:
  TwoNets() {
    const std::string id = std::to_string(::getpid());
    a_ = "cvlA-" + id;
    b_ = "cvlB-" + id;
    const std::string va = "cva" + id, vb = "cvb" + id;
    ok_ = ::geteuid() == 0 && sh("ip netns add " + a_) == 0 && sh("ip netns add " + b_) == 0 &&
          sh("ip link add " + va + " netns " + a_ + " type veth peer name " + vb + " netns " +
             b_) == 0 &&
          sh("ip -n " + a_ + " addr add 198.18.78.1/24 broadcast 198.18.78.255 dev " + va) == 0 &&
          sh("ip -n " + b_ + " addr add 198.18.78.2/24 broadcast 198.18.78.255 dev " + vb) == 0 &&
          sh("ip -n " + a_ + " link set " + va + " up") == 0 &&
          sh("ip -n " + b_ + " link set " + vb + " up") == 0 &&
          sh("ip -n " + a_ + " link set lo up") == 0 && sh("ip -n " + b_ + " link set lo up") == 0;
  }
  ~TwoNets() {
    leave();
    sh("ip netns del " + a_);
    sh("ip netns del " + b_);
  }
  bool ok() const { return ok_; }
  // Moves the calling thread (and what it starts afterwards) into namespace A.
  bool enter_a() {
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(("/run/netns/" + a_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }
  void leave() {
    if (home_ >= 0) {
      (void)::setns(home_, CLONE_NEWNET);
      ::close(home_);
      home_ = -1;
    }
  }
  std::string in_b(const std::string& cmd) const { return "ip netns exec " + b_ + " " + cmd; }

 private:
  std::string a_, b_;
  bool ok_ = false;
  int home_ = -1;
};

bool send(std::string_view line) { return engine::test::send_line(line); }

using engine::test::snapshot;

template <class Ok>
bool wait_for(Ok ok, std::chrono::milliseconds within = 15s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ok();
}

TEST(LinkThroughTheMixer, CounterAudioReturnsGaplessAndBitExactThroughTwoStrips) {
  TwoNets nets;
  if (!nets.ok()) GTEST_SKIP() << "needs root and veth";
  ASSERT_TRUE(nets.enter_a());
  engine::test::EngineProcess engine("tess-mixer");
  const fs::path setup = engine.home() / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", "
                          "inputs: 2, outputs: 2, frames: 256, "
                          "source: Sine(hz: 1000, amplitude: 0.25), "
                          "sink: Wav(path: \""
                       << (engine.home() / "out.wav").string() << "\"))])";
  ASSERT_TRUE(engine.spawn(CV_EXE, {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"}));
  ASSERT_TRUE(wait_for([&] {
    return send(R"({"SelectDevice":{"id":"bench:desk","name":"Desk"}})");
  })) << engine.log();
  ASSERT_TRUE(send(R"({"SetLinks":[{"id":5,"name":"Cues","ins":2,"outs":2,"leeway":4800,)"
                   R"("auto":false,"period":256,"network":""}]})"));
  ASSERT_TRUE(
      send(R"({"SetSecondaries":[{"device":{"id":"link:5","name":"Cues"},"clock":"Locked"}]})"));
  ASSERT_TRUE(wait_for([&] {
    return engine.log().find("Tessarine open device=Cues") != std::string::npos;
  })) << engine.log();
  // The link's leeway (100 ms) needs a larger budget than the default.
  ASSERT_TRUE(send(R"({"SetBudget":200.0})"));
  // Link channel c → a mono strip → link channel c, at 0 dB.
  for (int c = 0; c < 2; ++c) {
    ASSERT_TRUE(send(R"({"AddStrip":"Mono"})"));
    const auto console = snapshot();
    ASSERT_TRUE(console && console->strips.size() == static_cast<std::size_t>(c + 1));
    const std::string id = std::to_string(console->strips.back().id.value);
    const std::string ch = std::to_string(c);
    ASSERT_TRUE(send(R"({"Connect":{"from":{"Hw":{"device":"link:5","channel":)" + ch +
                     R"(,"width":"Mono"}},"to":{"Strip":)" + id + "}}}"))
        << engine.log();
    ASSERT_TRUE(
        send(R"({"Connect":{"from":{"Strip":{"id":)" + id +
             R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":"link:5","channel":)" +
             ch + R"(,"width":"Mono"}}}})"))
        << engine.log();
    ASSERT_TRUE(
        send(R"({"SetLevels":{"strip":)" + id + R"(,"fader_db":0.0,"mute":null,"pan":null}})"));
  }

  const std::string out = run(
      nets.in_b(std::string(TESS_PEER) + " --listen 27415 --frames 48000 --seconds 20 --mixer 26"));
  std::printf("%s", out.c_str());
  EXPECT_NE(out.find("granted rate=48000 ins=2"), std::string::npos) << out;
  EXPECT_NE(out.find("mixer offset="), std::string::npos) << out;
  EXPECT_NE(out.find("echo exact=4"), std::string::npos) << out << engine.log();  // 48000 and more
  EXPECT_NE(out.find(" wrong=0 "), std::string::npos) << out;

  // A far end asks for 20 ms and renames the link "\nX": the change runs like a client's
  // command, is answered 1 and told; the name arrives cleaned.
  const std::string asked = run(nets.in_b(std::string(TESS_PEER) +
                                          " --listen 27415 --frames 4800 --seconds 10 --ask 960" +
                                          " --rename \"$(printf '\\nX')\""));
  EXPECT_NE(asked.find("code=1"), std::string::npos) << asked;
  EXPECT_TRUE(wait_for([&] {
    // Named before or after the rename, as the two arrive.
    return engine.log().find("\": leeway 100 ms → 20 ms, set from tess-peer") != std::string::npos;
  })) << asked
      << engine.log();
  EXPECT_TRUE(wait_for([&] {
    const auto s = snapshot();
    return s && s->links.size() == 1 && s->links[0].name == "X";
  })) << asked
      << engine.log();

  // A peer killed outright stops sending: its claim times out.
  (void)run(nets.in_b("timeout -s KILL 3 " + std::string(TESS_PEER) +
                      " --listen 27415 --frames 480000 --seconds 30"));
  EXPECT_TRUE(wait_for(
      [&] { return engine.log().find("Tessarine claim timed out") != std::string::npos; }, 20s))
      << engine.log();
  EXPECT_TRUE(engine.stop()) << engine.log();
  nets.leave();
}

}  // namespace
