#pragma once
// RTP (AES67, L24) and native audio packet headers: building what we send, checking what
// arrives. Received headers come from any host on the network, so every length is checked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace aoip::rtp {

inline constexpr std::uint8_t payload_type = 98;
inline constexpr std::size_t header_len = 12;

// Frames per AES67 packet: 1 ms at 48 kHz and below, 96 frames above.
constexpr std::uint32_t packet_frames(std::uint32_t rate) {
  return rate <= 48000 ? 48 : 96;
}
constexpr std::size_t packet_len(std::size_t channels, std::uint32_t frames) {
  return header_len + 3 * channels * frames;
}

// Where the audio of a received datagram lies and what it is stamped with.
struct Payload {
  std::uint32_t ts = 0;
  std::uint32_t ssrc = 0;  // 0 for native packets, which carry none
  std::size_t offset = 0;
  std::size_t len = 0;
};

// Version 2 only; CSRCs, an extension and padding are stepped over, each checked against the
// datagram. The payload type and sequence number are not examined.
std::optional<Payload> parse(std::span<const std::uint8_t> datagram);

// The 12 header bytes: version 2, marker 0, payload type 98.
void write_header(std::span<std::uint8_t> out, std::uint16_t seq, std::uint32_t ts,
                  std::uint32_t ssrc);

}  // namespace aoip::rtp

namespace aoip::flow {

inline constexpr std::size_t header_len = 9;

// Native header: the kind byte 2, then the position as whole seconds and frames within the
// second at 48000, whatever the stream's rate.
void write(std::uint64_t position, std::span<std::uint8_t> out);

// A native header is valid with at least one byte after it and a frames field below 48000; the
// 32-bit timestamp is rebuilt modulo 2^32.
std::optional<rtp::Payload> parse(std::span<const std::uint8_t> datagram);

}  // namespace aoip::flow
