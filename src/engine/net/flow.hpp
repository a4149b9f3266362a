#pragma once
// One AES67 receive stream and one AES67 transmit stream of an endpoint, as the pace thread
// works them: a received datagram is checked (header, own loop-back, whole frames, source lock)
// before it reaches the jitter buffer; each tick reads the stream at a position, conceals what
// is missing and lays it into the endpoint's input frames. A transmit stream cuts its channels
// out of the output frames into one RTP packet. Nothing here allocates after construction.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "aoip/src/conceal.hpp"
#include "aoip/src/jitter.hpp"
#include "aoip/src/sock.hpp"

namespace engine::net {

// Why a datagram was not taken; `Foreign` ones count in the stream's refused packets.
enum class Take : std::uint8_t { Accepted, Foreign };

struct Flow {
  Flow(std::size_t channels, std::size_t first, std::uint32_t rate, std::uint32_t tick);

  // A datagram from `from` at the wake that began at `wake_start` (ns). `iface` is the
  // endpoint's own address: our own multicast looped back is refused. Native endpoints carry
  // the native header and no SSRC.
  Take receive(std::span<const std::uint8_t> datagram, aoip::sock::Ip4 from, bool native,
               aoip::sock::Ip4 iface, std::uint64_t wake_start);

  // Reads the tick at `position` into `input` (frames × `in_channels`, from frame `offset`),
  // concealing gaps within the tick's analysis `budget` (none: no limit); true when audio was
  // missing after the first packet.
  bool gather(std::uint32_t position, std::span<float> input, std::size_t in_channels,
              std::size_t offset, aoip::conceal::Conceal::Budget* budget = nullptr);

  struct Source {
    aoip::sock::Ip4 addr = 0;
    std::uint32_t ssrc = 0;
    std::uint64_t at = 0;
  };
  std::optional<Source> source;
  aoip::jitter::Jitter jitter;
  aoip::conceal::Conceal conceal;
  std::vector<float> tick_buf;
  std::size_t channels;
  std::size_t first;
  std::uint64_t underruns = 0;
  std::uint64_t foreign = 0;
  std::uint32_t last_ts = 0;  // timestamp of the latest accepted datagram
  // The smallest arrival margin since the last once-a-second reset (µs; none: largest i64).
  std::int64_t margin_min_us = std::numeric_limits<std::int64_t>::max();
};

struct TxStream {
  // `index` is the stream's place in the configuration, `now` the construction time (ns).
  TxStream(std::size_t channels, std::size_t first, std::uint32_t packet_frames,
           std::uint32_t index, std::uint64_t now);

  // One packet from the first packet_frames frames of `output` (frames × out_channels).
  void pack(std::span<const float> output, std::size_t out_channels, std::uint32_t ts);

  std::vector<std::uint8_t> packet;
  std::vector<float> frames;
  std::size_t channels;
  std::size_t first;
  std::uint32_t packet_frames;
  std::uint64_t sent = 0;
  std::uint32_t ssrc;
  std::uint16_t seq = 0;
};

}  // namespace engine::net
