#include "src/engine/bench/role.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/audio/virtual_host.hpp"

namespace engine::bench {
namespace {

// The children this program starts are this program: its main takes the child path.
std::string self() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::vector<std::string> own_segments() {
  std::vector<std::string> out;
  const std::string prefix = "cv-bench-" + std::to_string(::getpid()) + "-";
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename());
  return out;
}

struct Role : ::testing::Test {
  static void SetUpTestSuite() {
    auto host = std::make_shared<audio_io::VirtualHost>("virtual");
    audio_io::VirtualDeviceDesc d;
    d.uid = "bench";
    d.outputs = 2;
    ASSERT_TRUE(host->add(d));
    audio_io::register_host(host);
  }
  static void TearDownTestSuite() { audio_io::unregister_host("virtual"); }
};

TEST_F(Role, OneCaseOnAVirtualDevice) {
  const auto line = bench_case("virtual:bench", Case{"plain", 64, 2, false}, 1, self());
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->rfind("block 64 (actual 64, 1.33 ms) plain \u00d72: wake ", 0), 0u) << *line;
  EXPECT_NE(line->find(", rt -, wg -"), std::string::npos) << *line;
  EXPECT_TRUE(own_segments().empty());

  const auto broadcast = bench_case("virtual:bench", Case{"rtwg", 32, 2, true}, 1, self());
  ASSERT_TRUE(broadcast) << broadcast.error();
  EXPECT_NE(broadcast->find("rtwg \u00d72 broadcast: wake "), std::string::npos) << *broadcast;
  EXPECT_NE(broadcast->find("wg no workgroup"), std::string::npos) << *broadcast;
  EXPECT_TRUE(own_segments().empty());
}

TEST_F(Role, FailuresLeaveNothingBehind) {
  EXPECT_EQ(bench_case("nonsense", Case{"plain", 64, 1, false}, 1, self()).error(),
            "bad device id nonsense");
  EXPECT_TRUE(own_segments().empty());
  // A child that dies during its set-up never reports ready.
  ::setenv("CV_BENCH_TEST_CHILD_DIES", "1", 1);
  const auto dead = bench_case("virtual:bench", Case{"plain", 64, 2, false}, 1, self());
  ::unsetenv("CV_BENCH_TEST_CHILD_DIES");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error(), "children not ready after 3 s");
  EXPECT_TRUE(own_segments().empty());
}

TEST(Child, ArgumentsAndSegment) {
  EXPECT_EQ(child(std::vector<std::string>{"x", "--bench-ipc", "--child", "--shm", "/cv-x"}), 2);
  EXPECT_EQ(
      child(std::vector<std::string>{"x", "--bench-ipc", "--child", "--shm",
                                     "/cv-bench-2147483600-0", "--uid", "u", "--mode", "plain"}),
      1);
}

}  // namespace
}  // namespace engine::bench

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const bool is_child = std::find(args.begin(), args.end(), "--child") != args.end() &&
                        std::find(args.begin(), args.end(), "--bench-ipc") != args.end();
  if (is_child) {
    if (::getenv("CV_BENCH_TEST_CHILD_DIES")) return 1;
    return engine::bench::child(args);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
