/*
 * Checks the receive filter, the source lock, the gathering of ticks and the packing of transmit
 * packets on plain byte buffers, without sockets. Time is a number given to receive(), so the
 * one-second source lock is tested to the nanosecond. Flow tests feed packets from rtp_packet or a
 * native buffer and then look at the result and the public counters; the TxStream test parses back
 * what pack() wrote.
 */
#include "src/engine/net/flow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"

namespace engine::net {
namespace flow_test {

using aoip::sock::ip4;
constexpr auto kIface = ip4(198, 18, 0, 2);
constexpr auto kPeer = ip4(198, 18, 0, 1);
constexpr auto kOther = ip4(198, 18, 0, 3);
constexpr std::uint64_t kSec = 1'000'000'000;

// Every sample has the same level, so a test can recognise the audio wherever it lands. The
// sequence number is 0 in each packet; what varies is the timestamp.
std::vector<std::uint8_t> rtp_packet(std::uint32_t ts, std::uint32_t ssrc, std::size_t ch,
                                     std::size_t frames, float level = 0.25f) {
  std::vector<std::uint8_t> p(aoip::rtp::packet_len(ch, static_cast<std::uint32_t>(frames)));
  aoip::rtp::write_header(p, 0, ts, ssrc);
  for (std::size_t i = 0; i < ch * frames; ++i) aoip::sample::put24(p.data() + 12 + 3 * i, level);
  return p;
}

TEST(Flow, RefusesWhatIsNotOneSendersWholeFrames) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    aoip::sock::Ip4 from;
    Take want;
  };
  auto bad_version = rtp_packet(0, 7, 2, 48);
  // The version sits in the top two bits of the first RTP byte, so 0x40 says 1 where RTP uses 2.
  bad_version[0] = 0x40;
  auto partial = rtp_packet(0, 7, 2, 48);
  // 48 frames of 2 channels are 288 bytes of payload; one byte fewer no longer divides by 6.
  partial.pop_back();
  const std::vector<Case> cases = {
      {"a good packet", rtp_packet(0, 7, 2, 48), kPeer, Take::Accepted},
      {"our own looped back", rtp_packet(0, 7, 2, 48), kIface, Take::Foreign},
      {"version 1", bad_version, kPeer, Take::Foreign},
      {"a partial frame", partial, kPeer, Take::Foreign},
      {"no payload", rtp_packet(0, 7, 2, 0), kPeer, Take::Foreign},
  };
  for (const auto& c : cases) {
    // A new Flow per case, since an accepted packet would lock the source for the cases after it.
    Flow f(2, 0, 48000, 48);
    EXPECT_EQ(f.receive(c.bytes, c.from, false, kIface, 10 * kSec), c.want) << c.what;
    EXPECT_EQ(f.foreign, c.want == Take::Foreign ? 1u : 0u) << c.what;
    // A refused datagram must leave the jitter buffer untouched, besides being counted once.
    EXPECT_EQ(f.jitter.packets(), c.want == Take::Accepted ? 1u : 0u) << c.what;
  }
}

TEST(Flow, SecondSenderIsRefusedUntilTheFirstIsSilentForASecond) {
  Flow f(2, 0, 48000, 48);
  const std::uint64_t t = 10 * kSec;
  ASSERT_EQ(f.receive(rtp_packet(0, 7, 2, 48), kPeer, false, kIface, t), Take::Accepted);
  // Same SSRC from another address, then another SSRC from the same address: the lock covers the
  // pair, so both are refused.
  EXPECT_EQ(f.receive(rtp_packet(48, 7, 2, 48), kOther, false, kIface, t + 1000), Take::Foreign);
  EXPECT_EQ(f.receive(rtp_packet(48, 8, 2, 48), kPeer, false, kIface, t + 1000), Take::Foreign);
  EXPECT_EQ(f.receive(rtp_packet(48, 7, 2, 48), kPeer, false, kIface, t + kSec / 2),
            Take::Accepted);
  // The locked source last spoke at t + 0.5 s: the other one takes over a second after that.
  EXPECT_EQ(f.receive(rtp_packet(96, 9, 2, 48), kOther, false, kIface, t + 3 * kSec / 2 - 1),
            Take::Foreign);
  EXPECT_EQ(f.receive(rtp_packet(96, 9, 2, 48), kOther, false, kIface, t + 3 * kSec / 2),
            Take::Accepted);
  EXPECT_EQ(f.foreign, 3u);
  EXPECT_EQ(f.source->addr, kOther);
}

TEST(Flow, NativeHeaderEndpoint) {
  Flow f(4, 0, 48000, 8);
  // A native header of 9 bytes, then 8 frames of 4 channels at 3 bytes a sample.
  std::vector<std::uint8_t> p(9 + 12 * 8);
  aoip::flow::write(96001, p);
  EXPECT_EQ(f.receive(p, kPeer, true, kIface, kSec), Take::Accepted);
  EXPECT_EQ(f.last_ts, 96001u);
  // The same endpoint takes no RTP packet, even a well-formed one with whole frames.
  EXPECT_EQ(f.receive(rtp_packet(0, 7, 4, 8), kPeer, true, kIface, kSec), Take::Foreign);
}

TEST(Flow, GatherSilenceBeforeThePacketsAndConcealmentAfter) {
  constexpr std::size_t in_ch = 5;  // the stream sits at channels 3 and 4
  Flow f(2, 3, 48000, 48);
  // 9.0 marks the slots that gather() must leave alone.
  std::vector<float> input(48 * in_ch, 9.0f);
  EXPECT_FALSE(f.gather(0, input, in_ch, 0));  // nothing received yet: silence, not counted
  EXPECT_EQ(f.underruns, 0u);
  EXPECT_EQ(input[3], 0.0f);
  EXPECT_EQ(input[0], 9.0f);  // other channels untouched

  // Three packets, at timestamps 48, 96 and 144; the tick at 192 is the first one without audio.
  for (std::uint32_t ts = 48; ts < 48 * 4; ts += 48)
    f.receive(rtp_packet(ts, 7, 2, 48, 0.5f), kPeer, false, kIface, kSec);
  for (std::uint32_t ts = 48; ts < 48 * 4; ts += 48) {
    EXPECT_FALSE(f.gather(ts, input, in_ch, 0));
    // The last frame's second stream channel, index 239, which is the very end of `input`.
    EXPECT_FLOAT_EQ(input[47 * in_ch + 4], 0.5f);
  }
  // The next packet never came: counted, and continued rather than silenced.
  EXPECT_TRUE(f.gather(48 * 4, input, in_ch, 0));
  EXPECT_EQ(f.underruns, 1u);
  EXPECT_GT(std::fabs(input[3]), 0.3f);
}

TEST(TxStream, PacksItsChannelsWithSequenceAndSsrc) {
  constexpr std::size_t out_ch = 6;
  std::vector<float> output(48 * out_ch);
  // Each channel has a base of c / 8 and falls by at most 47 / 1024 over the frames, less than the
  // step between channels, so a value tells its channel and frame.
  for (std::size_t i = 0; i < 48; ++i)
    for (std::size_t c = 0; c < out_ch; ++c)
      output[i * out_ch + c] = static_cast<float>(c) / 8.0f - static_cast<float>(i) / 1024.0f;
  const std::uint64_t now = 0x123456789ABCDEF0ull;
  // `b` takes output channels 2 to 5 as its own 0 to 3.
  TxStream a(2, 0, 48, 0, now), b(4, 2, 48, 1, now);
  EXPECT_EQ(b.ssrc - a.ssrc, 1u);
  EXPECT_EQ(b.packet.size(), 12u + 3 * 4 * 48);
  b.pack(output, out_ch, 1000);
  const auto h = aoip::rtp::parse(b.packet);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ts, 1000u);
  // Bytes 2 and 3 are the RTP sequence number, 0 in the first packet.
  EXPECT_EQ(b.packet[2], 0);
  EXPECT_EQ(b.packet[3], 0);
  // Frame 5, the stream's channel 1 is output channel 3.
  EXPECT_FLOAT_EQ(aoip::sample::get24(b.packet.data() + 12 + 3 * (5 * 4 + 1)),
                  std::round((3.0f / 8 - 5.0f / 1024) * 8388608) / 8388608);
  // One packet was already packed, so 65535 more make 65536 and bring the 16-bit number round
  // once.
  for (int i = 1; i < 65536; ++i) b.pack(output, out_ch, 0);
  EXPECT_EQ(b.seq, 0);  // the 65 537th packet wraps to 0
  EXPECT_EQ(b.sent, 65536u);
}

}  // namespace flow_test
}  // namespace engine::net
