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

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "aoip/src/servo.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/net/core_runner.hpp"
#include "src/engine/net/flow.hpp"
#include "src/engine/net/grid.hpp"
#include "src/engine/net/native_q.hpp"
#include "src/engine/net/split.hpp"
#include "src/engine/net/workgroup.hpp"
#include "src/proto/records/devices/aoip.hpp"

namespace engine::net {

// How late packets arrive, kept by the pace thread between its once-a-second resets: what the
// engine's network report and the presence heartbeat read. Margins are µs before a packet's
// play-out deadline (negative: late).
struct PaceWindows {
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  static constexpr std::size_t kPhases = 16;
  std::int64_t margin_min_us = kNone;
  std::uint64_t gap_max_us = 0;          // largest gap between two AES67 arrivals
  std::int64_t native_used_max_us = 0;   // largest share of the latency a native packet used
  std::int64_t ptp_late_max_ns = 0;      // largest negative PTP residual, as a positive number
  // Split mode: margin minima and counts of margins under 100 µs per 16th of 4 engine blocks.
  std::array<std::int64_t, kPhases> phase_min_us;
  std::array<std::uint32_t, kPhases> phase_low{};

  PaceWindows() { phase_min_us.fill(kNone); }
  // The once-a-second reset (the phases are reset when published, every wake).
  void reset_second() noexcept {
    margin_min_us = kNone;
    gap_max_us = 0;
    native_used_max_us = 0;
    ptp_late_max_ns = 0;
  }
};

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
  bool clock_mode() const { return core_ != nullptr || split_ != nullptr; }

  // Split mode (the engine block is several pacer blocks): the engine cycle leaves the pacer
  // for the mixer thread, and each pacer block goes through `split`; its output starts silent.
  std::unique_ptr<CoreRunner> take_core() { return std::move(core_); }
  void install_split(std::unique_ptr<Split> split) {
    split_ = std::move(split);
    split_silent_ = true;
  }
  const Split* split() const { return split_.get(); }

  // The native part, made when the endpoint has native channels: the queues shared with the
  // control thread, and the served flows in their 16 slots (the pace thread sends their staged
  // packets and reads their receivers' keepalives).
  const std::shared_ptr<NativeQ>& native() const { return native_q_; }
  // Once per tick before `wake_at`: stops, new flows, slot changes, and flows whose receiver
  // was silent for more than 10 s, in that order.
  void native_queue_work(std::uint64_t tick_start);
  std::array<std::unique_ptr<NativeFlow>, kServedSlots>& native_flows() { return native_flows_; }
  std::uint64_t native_packets() const { return native_packets_; }
  std::uint64_t native_bytes() const { return native_bytes_; }
  std::uint64_t native_silenced() const { return native_silenced_; }
  std::array<std::unique_ptr<RxFlow>, kServedSlots>& rx_flows() { return rx_flows_; }
  std::array<std::unique_ptr<Bundle>, NativeQ::kBundleCap>& bundles() { return bundles_; }
  // Served-flow and multicast packets dropped for want of room in their buffer (never written
  // past); the pace loop counts them as failed sends.
  std::uint64_t no_room() const { return no_room_; }
  // A datagram on native receive flow `slot`; refused ones count in the flow's `rejected`.
  // `at` is the kernel's arrival stamp (monotonic ns) when the socket gave one.
  Take receive_native(std::size_t slot, std::span<const std::uint8_t> datagram,
                      aoip::sock::Ip4 from, std::uint16_t port, std::uint64_t wake_start,
                      std::optional<std::uint64_t> at = std::nullopt);
  std::uint32_t serving() const {
    std::uint32_t n = 0;
    for (const auto& f : native_flows_) n += f ? 1 : 0;
    return n;
  }

  struct Woke {
    bool processed = false;     // a tick on the PTP grid was handled
    std::uint64_t packets = 0;  // AES67 packets built in it, one per transmit stream
    std::uint64_t native = 0;   // native packets built in it
  };
  // One step of the schedule at `now` (monotonic ns); `host` is the engine's host time.
  Woke wake_at(std::uint64_t now, std::uint64_t host);

  // A datagram on receive stream i; refused ones count in the stream's `foreign`.
  Take receive(std::size_t i, std::span<const std::uint8_t> datagram, aoip::sock::Ip4 from,
               std::uint64_t wake_start, std::optional<std::uint64_t> at = std::nullopt);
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

  // The arrival windows; the pace thread publishes and resets them.
  PaceWindows& windows() { return windows_; }
  // The once-a-second reset of the windows and of every stream's margin minimum.
  void new_second() {
    windows_.reset_second();
    for (auto& f : flows_) f.margin_min_us = PaceWindows::kNone;
  }
  // How many µs before its play-out deadline a packet stamped `ts` arrived at local time `t`
  // (ns), read on the PTP line; nothing while the servo holds fewer than 8 samples. `phase`
  // is the packet's offset into its tick.
  std::optional<std::int64_t> margin_us(std::uint32_t ts, std::uint32_t phase,
                                        std::uint64_t t) const;
  // The offset of timestamp `ts` into its block on the locked grid (0 when not locked).
  std::uint32_t phase_of(std::uint32_t ts) const;
  // The start of every fourth engine block in split mode, which the phase statistics count from.
  std::optional<std::uint32_t> mark() const { return mark_; }
  // With a clock, the engine cycle run here is timed: the pace thread takes its time each wake
  // to tell its own share of the wake.
  void time_core_with(const rt::Clock* clock) { core_clock_ = clock; }
  std::uint64_t take_core_ns() { return std::exchange(core_ns_, 0); }
  // The engine cycle run here drives one interval of `group` per cycle, `period_ns` long.
  void use_workgroup(WorkGroup* group, std::uint64_t period_ns) {
    work_ = WorkCycle{group, period_ns};
  }

 private:
  void run_core(bool real, std::size_t offset, std::uint64_t host);
  // One margin into the windows (and the phase statistics in split mode).
  void note_margin(std::int64_t margin, std::uint32_t ts);

  PaceWindows windows_;
  // The concealment's analysis work one tick may take, shared by every received stream.
  aoip::conceal::Conceal::Budget conceal_budget_;
  std::uint64_t conceal_per_tick_ = 0;
  std::optional<std::uint64_t> last_arrival_;
  std::optional<std::uint32_t> mark_;
  const rt::Clock* core_clock_ = nullptr;
  std::uint64_t core_ns_ = 0;
  WorkCycle work_;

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
  void native_in(std::size_t offset, std::uint32_t frames, std::uint64_t position);
  std::uint64_t build_native();

  std::unique_ptr<Split> split_;
  std::shared_ptr<NativeQ> native_q_;
  std::vector<float> native_stage_;  // (block + fpp) frames × native_tx
  std::uint32_t native_staged_ = 0;
  std::uint64_t native_stage_pos_ = 0;
  std::size_t native_tx_ = 0, aes67_out_ = 0;
  std::array<std::unique_ptr<NativeFlow>, kServedSlots> native_flows_;
  std::array<std::unique_ptr<RxFlow>, kServedSlots> rx_flows_;
  std::array<std::unique_ptr<Bundle>, NativeQ::kBundleCap> bundles_;
  std::uint64_t no_room_ = 0;
  std::uint64_t native_packets_ = 0, native_bytes_ = 0, native_silenced_ = 0;
  bool split_silent_ = false;
  std::optional<std::uint64_t> gather_at_;
  bool stop_fade_ = false;
  std::uint32_t stop_fade_left_ = 0;
  std::uint64_t missed_ticks_ = 0, rtp_packets_ = 0, late_ticks_ = 0;
};

}  // namespace engine::net
