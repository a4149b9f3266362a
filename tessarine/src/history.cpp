/*
 * Builds audio datagrams in one reused buffer and sends them, with a flagged second copy for
 * destinations outside 127.x.x.x.
 */
#include "tessarine/src/history.hpp"

#include <algorithm>

namespace tessarine::history {

// Two channels give 1360 / 8 = 170 frames per packet; with over 340 channels the division gives 0,
// so one frame is the floor.
Sender::Sender(std::uint32_t channels, std::uint32_t claim_id, const net::Addr& to)
    : channels_(std::max<std::uint32_t>(channels, 1)),
      per_packet_(std::max<std::uint32_t>(1360 / (4 * channels_), 1)),
      claim_id_(claim_id),
      repeat_(net::first_octet(to.ip) != 127) {
  buf_.reserve(wire::kAudioHeader + 4 * per_packet_ * channels_);
}

void Sender::packet(std::uint64_t position, std::uint16_t frames, std::span<const float> samples,
                    std::uint16_t flags, const net::Socket& socket, const net::Addr& to,
                    SendTally& tally) {
  wire::AudioHeader h;
  h.stream = claim_id_;
  // The number is used up even when the send fails.
  h.seq = seq_++;
  h.position = position;
  h.frames = frames;
  h.flags = flags;
  h.channels = static_cast<std::uint8_t>(channels_);
  wire::encode(buf_, h, samples);
  if (!socket.send_to(buf_, to)) return;
  ++tally.packets;
  tally.frames += frames;
  if (repeat_) {
    // Patches the flag in the encoded bytes, so the copy keeps the same sequence and samples.
    buf_[26] = static_cast<std::uint8_t>(buf_[26] | wire::kFlagRepeat);
    (void)socket.send_to(buf_, to);
  }
}

}  // namespace tessarine::history
