/*
 * Plays the system's part for the reader: the test scripts nodes from its own thread while the
 * reader opens and reads them on another. Opening a defined node makes a socket pair, one end for
 * the reader and the other for `send`; closing the test's end looks to the reader like a device
 * that has gone. Hot-plug is a queue of changes plus a pipe whose bytes wake the reader's poll,
 * and one mutex guards what both threads touch.
 */
#pragma once
// The touch backend's node layer served from socket pairs for tests (one datagram a report, as
// hidraw reads), hot-plug scripted.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "platform/touch_hid/linux.hpp"

namespace touch_hid::testing {

class FakeNodes final : public linux::Nodes {
 public:
  struct Node {
    std::vector<std::uint8_t> descriptor;
    std::string name;
    linux::Info info;
    // A positive errno value; `open` returns it negated.
    int error = 0;  // what opening it fails with
  };
  explicit FakeNodes(int start_result = 0) : start_result_(start_result) {
    if (::pipe(wake_) != 0) std::abort();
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
    // A node defined but not present is found only once `plug` announces it.
    if (present) present_.push_back(node);
  }
  void plug(const std::string& node, bool added) {
    {
      std::lock_guard g(m_);
      changes_.push_back({added, node});
      if (!added && peers_.count(node)) {
        ::close(peers_[node]);
        // From here on `send` to this node returns false until it is opened again.
        peers_.erase(node);
      }
    }
    // Written after the change is queued, so a reader woken by the byte finds the change.
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
  }
  // False when the node is not open or the report did not go whole.
  [[nodiscard]] bool send(const std::string& node, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard g(m_);
    return peers_.count(node) &&
           ::send(peers_[node], bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  // The node was opened by the reader.
  bool open_now(const std::string& node) {
    std::lock_guard g(m_);
    return peers_.count(node) > 0;
  }

  // Reader side.
  int start() override { return start_result_; }
  std::vector<std::string> present() override {
    std::lock_guard g(m_);
    return present_;
  }
  // With a failed start there is no watch, and the reader never hears of later plugs.
  int watch_fd() override { return start_result_ == 0 ? wake_[0] : -1; }
  std::vector<linux::Change> changes() override {
    char buf[64];
    // Takes up to 64 wake-ups at once, and before the queue: a change queued after this read
    // leaves its byte for the next poll. The pipe blocks when empty, so call this only once it is
    // readable.
    [[maybe_unused]] auto n = ::read(wake_[0], buf, sizeof buf);
    std::lock_guard g(m_);
    std::vector<linux::Change> out(changes_.begin(), changes_.end());
    changes_.clear();
    return out;
  }
  int open(const std::string& node) override {
    std::lock_guard g(m_);
    const Node& n = defined_.at(node);
    if (n.error) return -n.error;
    int sv[2];
    // SOCK_SEQPACKET keeps each report whole and makes read return 0 once the peer is closed.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return -errno;
    peers_[node] = sv[1];
    // Entries outlive the descriptor; when its number is used again, this assignment replaces the
    // old node.
    of_fd_[sv[0]] = node;
    return sv[0];
  }
  void close(int fd) override { ::close(fd); }
  std::optional<std::vector<std::uint8_t>> descriptor(int fd) override { return node_of(fd).descriptor; }
  std::string name(int fd) override { return node_of(fd).name; }
  linux::Info info(int fd) override { return node_of(fd).info; }
  long read(int fd, std::span<std::uint8_t> buf) override {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    return n >= 0 ? n : -errno;
  }

 private:
  // The reference outlives the lock. A std::map does not move its elements when others are added,
  // so it holds as long as the same node is not defined again meanwhile.
  const Node& node_of(int fd) {
    std::lock_guard g(m_);
    return defined_.at(of_fd_.at(fd));
  }
  int start_result_;
  int wake_[2];
  std::mutex m_;
  std::map<std::string, Node> defined_;
  std::vector<std::string> present_;
  std::deque<linux::Change> changes_;
  std::map<std::string, int> peers_;
  std::map<int, std::string> of_fd_;
};

}  // namespace touch_hid::testing
