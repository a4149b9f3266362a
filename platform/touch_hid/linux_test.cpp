#include "platform/touch_hid/linux.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>

#include "fmt/format.h"
#include "platform/touch_hid/seen_testing.hpp"
#include "touch-hid/src/descriptor_testing.hpp"
#include "touch-hid/src/logs_testing.hpp"

namespace touch_hid::linux {
namespace {

using testing::Desc;
using testing::report;
using testing::Seen;

// Nodes served from socket pairs (one datagram a report, as hidraw reads), hot-plug scripted.
class FakeNodes final : public Nodes {
 public:
  struct Node {
    std::vector<std::uint8_t> descriptor;
    std::string name;
    Info info;
    int error = 0;  // what opening it fails with
  };
  explicit FakeNodes(int start_result = 0) : start_result_(start_result) {
    EXPECT_EQ(::pipe(wake_), 0);
  }
  ~FakeNodes() override {
    for (auto& [node, fd] : peers_) ::close(fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  // Test side.
  void define(const std::string& node, Node n, bool present) {
    std::lock_guard g(m_);
    defined_[node] = std::move(n);
    if (present) present_.push_back(node);
  }
  void plug(const std::string& node, bool added) {
    {
      std::lock_guard g(m_);
      changes_.push_back({added, node});
      if (!added && peers_.count(node)) {
        ::close(peers_[node]);
        peers_.erase(node);
      }
    }
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
  }
  void send(const std::string& node, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard g(m_);
    ASSERT_TRUE(peers_.count(node)) << node;
    ASSERT_EQ(::send(peers_[node], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  // Reader side.
  int start() override { return start_result_; }
  std::vector<std::string> present() override {
    std::lock_guard g(m_);
    return present_;
  }
  int watch_fd() override { return start_result_ == 0 ? wake_[0] : -1; }
  std::vector<Change> changes() override {
    char buf[64];
    [[maybe_unused]] auto n = ::read(wake_[0], buf, sizeof buf);
    std::lock_guard g(m_);
    std::vector<Change> out(changes_.begin(), changes_.end());
    changes_.clear();
    return out;
  }
  int open(const std::string& node) override {
    std::lock_guard g(m_);
    const Node& n = defined_.at(node);
    if (n.error) return -n.error;
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    peers_[node] = sv[1];
    of_fd_[sv[0]] = node;
    return sv[0];
  }
  void close(int fd) override { ::close(fd); }
  std::optional<std::vector<std::uint8_t>> descriptor(int fd) override { return node_of(fd).descriptor; }
  std::string name(int fd) override { return node_of(fd).name; }
  Info info(int fd) override { return node_of(fd).info; }
  long read(int fd, std::span<std::uint8_t> buf) override {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    return n >= 0 ? n : -errno;
  }

 private:
  const Node& node_of(int fd) {
    std::lock_guard g(m_);
    return defined_.at(of_fd_.at(fd));
  }
  int start_result_;
  int wake_[2];
  std::mutex m_;
  std::map<std::string, Node> defined_;
  std::vector<std::string> present_;
  std::deque<Change> changes_;
  std::map<std::string, int> peers_;
  std::map<int, std::string> of_fd_;
};

const FakeNodes::Node kPanel{Desc::screen(1, 2).b, "Panel", {0x1234, 0x5678}};
const FakeNodes::Node kSecond{Desc::screen(0, 1, 0).b, "Second", {1, 2}};
const FakeNodes::Node kKeyboard{{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0}, "Keys", {3, 4}};

TEST(Linux, DevicesFramesHotPlugAndOneLogForAnUnreadableNode) {
  testing::Logs logs;
  auto owned = std::make_unique<FakeNodes>();
  FakeNodes& nodes = *owned;
  nodes.define("/dev/hidraw0", kKeyboard, true);
  nodes.define("/dev/hidraw1", kPanel, true);
  nodes.define("/dev/hidraw2", {kPanel.descriptor, "Locked", {}, EACCES}, false);
  nodes.define("/dev/hidraw3", kSecond, false);
  Seen seen;
  {
    Reader reader(std::move(owned), seen.events());
    EXPECT_EQ(seen.next(), "device Panel (usage 0d:04) 1234:5678");
    nodes.send("/dev/hidraw1", report(1, 2, {{7, 10, 10}, {8, 20, 20}}, 2));
    EXPECT_EQ(seen.next(), "frame 7 8");

    nodes.plug("/dev/hidraw2", true);
    nodes.plug("/dev/hidraw2", true);
    nodes.plug("/dev/hidraw3", true);
    EXPECT_EQ(seen.next(), "device Second (usage 0d:04) 1:2");
    // Only the screen whose layout is in force is read.
    nodes.send("/dev/hidraw1", report(1, 2, {{9, 10, 10}}, 1));
    nodes.send("/dev/hidraw3", report(0, 1, {{5, 10, 10}}));
    EXPECT_EQ(seen.next(), "frame 5");

    // The first takes over again when the second goes; its stale report is not replayed.
    nodes.plug("/dev/hidraw3", false);
    EXPECT_EQ(seen.next(), "device Panel (usage 0d:04) 1234:5678");
    nodes.send("/dev/hidraw1", report(1, 2, {{7, 10, 10}}, 1));
    EXPECT_EQ(seen.next(), "frame 7");
    // Unplugged while read: the node is dropped, the reader keeps running.
    nodes.plug("/dev/hidraw1", false);
    nodes.plug("/dev/hidraw3", true);
    EXPECT_EQ(seen.next(), "device Second (usage 0d:04) 1:2");
  }
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"touch: cannot read /dev/hidraw2: Permission denied",
                                                    "touch: the HID run loop ended"}));
}

TEST(Linux, AFailedWatchIsReportedAndTheStreamGoesOn) {
  auto owned = std::make_unique<FakeNodes>(-EPERM);
  FakeNodes& nodes = *owned;
  nodes.define("/dev/hidraw1", kPanel, true);
  Seen seen;
  Reader reader(std::move(owned), seen.events());
  EXPECT_EQ(seen.next(), fmt::format("error {}", -EPERM));
  EXPECT_EQ(seen.next(), "device Panel (usage 0d:04) 1234:5678");
  nodes.send("/dev/hidraw1", report(1, 2, {{3, 10, 10}}, 1));
  EXPECT_EQ(seen.next(), "frame 3");
}

TEST(Linux, ATouchScreenIsMatchedByItsFirstTwoItems) {
  struct Case {
    std::vector<std::uint8_t> d;
    bool touch;
  } cases[] = {
      {{0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01}, true},
      {{0x06, 0x0D, 0x00, 0x09, 0x04}, true},  // a 2-byte usage page
      {{0x05, 0x0D, 0x09, 0x05}, false},       // a touch pad
      {{0x05, 0x01, 0x09, 0x04}, false},       // a joystick
      {{0x05, 0x0D}, false},
      {{}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(is_touch_screen(cases[i].d), cases[i].touch) << i;
}

}  // namespace
}  // namespace touch_hid::linux
