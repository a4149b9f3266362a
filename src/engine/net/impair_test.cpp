// A received stream through seeded loss, duplicates, reordering, late packets, a 3 ms gap and a
// 100 ms timestamp jump, on a deterministic clock: the jitter buffer's late, duplicate and
// re-anchor counts and the concealed ticks are exactly what the impairment log predicts, and
// the gap in the sine is predicted rather than silenced.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "aoip/src/impair.hpp"
#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "src/engine/net/flow.hpp"

namespace engine::net {
namespace impair_test {

constexpr std::uint32_t kRate = 96000, kF = 96;  // 1 ms packets
constexpr std::size_t kCh = 2, kN = 1000, kJump = 700;
constexpr std::uint32_t kJumpFrames = 9600;  // 100 ms: beyond the buffer's 8192-frame window
constexpr std::uint64_t kMs = 1'000'000, kLatency = 2 * kMs;

float sine(std::uint64_t frame) {
  return static_cast<float>(
      0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / kRate));
}

std::uint32_t ts_of(std::size_t i) {
  return static_cast<std::uint32_t>(i * kF + (i >= kJump ? kJumpFrames : 0));
}

std::vector<std::uint8_t> packet(std::size_t i) {
  std::vector<std::uint8_t> p(aoip::rtp::packet_len(kCh, kF));
  aoip::rtp::write_header(p, static_cast<std::uint16_t>(i), ts_of(i), 42);
  for (std::size_t f = 0; f < kF; ++f)
    for (std::size_t c = 0; c < kCh; ++c)
      aoip::sample::put24(p.data() + 12 + 3 * (f * kCh + c), sine(i * kF + f));
  return p;
}

TEST(Impaired, CountersMatchTheLogAndTheGapIsPredicted) {
  aoip::impair::Settings s;
  s.seed = 43;
  s.loss = 0.02, s.dup = 0.03, s.reorder = 0.02, s.late = 0.01;
  s.base_ns = 100'000, s.jitter_ns = 400'000, s.late_ns = 5 * kMs;
  s.drop = {300, 301, 302};
  for (std::size_t i = 0; i < 3; ++i) s.spare.insert(i);  // the anchor
  for (std::size_t i = kJump - 8; i <= kJump + 8; ++i) s.spare.insert(i);
  aoip::impair::Impair imp(s);
  const auto deliveries = imp.schedule(kN, kMs);
  const auto& log = imp.log();

  Flow flow(kCh, 0, kRate, kF);
  const auto peer = aoip::sock::ip4(198, 18, 0, 1), self = aoip::sock::ip4(198, 18, 0, 2);
  std::vector<float> input(kF * kCh);
  std::uint64_t missed = 0, shift = 0, seen = 0;
  std::size_t next = 0;
  std::vector<std::vector<float>> gap_ticks;
  for (std::size_t k = 0; k < kN; ++k) {
    const std::uint64_t read_at = k * kMs + kLatency;
    for (; next < deliveries.size() && deliveries[next].at <= read_at; ++next)
      flow.receive(packet(deliveries[next].index), peer, false, self, deliveries[next].at);
    // The jump is a step of the master's time, which moves the grid's read positions too (here
    // from the re-anchor on); a sender that jumps alone stays off them and is not read again.
    if (flow.jitter.reanchors() != seen) seen = flow.jitter.reanchors(), shift = kJumpFrames;
    if (flow.gather(static_cast<std::uint32_t>(k * kF + shift), input, kCh, 0)) ++missed;
    if (k >= 299 && k <= 303) gap_ticks.push_back(input);
  }
  for (; next < deliveries.size(); ++next)
    flow.receive(packet(deliveries[next].index), peer, false, self, deliveries[next].at);

  std::size_t late_dups = 0;
  for (auto i : log.late) late_dups += log.duplicated.count(i);
  ASSERT_FALSE(log.lost.empty());
  ASSERT_FALSE(log.duplicated.empty());
  ASSERT_FALSE(log.reordered.empty());
  ASSERT_FALSE(log.late.empty());
  EXPECT_EQ(flow.jitter.reanchors(), 1u);
  // The jump's first two packets are late; the third re-anchors.
  EXPECT_EQ(flow.jitter.late(), log.late.size() + late_dups + 2);
  EXPECT_EQ(flow.jitter.duplicates(), log.duplicated.size() - late_dups);
  EXPECT_EQ(missed, log.lost.size() + log.late.size() + 2);
  EXPECT_EQ(flow.underruns, missed);

  // The 3 ms gap (ticks 300–302) is continued from the sine: the first millisecond follows
  // it closely, the rest fades, nothing drops to silence at once.
  double err = 0, energy = 0;
  for (std::size_t f = 0; f < kF; ++f) {
    err = std::max(err, static_cast<double>(std::fabs(gap_ticks[1][f * kCh] - sine(300 * kF + f))));
    energy += gap_ticks[2][f * kCh] * gap_ticks[2][f * kCh];
  }
  EXPECT_LT(err, 0.05);
  EXPECT_GT(energy, 1.0);  // the third gap tick, well into the fade, still carries the sine
}

}  // namespace impair_test
}  // namespace engine::net
