#pragma once
// A network endpoint opened as a follower of the engine's clock device: the follower link's
// resampling directions as the pacer drives them, the engine's side of every pace wake (the
// heartbeat the device watcher reads and the endpoint's counters), the start-up log line, and
// the open itself (sockets, directions, pacer, threads).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "src/engine/audio/follower.hpp"
#include "src/engine/audio/shared.hpp"
#include "src/engine/net/core_runner.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/net/spawn.hpp"
#include "src/engine/secondary/dir.hpp"
#include "src/engine/secondary/ring.hpp"

namespace engine::net {

// The link's input direction (when it has an input ring) and output direction (when it has an
// output ring). The output direction estimates drift only when there is no input direction.
// Host times from the pacer are monotonic; the link runs on the audio epoch of `time`.
class LinkDirections final : public Directions {
 public:
  static tl::expected<std::unique_ptr<LinkDirections>, std::string> make(
      std::shared_ptr<secondary::Link> link, std::uint32_t endpoint_rate,
      std::uint32_t clock_rate, bool locked, audio::Time time);

  bool has_out() const override { return out_.has_value(); }
  bool has_in() const override { return in_.has_value(); }
  void out(std::span<float> frames, std::uint32_t count, std::uint64_t host) override;
  void in(std::span<const float> frames, std::uint32_t count, std::uint64_t host) override;
  // The grid locked again: both rings start over.
  void resync() override;

  const std::optional<secondary::InDir>& in_dir() const { return in_; }
  const std::optional<secondary::OutDir>& out_dir() const { return out_; }

 private:
  LinkDirections(std::shared_ptr<secondary::Link> link, audio::Time time)
      : link_(std::move(link)), time_(time) {}
  std::uint64_t since_epoch(std::uint64_t host) const noexcept {
    return host > time_.epoch ? host - time_.epoch : 0;
  }

  std::shared_ptr<secondary::Link> link_;
  audio::Time time_;
  std::optional<secondary::InDir> in_;
  std::optional<secondary::OutDir> out_;
  std::size_t ins_ = 0, outs_ = 0;
};

// Every wake: the heartbeat the device watcher reads ("pacer stalled" after 1500 ms) and the
// pace counters copied into the endpoint's counter record, per stream included.
class EngineSink final : public PaceSink {
 public:
  template <class S>
  EngineSink(std::shared_ptr<S> shared, std::shared_ptr<audio::NetCounts> counts)
      : heartbeat_(&shared->input_heartbeat), time_(shared->time), keep_(std::move(shared)),
        counts_(std::move(counts)) {}
  void woke(const Pacer& pacer, PaceCounts& counts, std::uint64_t now_ns) noexcept override;

 private:
  std::atomic<std::uint64_t>* heartbeat_;
  audio::Time time_;
  std::shared_ptr<const void> keep_;
  std::shared_ptr<audio::NetCounts> counts_;
};

// The "network audio open" line: device, format, rate, received and sent streams, native
// sends, receive latency in ms and PTP domain.
std::string open_line(const std::string& device, const proto::AoipConfig& cfg);

struct Follower {
  Spawned spawned;
  std::uint32_t block = 0;  // the pacer's frames per step
};

// Opens `cfg` as a follower on `link` and `shared` (stop request = closing, stopped = faded,
// failed = error): sockets (refused with "can't open the network sockets on {}: {}"), the
// link's directions, the pacer and the threads; logs the start-up line. `counts` is the
// record the engine reads; with `sap`, sent streams are announced.
tl::expected<Follower, std::string> open_follower(const std::string& device,
                                                  const proto::AoipConfig& cfg,
                                                  std::shared_ptr<secondary::Link> link,
                                                  std::shared_ptr<audio::Shared> shared,
                                                  std::shared_ptr<audio::NetCounts> counts,
                                                  std::uint32_t clock_rate, bool locked,
                                                  std::optional<SapInputs> sap = std::nullopt,
                                                  std::shared_ptr<std::pair<std::mutex, std::string>>
                                                      native_name = nullptr);

}  // namespace engine::net
