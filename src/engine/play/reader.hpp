#pragma once
// The take player's thread and the owner's handle on it. `Reader::spawn` starts a thread named
// "player" that opens the take, fills the Player's ring once, reports ready, and then tops the
// ring up every 20 ms and carries out seeks until it is told to stop or its handle is gone.
// The thread reaches the owner only through the sink; the owner reaches it only through the
// request channel.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/engine/play/player.hpp"
#include "src/proto/records/sessions/playback.hpp"

namespace engine::play {

namespace req {
struct Seek {
  std::uint64_t frame = 0;  // at the engine's rate
};
struct Stop {};
}  // namespace req
using PlayReq = std::variant<req::Seek, req::Stop>;

// What the thread tells the owner, named as the owner's inbox names it.
struct PlayerReady {
  std::uint64_t serial = 0;
  std::shared_ptr<Player> player;
  std::string take;
  std::vector<proto::PlayTrack> tracks;
};
struct PlayerFailed {
  std::uint64_t serial = 0;
  std::string text;
};
using Report = std::variant<PlayerReady, PlayerFailed>;
// Posts one report into the owner's inbox; false once the inbox is closed.
using Sink = std::function<bool(Report)>;

inline constexpr std::string_view kBugText = "the player hit a bug: {}";

// The request channel: unbounded, in order, one sender (the owner's handle) and one receiver
// (the thread).
class Requests {
 public:
  struct TimedOut {};
  struct Closed {};
  using Got = std::variant<PlayReq, TimedOut, Closed>;

  // False when the thread is gone; the request is dropped.
  bool send(PlayReq r);
  // The sending end is dropped: the thread sees Closed once the queue is empty.
  void close();
  // The next request, waiting at most `wait`.
  Got take(std::chrono::milliseconds wait);
  // The receiving end is dropped: later sends are refused.
  void finish();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<PlayReq> queue_;
  bool sending_ = true;
  bool receiving_ = true;
};

// Test doors of the thread: `before_fill` runs before every fill (inside the guard);
// `ended` once the thread has let go of everything.
struct RunHooks {
  std::function<void()> before_fill;
  std::function<void()> ended;
  std::chrono::milliseconds settle{50};  // the wait between the first fill and the report
  // A failure for a fill after the first, standing in for a disk that stops reading; nothing:
  // the fill runs.
  std::function<std::optional<std::string>()> read_fault;
  // Starts the thread's body in place of a std::thread (a test makes it throw as a system
  // out of threads does).
  std::function<void(std::function<void()>)> start_thread;
};

struct RunArgs {
  std::filesystem::path folder;  // the take's folder
  std::string take;
  std::optional<std::vector<std::uint16_t>> tracks;
  std::uint32_t rate = 48000;
  std::uint64_t serial = 0;
};

// The thread's body: start, first fill, ready report, request loop. Never throws: a fault
// ends the playback with PlayerFailed "the player hit a bug: {}".
void run(RunArgs args, const Sink& sink, Requests& rx, const RunHooks& hooks = {});

class Reader {
 public:
  // Starts the thread on the take named `take` below the configuration folder's `recordings`.
  // When no thread can be made, PlayerFailed "the player didn't start: {}" goes to the sink
  // and the reader sends into nothing.
  static Reader spawn(const std::filesystem::path& config_dir, std::string take,
                      std::optional<std::vector<std::uint16_t>> tracks, std::uint32_t rate,
                      std::uint64_t serial, Sink sink, RunHooks hooks = {});

  // A handle on a channel whose other end is someone else's (the owner's tests).
  explicit Reader(std::shared_ptr<Requests> tx) : tx_(std::move(tx)) {}
  Reader(Reader&&) noexcept = default;
  Reader& operator=(Reader&& o) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Dropping the handle ends the thread too.
  ~Reader();

  void seek(std::uint64_t frame);
  // Sends Stop (ignored by a thread that has ended) and drops the sending end.
  void stop();

 private:
  std::shared_ptr<Requests> tx_;
};

}  // namespace engine::play
