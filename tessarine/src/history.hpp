#pragma once
// The Audio datagrams a link end sends: packets of as many frames as fit 1 360 sample bytes,
// each sent twice (the copy flagged repeat) unless the destination is this computer.

#include <cstdint>
#include <span>
#include <vector>

#include "tessarine/src/net.hpp"
#include "tessarine/src/wire.hpp"

namespace tessarine::history {

struct SendTally {
  std::uint64_t packets = 0;
  std::uint64_t frames = 0;
};

class Sender {
 public:
  Sender(std::uint32_t channels, std::uint32_t claim_id, const net::Addr& to);

  // Writes one Audio datagram (the sequence grows by one) and sends it; after a successful
  // send it counts the packet and, with repeats on, sends a copy flagged repeat at once.
  // `samples` empty with the silent flag sends no sample bytes. Send errors are ignored.
  void packet(std::uint64_t position, std::uint16_t frames, std::span<const float> samples,
              std::uint16_t flags, const net::Socket& socket, const net::Addr& to,
              SendTally& tally);

  std::uint32_t channels() const { return channels_; }
  std::uint32_t frames_per_packet() const { return per_packet_; }
  bool repeats() const { return repeat_; }
  std::uint32_t seq() const { return seq_; }

 private:
  std::uint32_t channels_;
  std::uint32_t per_packet_;
  std::uint32_t claim_id_;
  std::uint32_t seq_ = 0;
  bool repeat_;
  std::vector<std::uint8_t> buf_;
};

}  // namespace tessarine::history
