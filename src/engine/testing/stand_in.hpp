#pragma once
// The line server on an ephemeral loopback port with a stand-in owner, on a runtime thread of
// its own, for the server's tests and benchmarks. The stand-in answers subscriptions from a
// fixed state through the owner's snapshot cache, keeps the commands that reach it, counts
// dropped clients, and can play a busy owner that takes commands but does not finish them.
// As a model owner it judges commands with the model's check on a state of its own, applies
// and broadcasts their deltas, and plays scripted deltas only the real engine makes (preamps,
// health, plug-in results, parameters, match answers).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "src/engine/owner/lines.hpp"
#include "src/engine/server/server.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine::test {

class StandIn {
 public:
  struct Options {
    proto::MixerState state;
    // The notice for every new client.
    std::optional<std::string> notice;
    // The send buffer of every accepted socket (0: the system's), small to make lag cheap.
    int send_buffer = 0;
    // The delta a command makes, broadcast like the owner's; none by default.
    std::function<std::optional<proto::Delta>(const proto::Command&)> answer;
    // Judges each command on `state` with the model's check and applies the delta it
    // makes; `answer` then goes unused.
    bool model = false;
  };

  explicit StandIn(Options options);
  StandIn() : StandIn(Options{}) {}
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::uint16_t port() const { return port_; }
  asio::io_context& io() { return io_; }

  // Runs f on the runtime thread and waits for it.
  void on_runtime(const std::function<void()>& f);

  // Runtime thread only: what the owner holds.
  void broadcast(Line line);  // after a change of the state, as the owner sends a delta
  void changed();             // the state changed: the next subscriber gets a new snapshot line
  Latest<MetersFrame>& meters() { return *meters_; }
  Latest<PerfFrame>& perf() { return *perf_; }
  Broadcast& deltas() { return deltas_; }  // for lines written apart

  // Any thread.
  std::vector<proto::Command> commands() const;
  // Applies the delta to the stand-in's state and broadcasts it, as the engine would.
  void script(proto::Delta delta);
  // A copy of the stand-in's state.
  proto::MixerState state();
  int dropped() const { return dropped_; }
  // A busy owner: commands are taken from the inbox but kept unfinished, so their places in
  // flight stay taken. Ending it finishes the kept ones.
  void stall(bool on);
  std::size_t stalled() const { return stalled_count_; }
  std::uint64_t snapshot_encodes() const { return encodes_; }
  // The owner's time spent answering subscriptions, in microseconds.
  double subscribe_us() const { return subscribe_us_; }

 private:
  asio::awaitable<void> run();
  void handle(Req req);
  void apply_and_broadcast(proto::Delta delta);

  Options options_;
  asio::io_context io_{1};
  asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  std::shared_ptr<Latest<MetersFrame>> meters_ =
      std::make_shared<Latest<MetersFrame>>(std::make_shared<const MetersFrame>());
  std::shared_ptr<Latest<PerfFrame>> perf_ = std::make_shared<Latest<PerfFrame>>();
  SnapshotLines snapshots_;

  mutable std::mutex m_;
  std::vector<proto::Command> commands_;
  bool stall_ = false;        // runtime thread
  std::vector<Req> stalled_;  // runtime thread
  std::atomic<std::size_t> stalled_count_{0};
  std::atomic<int> dropped_{0};
  std::atomic<std::uint64_t> encodes_{0};
  std::atomic<double> subscribe_us_{0};
  std::thread thread_;
};

}  // namespace engine::test
