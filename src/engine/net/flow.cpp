/*
 * Carries audio between AES67 packets and interleaved float frames, one object per stream and
 * direction. On the receive side, receive() filters datagrams into the jitter buffer, and gather()
 * later takes one tick out, conceals gaps and places it in the endpoint's input. On the transmit
 * side, pack() copies a stream's channels out of the output and encodes them behind an RTP header.
 */
#include "src/engine/net/flow.hpp"

#include <algorithm>

#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"

namespace engine::net {

namespace {
constexpr std::uint64_t kSourceHold = 1'000'000'000;  // a silent source may be replaced after 1 s
}

// A channel count of 0 is raised to 1, which keeps the divisions by `channels` below defined.
// tick_buf holds one interleaved tick: 48 frames of 2 channels are 96 floats.
Flow::Flow(std::size_t ch, std::size_t first_channel, std::uint32_t rate, std::uint32_t tick)
    : jitter(ch),
      conceal(ch, rate),
      tick_buf(std::size_t{tick} * std::max<std::size_t>(ch, 1), 0.0f),
      channels(std::max<std::size_t>(ch, 1)),
      first(first_channel) {}

Take Flow::receive(std::span<const std::uint8_t> d, aoip::sock::Ip4 from, bool native,
                   aoip::sock::Ip4 iface, std::uint64_t wake_start) {
  const auto h = native ? aoip::flow::parse(d) : aoip::rtp::parse(d);
  // A frame is 3 bytes per channel. With 2 channels, 288 bytes are 48 whole frames, while 287
  // leave a remainder of 5. Zero length needs its own test because it leaves no remainder.
  if (from == iface || !h || h->len == 0 || h->len % (3 * channels) != 0) {
    ++foreign;
    return Take::Foreign;
  }
  if (source && (source->addr != from || source->ssrc != h->ssrc) &&
      wake_start < source->at + kSourceHold) {
    ++foreign;
    return Take::Foreign;
  }
  // Only an accepted datagram renews the lock's time, so a refused sender cannot prolong or
  // shorten the wait.
  source = Source{from, h->ssrc, wake_start};
  jitter.write(h->ts, d.subspan(h->offset, h->len));
  last_ts = h->ts;
  return Take::Accepted;
}

bool Flow::gather(std::uint32_t position, std::span<float> input, std::size_t in_channels,
                  std::size_t offset, aoip::conceal::Conceal::Budget* budget) {
  const std::uint32_t missing = jitter.read(position, tick_buf);
  const bool counted = missing > 0 && jitter.packets() > 0;
  if (counted) ++underruns;
  // Called even when nothing is missing, so the concealer sees the good ticks too.
  conceal.apply(tick_buf, missing, budget);
  const std::size_t frames = tick_buf.size() / channels;
  for (std::size_t i = 0; i < frames; ++i) {
    // With 5 input channels and the stream at channel 3, frame 47 starts at 47 × 5 + 3 = 238. A
    // frame that would pass the end of `input` stops the copy.
    const std::size_t at = (offset + i) * in_channels + first;
    if (at + channels > input.size()) break;
    std::copy_n(tick_buf.begin() + static_cast<std::ptrdiff_t>(i * channels), channels,
                input.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return counted;
}

// The SSRC folds the 64-bit time into 32 bits and adds the index, so streams built with the same
// `now` still differ.
TxStream::TxStream(std::size_t ch, std::size_t first_channel, std::uint32_t pf, std::uint32_t index,
                   std::uint64_t now)
    : packet(aoip::rtp::packet_len(ch, pf), 0),
      frames(std::size_t{pf} * ch, 0.0f),
      channels(ch),
      first(first_channel),
      packet_frames(pf),
      ssrc(static_cast<std::uint32_t>(now ^ (now >> 32)) + index) {}

void TxStream::pack(std::span<const float> output, std::size_t out_channels, std::uint32_t ts) {
  const std::size_t have = out_channels == 0 ? 0 : output.size() / out_channels;
  const std::size_t n = std::min<std::size_t>(packet_frames, have);
  // The stream's channels of a frame are one run of `output`: a copy a frame.
  const std::size_t run = first < out_channels ? std::min(channels, out_channels - first) : 0;
  for (std::size_t i = 0; i < n; ++i)
    std::copy_n(output.begin() + static_cast<std::ptrdiff_t>(i * out_channels + first), run,
                frames.begin() + static_cast<std::ptrdiff_t>(i * channels));
  aoip::rtp::write_header(packet, seq, ts, ssrc);
  aoip::sample::encode(frames, std::span<std::uint8_t>(packet).subspan(aoip::rtp::header_len));
  // Wraps from 65535 to 0 as a 16-bit number, while `sent` goes on counting.
  ++seq;
  ++sent;
}

}  // namespace engine::net
