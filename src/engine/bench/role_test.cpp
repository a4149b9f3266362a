/*
 * Runs the role against a virtual output device, with this test program itself as the children's
 * executable. The main at the end sends a process started with the child flags to the child path,
 * while the parent runs the tests. The cases check the result text, the log of a whole run and the
 * error paths. After the runs they also look in /dev/shm to see that no segment of this process
 * remains.
 */
#include "src/engine/bench/role.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine::bench {
namespace {

// The children this program starts are this program: its main takes the child path.
std::string self() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The closing "-" matters: without it pid 12 would also match the segments of pid 123.
std::vector<std::string> own_segments() {
  std::vector<std::string> out;
  const std::string prefix = "cv-bench-" + std::to_string(::getpid()) + "-";
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename());
  return out;
}

// The host is registered once for the suite and then found under the id "virtual:bench", the
// host's name followed by the device's uid.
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
  // rfind from position 0 tests for a prefix. The 1.33 ms is 64 frames at the virtual device's
  // 48000 Hz.
  EXPECT_EQ(line->rfind("block 64 (actual 64, 1.33 ms) plain \u00d72: wake ", 0), 0u) << *line;
  EXPECT_NE(line->find(", rt -, wg -"), std::string::npos) << *line;
  EXPECT_TRUE(own_segments().empty());

  const auto broadcast = bench_case("virtual:bench", Case{"rtwg", 32, 2, true}, 1, self());
  ASSERT_TRUE(broadcast) << broadcast.error();
  EXPECT_NE(broadcast->find("rtwg \u00d72 broadcast: wake "), std::string::npos) << *broadcast;
  // This text comes from a `wg` of -1, which the children report on the virtual device.
  EXPECT_NE(broadcast->find("wg no workgroup"), std::string::npos) << *broadcast;
  EXPECT_TRUE(own_segments().empty());
}

// Every run of the role sweeps every dead process's segments from the machine's /dev/shm: a
// run of this test in another build folder would take this one's stale segment, and its line.
// Each such run holds a lock on the folder itself while it lasts.
struct SweepTurn {
  // A flock belongs to the open file description, so a child that inherited this descriptor could
  // keep the lock after the test ended. O_CLOEXEC closes it in the spawned programs.
  const int fd = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Blocks until another holder lets go, so the test may wait here for the length of another run.
  const bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  ~SweepTurn() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole role as a developer runs it: the warning, a line per case in table order, the
// summary repeating them, and nothing left in /dev/shm, a dead run's segment included.
TEST_F(Role, EveryCaseThenTheSummaryOnAVirtualDevice) {
  // Declared first and so destroyed last: the lock covers the stale file's whole life and the log
  // checks.
  const SweepTurn turn;
  ASSERT_TRUE(turn.held) << "no lock on /dev/shm: " << std::strerror(errno);
  // The pid part is above what the kernel hands out, so the sweep takes the owner for dead. This
  // process's pid serves as the segment number and keeps the name apart from other runs.
  const std::string stale = "cv-bench-2147483600-" + std::to_string(::getpid());
  std::ofstream("/dev/shm/" + stale) << "x";
  test::LogCapture log;
  const std::vector<std::string> args{self(),          "--bench-ipc", "--device",
                                      "virtual:bench", "--seconds",   "1"};
  // Takes at least 20 s, one second of measuring for each case.
  EXPECT_EQ(run(args), 0);
  EXPECT_TRUE(own_segments().empty());
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + stale));
  EXPECT_TRUE(log.logged_exactly("removed a stale bench segment " + stale));

  std::vector<std::string> m = log.messages();
  // Other dead processes may have left segments too, so the number of these lines is not fixed.
  // They go before the indexes below are used.
  std::erase_if(m, [](const std::string& l) { return l.starts_with("removed a stale"); });
  // 1 warning, 20 case lines, 1 summary heading and 20 repeats make 42. A failed case would log an
  // error in its place but have no repeat, which leaves 41.
  ASSERT_EQ(m.size(), 42u) << (m.empty() ? "" : m.back());
  EXPECT_EQ(m[0], "the bench sets the device's buffer size: never run it during a show");
  EXPECT_EQ(m[21],
            "summary (µs: p50/p99/max; wake = engine wake → child awake, done = → "
            "child finished):");
  // Either "-" for no samples or three figures with one decimal; the values depend on the machine
  // and are not checked.
  const std::string figures = R"((-|\d+\.\d/\d+\.\d/\d+\.\d))";
  for (std::size_t i = 0; i < 20; ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(i + 1);
    const std::string mode = c.mode;
    // Whether real-time priority is granted depends on the machine, so both answers pass.
    const std::string rt = mode == "plain" ? "-" : "(ok|refused)";
    const std::string wg = mode == "rtwg" ? "no workgroup" : "-";
    // The period's point is escaped so that it matches only a point: 32 frames give 0.67 ms and
    // the pattern "0\.67".
    const std::regex line(fmt::format(
        "block {0} \\(actual {0}, {1} ms\\) {2} ×{3}{4}: wake {5}, done {5}, late "
        "\\d+/\\d+, engine wake loop {5}, callback period max dev \\d+\\.\\d, rt {6}, wg {7}",
        c.block,
        std::regex_replace(fmt::format("{:.2f}", c.block * 1000.0 / 48000), std::regex("\\."),
                           "\\."),
        mode, c.children, c.broadcast ? " broadcast" : "", figures, rt, wg));
    EXPECT_TRUE(std::regex_match(m[1 + i], line)) << m[1 + i];
    EXPECT_EQ(m[22 + i], m[1 + i]);
  }
}

TEST_F(Role, FailuresLeaveNothingBehind) {
  // The segments are made before the device is looked up, so the check after this one shows that
  // an early return removes them.
  EXPECT_EQ(bench_case("nonsense", Case{"plain", 64, 1, false}, 1, self()).error(),
            "bad device id nonsense");
  EXPECT_TRUE(own_segments().empty());
  // A child that dies during its set-up never reports ready.
  ::setenv("CV_BENCH_TEST_CHILD_DIES", "1", 1);
  // The children inherit the variable and leave main at once with status 1. The parent then waits
  // out its full 3 s before it gives up.
  const auto dead = bench_case("virtual:bench", Case{"plain", 64, 2, false}, 1, self());
  ::unsetenv("CV_BENCH_TEST_CHILD_DIES");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error(), "children not ready after 3 s");
  EXPECT_TRUE(own_segments().empty());
}

TEST(Child, ArgumentsAndSegment) {
  // The two calls tell the statuses apart: 2 for the first argument list, 1 for a list that names
  // a segment nobody has made.
  EXPECT_EQ(child(std::vector<std::string>{"x", "--bench-ipc", "--child", "--shm", "/cv-x"}), 2);
  EXPECT_EQ(
      child(std::vector<std::string>{"x", "--bench-ipc", "--child", "--shm",
                                     "/cv-bench-2147483600-0", "--uid", "u", "--mode", "plain"}),
      1);
}

}  // namespace
}  // namespace engine::bench

// The child path has to be taken before the tests start; otherwise each spawned child would run
// the suite and spawn children of its own.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const bool is_child = std::find(args.begin(), args.end(), "--child") != args.end() &&
                        std::find(args.begin(), args.end(), "--bench-ipc") != args.end();
  if (is_child) {
    // Looked at only in a child, so the parent that sets the variable goes on as usual.
    if (::getenv("CV_BENCH_TEST_CHILD_DIES")) return 1;
    return engine::bench::child(args);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
