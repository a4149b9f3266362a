#pragma once
// The real-time state of one network endpoint for its AES67 streams: the PTP follower, the
// tick grid, the receive streams with their jitter buffers and concealment, the transmit
// streams, and the input and output frames the engine exchanges with it. Built once, then
// owned by the pace thread alone; nothing here allocates after construction.
//
// Clock mode (an engine core given): each tick gathers the received audio, runs the engine
// cycle and cuts AES67 packets from the output. Follower mode: each tick takes output frames
// from the engine through the follower link's output direction and packs them stamped
// `latency` ahead; the tick's input is gathered after the sends (`deferred_gather`) and handed
// to the input direction.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "aoip/src/servo.hpp"
#include "src/engine/net/core_runner.hpp"
#include "src/engine/net/flow.hpp"
#include "src/engine/net/grid.hpp"
#include "src/proto/records/devices/aoip.hpp"

namespace engine::net {

struct PacerSizes {
  std::uint32_t rate = 48000;
  std::uint32_t packet_frames = 48;
  std::uint32_t tick = 48;
  std::uint32_t block = 48;
  std::size_t in_channels = 0;
  std::size_t out_channels = 0;
  std::uint32_t latency = 72;
  std::uint32_t fade_len = 960;

  static PacerSizes of(const proto::AoipConfig& cfg);
};

class Pacer {
 public:
  // `now` is the monotonic time in ns; `core` makes the pacer the clock device's.
  Pacer(const proto::AoipConfig& cfg, std::uint64_t now, std::unique_ptr<CoreRunner> core);
  // A follower endpoint with its directions (either may be absent).
  Pacer(const proto::AoipConfig& cfg, std::uint64_t now, std::unique_ptr<Directions> dirs);

  // Follower mode: gathers the tick a wake left for after its sends and hands it to the input
  // direction; true when audio was missing.
  bool deferred_gather(std::uint64_t host);
  // The endpoint stops: its sent audio fades out over 20 ms.
  void begin_stop_fade();
  // The stop fade has run out (follower mode), or the pacer has no stop fade to run.
  bool stop_faded() const { return !stop_fade_ || stop_fade_left_ == 0; }
  bool clock_mode() const { return core_ != nullptr; }

  struct Woke {
    bool processed = false;     // a tick on the PTP grid was handled
    std::uint64_t packets = 0;  // AES67 packets built in it, one per transmit stream
  };
  // One step of the schedule at `now` (monotonic ns); `host` is the engine's host time.
  Woke wake_at(std::uint64_t now, std::uint64_t host);

  // A datagram on receive stream i; refused ones count in the stream's `foreign`.
  Take receive(std::size_t i, std::span<const std::uint8_t> datagram, aoip::sock::Ip4 from,
               std::uint64_t wake_start);
  // A PTP datagram with its kernel receive time (or now).
  aoip::servo::Fed receive_ptp(std::span<const std::uint8_t> datagram, std::uint64_t at);

  // Reads one tick of every stream at `position` into `input` from frame `offset`; true when a
  // stream that has had packets was missing audio.
  bool gather(std::uint32_t position, std::size_t offset);
  // One RTP packet per transmit stream from the first packet_frames of `output`.
  std::uint64_t pack(std::uint32_t ts);

  const PacerSizes& sizes() const { return sz_; }
  const Grid& grid() const { return grid_; }
  const aoip::servo::Follower& follower() const { return follower_; }
  const std::vector<Flow>& flows() const { return flows_; }
  const std::vector<TxStream>& streams() const { return streams_; }
  std::span<const float> input() const { return input_; }
  std::span<float> output() { return output_; }
  std::uint64_t missed_ticks() const { return missed_ticks_; }
  std::uint64_t rtp_packets() const { return rtp_packets_; }
  std::uint64_t late_ticks() const { return late_ticks_; }
  std::optional<std::uint32_t> align() const { return align_; }

 private:
  void run_core(bool real, std::size_t offset, std::uint64_t host);

  PacerSizes sz_;
  aoip::sock::Ip4 iface_;
  bool native_;
  aoip::servo::Follower follower_;
  Grid grid_;
  std::vector<Flow> flows_;
  std::vector<TxStream> streams_;
  std::vector<float> input_;
  std::vector<float> output_;
  std::size_t out_fill_ = 0;
  std::uint32_t rtp_base_ = 0;
  std::optional<std::size_t> align_flow_;
  std::optional<std::uint32_t> align_;
  std::uint64_t align_reanchors_ = 0;
  std::unique_ptr<CoreRunner> core_;
  std::unique_ptr<Directions> dirs_;
  std::optional<std::uint64_t> gather_at_;
  bool stop_fade_ = false;
  std::uint32_t stop_fade_left_ = 0;
  std::uint64_t missed_ticks_ = 0, rtp_packets_ = 0, late_ticks_ = 0;
};

}  // namespace engine::net
