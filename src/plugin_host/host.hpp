#pragma once
// The plug-in host role (`corvalune --plugin-host`): its start-up values, the stdin reader and
// the main thread's loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/plugin_host/member.hpp"

namespace plugin_host {

// An optional "+", then ASCII digits of a value that fits in 32 bits.
std::optional<std::uint32_t> unsigned_decimal(std::string_view text);

// `--gather`: 0, 1, absent or unreadable give 1.
std::uint32_t gather_arg(const std::optional<std::string>& text);
// `--class`: trailing "-all"s removed, then "utility" (17) or "initiated" (25).
std::optional<std::uint32_t> class_arg(const std::optional<std::string>& text);

struct LaneWg {
  bool own = true;
  std::uint32_t pct = 100;
  bool operator==(const LaneWg&) const = default;
};
// `CORVALUNE_LANE_WG`: unset or unreadable is on at 100; " off " is off; "own:N" sets N.
LaneWg lane_wg(const char* value);

// The main channel: unbounded, many senders, one receiver.
class Channel {
 public:
  void send(Main m);
  // The next message, waiting until `deadline`; none when nothing came. `closed` tells that
  // every sender is gone.
  std::optional<Main> recv_until(std::chrono::steady_clock::time_point deadline, bool& closed);
  std::optional<Main> try_recv(bool& closed);
  void close();

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Main> q_;
  bool closed_ = false;
};

// The stdin reader's handling of lines; the thread calls `line` for each one read.
class Reader {
 public:
  Reader(Channel& channel, std::shared_ptr<Lane> lane, std::uint32_t block, std::uint32_t rate);
  // False when the process must end (a `Pong` could not be written).
  bool line(std::string_view text);

 private:
  void attach(const shm::to_process::Attach& a);
  Channel& channel_;
  std::shared_ptr<Lane> lane_;
  std::uint32_t block_;
  std::uint32_t max_gather_;
  std::uint64_t hold_frames_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Cell>> burns_;
};

// Reads standard input line by line until it ends or holds text that is not UTF-8.
void read_lines(int fd, Reader& reader);

// A fatal internal error (std::terminate on any thread) reports on standard error, then ends
// the process with status 101. A plug-in's fatal signal is left alone, so the engine can tell
// a plug-in crash from a host fault.
void install_fatal_hook();

// The role: returns 2 or 3 when start-up is refused; otherwise the process ends through quit.
int run(std::span<const std::string_view> args);

}  // namespace plugin_host
