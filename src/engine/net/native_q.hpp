#pragma once
// Served native flows between the control thread and the pace thread: the pacer's record of one
// unicast flow it sends to a receiving device, and the bounded lock-free queues that carry new
// flows, stops and slot changes to the pace thread and ended flows back. Every queue has one
// producer and one consumer, is sized once and never allocates; a full queue refuses and the
// item stays with its pusher. Flows are allocated, their sockets opened and closed, on the
// control thread only.

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "aoip/src/conceal.hpp"
#include "aoip/src/jitter.hpp"
#include "aoip/src/native.hpp"
#include "aoip/src/sock.hpp"
#include "src/engine/net/bundle.hpp"
#include "src/proto/records/devices/aoip.hpp"

namespace engine::net {

inline constexpr std::uint32_t kFlowFade = 480;  // frames of every native fade
inline constexpr std::size_t kServedSlots = 16;
inline constexpr std::uint64_t kSilentFlowNs = 10'000'000'001;

struct NativeFlow {
  std::vector<std::uint8_t> packets;  // packets per block × packet length
  std::array<std::uint16_t, 4> slots{};  // transmit channel per slot, 1-based; 0 sends silence
  std::uint64_t staged = 0;              // packets of the current block written
  std::uint64_t heard = 0;               // ns: the receiver's last sign of life
  std::array<std::uint32_t, 4> slot_fades{};
  std::optional<aoip::sock::Tx> socket;  // none in tests that only read the packets
  aoip::native::Endpoint dest;
  std::uint32_t handle = 0;
  std::uint32_t peer = 0;  // host order: only its datagrams are signs of life
  std::uint32_t fade_in = kFlowFade;
  bool ending = false;  // stopped or silent: waiting for room in the returned-flow queue
};

struct SlotChange {
  std::uint32_t handle = 0;
  std::array<std::uint16_t, 4> slots{};
};

// One entry of a receive flow's channel map: the endpoint input it writes (from 0) and the
// flow's channel it reads.
struct MapEntry {
  std::uint16_t dest = 0;
  std::uint8_t src = 0;
  bool operator==(const MapEntry&) const = default;
};
inline constexpr std::size_t kMapMax = 128;

// A receive flow's new channel map, as it travels to the pacer.
struct ChannelMap {
  std::array<MapEntry, kMapMax> entries{};
  std::uint8_t count = 0;
  std::uint32_t flow_id = 0;
  bool fade = false;
};

// One native flow this endpoint receives, as the pace thread reads it: built by the control
// thread, then owned by a pacer slot, then handed back to be dropped there.
struct RxFlow {
  // `tick`: the pacer's frames per tick.
  RxFlow(std::size_t channels, std::uint32_t rate, std::uint32_t tick)
      : jitter(channels), conceal(channels, rate),
        tick_buf(std::size_t{tick} * std::max<std::size_t>(channels, 1), 0.0f),
        channel_count(std::max<std::size_t>(channels, 1)) {
    map.reserve(kMapMax);
    outgoing.reserve(kMapMax);
    kept.set();
  }

  struct Source {
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    std::uint64_t at = 0;
  };
  std::optional<std::uint32_t> fixed_fpp;  // a multicast flow's frames per packet
  std::optional<Source> locked_source;
  aoip::jitter::Jitter jitter;
  aoip::conceal::Conceal conceal;
  std::vector<float> tick_buf;
  std::size_t channel_count;
  std::uint64_t underruns = 0, rejected = 0;
  // Shared with the control thread's receive link: the last sender (address above its port)
  // and the packets taken.
  std::shared_ptr<std::atomic<std::uint64_t>> source = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> packets = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<MapEntry> map;
  std::bitset<kMapMax> kept;  // entries of `map` already there before a crossfade
  std::vector<MapEntry> outgoing;
  std::uint32_t crossfade = 0;
  std::optional<aoip::sock::Rx> socket;
  std::uint32_t flow_id = 0;
  std::uint32_t fade_in = kFlowFade;
  bool fade_out = false;
  bool stopping = false;
  std::uint32_t fade_out_left = 0;
};

struct RxStop {
  std::uint32_t flow_id = 0;
  bool graceful = false;
};

// The native frames per packet: `native_fpp` when it is 4, 8, 16 or 32, else 4.
std::uint32_t native_fpp(const proto::AoipConfig& cfg);

struct NativeQ {
  static constexpr std::size_t kCap = 16;

  // `block`: the pacer's frames per wake.
  NativeQ(std::uint32_t frames_per_packet, std::uint32_t block)
      : fpp(frames_per_packet),
        packet_len(9 + 12 * frames_per_packet),
        packets_per_block((block + frames_per_packet - 1) / frames_per_packet) {}
  NativeQ(const NativeQ&) = delete;
  NativeQ& operator=(const NativeQ&) = delete;
  // Whatever is still queued is freed with the queues (sockets closed here).
  ~NativeQ() {
    NativeFlow* f = nullptr;
    while (flows.pop(f)) delete f;
    while (returned.pop(f)) delete f;
    RxFlow* r = nullptr;
    while (rx_new.pop(r)) delete r;
    while (rx_retired.pop(r)) delete r;
    Bundle* b = nullptr;
    while (bundles.pop(b)) delete b;
    while (bundles_back.pop(b)) delete b;
  }

  const std::uint32_t fpp;
  const std::uint32_t packet_len;
  const std::uint32_t packets_per_block;

  boost::lockfree::spsc_queue<NativeFlow*, boost::lockfree::capacity<kCap>> flows;     // ctrl → pace
  boost::lockfree::spsc_queue<std::uint32_t, boost::lockfree::capacity<kCap>> stops;   // ctrl → pace
  boost::lockfree::spsc_queue<SlotChange, boost::lockfree::capacity<kCap>> slots;      // ctrl → pace
  boost::lockfree::spsc_queue<NativeFlow*, boost::lockfree::capacity<kCap>> returned;  // pace → ctrl
  boost::lockfree::spsc_queue<RxFlow*, boost::lockfree::capacity<kCap>> rx_new;        // ctrl → pace
  boost::lockfree::spsc_queue<RxStop, boost::lockfree::capacity<kCap>> rx_stops;       // ctrl → pace
  boost::lockfree::spsc_queue<RxFlow*, boost::lockfree::capacity<kCap>> rx_retired;    // pace → ctrl
  boost::lockfree::spsc_queue<ChannelMap, boost::lockfree::capacity<kCap>> maps;       // ctrl → pace
  static constexpr std::size_t kBundleCap = 32;
  boost::lockfree::spsc_queue<Bundle*, boost::lockfree::capacity<kBundleCap>> bundles;  // ctrl → pace
  // (group, port) of a multicast flow to stop.
  boost::lockfree::spsc_queue<std::pair<std::uint32_t, std::uint16_t>,
                              boost::lockfree::capacity<kBundleCap>>
      bundle_stops;                                                                          // ctrl → pace
  boost::lockfree::spsc_queue<Bundle*, boost::lockfree::capacity<kBundleCap>> bundles_back;  // pace → ctrl
};

}  // namespace engine::net
