#pragma once
// The engine link of the browser build: the web role relays its WebSocket at /ws to the
// engine's line server, one command per text frame and one engine line per text frame. The
// relay adds its own "ping" frames, ends a browser over its continuous-command rate and
// turns away remotes beyond its limit with close code 1013; this transport keeps the link
// inside those rules so that the connection loop sees an ordinary engine connection.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/proto/wire/command.hpp"
#include "src/ui/connection/wire.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::connection::web {

using namespace std::chrono_literals;

// What the relay answers: the rate it allows continuous commands (1000/s, burst 2000) with
// room for the browser's timers and the network bunching frames.
inline constexpr double kRate = 900;
inline constexpr double kBurst = 1800;
inline constexpr task::Duration kConnectDeadline = 5s;
// The relay pings every 3 s: a link that hears nothing for this long is gone.
inline constexpr task::Duration kSilentAfter = 10s;
// The relay's close for a remote beyond its limit, and how long to wait before trying again.
inline constexpr std::uint16_t kTryAgainLater = 1013;
inline constexpr std::string_view kTooManyRemotes = "Too many remotes";
inline constexpr task::Duration kTooManyWait = 8s;

// The browser's WebSocket as the link uses it: the page implements it, tests fake it. Events
// arrive on the UI loop; none arrives after close() or after `closed`.
struct SocketEvents {
  std::function<void()> opened;
  std::function<void(std::string)> text;  // one text frame
  std::function<void(std::uint16_t code, std::string reason)> closed;
};
class Socket {
 public:
  virtual ~Socket() = default;
  virtual void send(const std::string& text) = 0;
  virtual void close() = 0;
};
using OpenSocket = std::function<std::unique_ptr<Socket>(SocketEvents)>;

// The relay's browser bucket as this side keeps it, on the UI clock. Continuous commands
// (the relay's class: levels, sends, stock parameters, watches, strips of an unchanged
// layout) cost what the relay charges; when the bucket is short they wait, and a waiting
// command of the same variant and target gives way to the newer one. Other commands cost
// nothing here but keep their place behind the waiting ones.
class TwinBucket {
 public:
  explicit TwinBucket(std::function<void(std::string)> out);
  ~TwinBucket();
  TwinBucket(const TwinBucket&) = delete;
  TwinBucket& operator=(const TwinBucket&) = delete;

  void send(const proto::Command& command, std::string frame);
  std::size_t waiting() const { return queue_.size(); }
  // Drops what waits and stops the timer (the connection ended).
  void clear();

 private:
  struct Waiting {
    std::string frame;
    std::optional<std::string> key;  // continuous commands only
    double cost = 0;
  };
  void refill();
  void drain();
  void arm();

  std::function<void(std::string)> out_;
  std::deque<Waiting> queue_;
  double tokens_ = kBurst;
  task::TimePoint last_;
  std::optional<task::TimerId> timer_;
};

// What the relay charges a continuous frame: 1, and one more per further 4096 bytes.
double cost_of(std::string_view frame);
// The variant and target a continuous command is replaced by, or none when the command is
// not continuous (or never replaced: cues).
std::optional<std::string> continuous_key(const proto::Command& command, bool& continuous);

// The transport: `open` makes one socket to ws://<page host>/ws per attempt.
std::shared_ptr<wire::Transport> transport(OpenSocket open);

}  // namespace ui::connection::web
