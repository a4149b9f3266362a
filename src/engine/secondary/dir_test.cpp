/*
 * Runs the follower side of a link against the ring and drift code on simulated time. `Sim` drives
 * a clock side and a follower side from one loop that picks whichever is due first, so a rate
 * error of some ppm shows as a slowly moving ring fill. The long runs check lock, measured drift
 * and re-centre counts; the shorter tests call `InDir` and `OutDir` directly to check silence,
 * fades and refused ratios.
 */
#include "src/engine/secondary/dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace engine::secondary {
namespace {

constexpr std::uint64_t kSec = 1'000'000'000;

enum class Kind { Duplex, InputOnly, OutputOnly };

// A 48 kHz clock device taking 256-frame cycles and a 44.1 kHz follower whose clock runs `ppm`
// fast, interleaved in time order on a simulated clock (no threads: the run repeats bit for
// bit).
struct Sim {
  Sim(Kind k, double ppm, std::uint64_t follower_frames = 256, bool locked = false)
      : kind(k), ff(follower_frames) {
    const std::uint64_t ins = kind == Kind::OutputOnly ? 0 : 2;
    const std::uint64_t outs = kind == Kind::InputOnly ? 0 : 2;
    link = Link::make(48000, 44100, ins, outs);
    if (ins) in.emplace(*InDir::make(2, 44100, 48000, locked));
    // The output estimates drift only when there is no input; in a duplex link it follows the
    // ratio the input stores.
    if (outs) out.emplace(*OutDir::make(2, 44100, 48000, locked, ins == 0));
    // In nanoseconds: 256 frames at 44.1 kHz last 5.80499 ms, and at +100 ppm 5.80441 ms.
    follower_period = static_cast<double>(ff) / (44100.0 * (1.0 + ppm * 1e-6)) * 1e9;
    dev_in.resize(2 * ff);
    dev_out.resize(2 * ff);
    plan_in.assign(2, std::vector<float>(256));
  }

  void clock_cycle(std::uint64_t now) {
    std::vector<LinkEntry> e{{link, 0, 0, false}};
    cycle_start(e, 256, now);
    pop_links<std::vector<float>>(e, plan_in, 256);
    std::vector<std::vector<float>> outs(2, std::vector<float>(256, 0.25F));
    block_output<std::vector<float>>(e, outs, 256, now, 960.0F, 1.0F, 960.0F);
  }
  void follower_cycle(std::uint64_t now) {
    if (in) {
      // `i / 2` gives both channels of a frame the same value, and `phase` keeps the sine
      // continuous across cycles.
      for (std::size_t i = 0; i < dev_in.size(); ++i)
        dev_in[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(phase + i / 2)));
      phase += ff;
      // Input goes first because it stores the ratio that a duplex output reads in the same cycle.
      in->callback(*link, dev_in, ff, now);
    }
    if (out) out->callback(*link, dev_out, ff, now);
  }
  // Runs until `until_s` seconds of simulated time.
  void run(double until_s) {
    // An absolute time: with `t0` at 1 s, run(61.0) covers 60 s.
    const double end = until_s * 1e9;
    while (true) {
      // Times are computed from cycle counts, not summed, so rounding errors do not pile up over a
      // run. The follower starts 0.37 ms after the clock side, and a tie goes to the clock side.
      const double tc = t0 + static_cast<double>(clock_n) * (256.0 / 48000.0 * 1e9);
      const double tf = t0 + 0.37e6 + static_cast<double>(follower_n) * follower_period;
      if (std::min(tc, tf) > end) break;
      if (tc <= tf) {
        clock_cycle(static_cast<std::uint64_t>(tc));
        ++clock_n;
      } else {
        follower_cycle(static_cast<std::uint64_t>(tf));
        ++follower_n;
      }
    }
  }
  const Drift& drift() const { return in ? in->drift() : *out->drift(); }
  std::uint32_t recentres() const {
    return (link->input ? link->input->recentres.load() : 0) +
           (link->output ? link->output->recentres.load() : 0);
  }

  Kind kind;
  std::uint64_t ff;
  std::shared_ptr<Link> link;
  std::optional<InDir> in;
  std::optional<OutDir> out;
  double follower_period = 0;
  // Not 0, because ring_fill() takes a time stamp of 0 to mean a side that has not run.
  double t0 = 1e9;
  std::uint64_t clock_n = 0, follower_n = 0, phase = 0;
  std::vector<float> dev_in, dev_out;
  std::vector<std::vector<float>> plan_in;
};

TEST(DirTest, LocksAtPlusAndMinus100PpmInEveryDirection) {
  for (Kind kind : {Kind::Duplex, Kind::InputOnly, Kind::OutputOnly})
    for (double ppm : {100.0, -100.0}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " ppm " << ppm);
      Sim r(kind, ppm);
      r.run(61.0);
      EXPECT_EQ(r.link->lock_state(), Lock::Locked);
      EXPECT_LE(std::fabs(r.drift().err), 2.0);
      EXPECT_NEAR(r.link->ppm.load(), ppm, 2.0);
      EXPECT_EQ(r.recentres(), kind == Kind::Duplex ? 2U : 1U) << "one centring per ring, no slip";
      EXPECT_EQ(r.link->drifted.load(), 0);
      if (kind == Kind::Duplex) {
        // At +100 ppm this expects 0.91875 * 1.0001 = 0.918842; the tolerance is about 1 ppm.
        EXPECT_NEAR(1.0 / r.link->ratio.load(), 44100.0 / 48000.0 * (1.0 + ppm * 1e-6), 1e-6);
      }
    }
}

// A 4096-frame follower at 44.1 kHz takes 4459 clock frames (93 ms) per cycle from its
// output ring: that is its period, not a pause.
TEST(DirTest, ALongFollowerCycleIsNoPause) {
  Sim r(Kind::OutputOnly, 30.0, 4096);
  r.run(61.0);
  EXPECT_EQ(r.link->output->recentres.load(), 1U);
  EXPECT_EQ(r.link->output->ran_out.load(), 0U);
  // update() writes the newest slip at index 2, so 0 there means it has not asked for a re-centre.
  EXPECT_EQ(r.drift().slip_times[2], 0U);
}

TEST(DirTest, NonFiniteInputReachesTheClockAsZeroAndFadesInAfterACentring) {
  auto link = Link::make(48000, 48000, 1, 0);
  auto in = *InDir::make(1, 48000, 48000, false);
  std::vector<float> block(64, 1.0F);
  // Fill until the ring is centred (the consumer takes 64-frame blocks).
  std::uint64_t now = kSec;
  // No clock cycle runs here, so the test sets the consumer's block itself; the fill target is
  // computed from it.
  link->input->consumer_block = 64;
  int pops = 0;
  std::vector<float> got;
  // 1'333'333 ns is 64 frames at 48 kHz, so both sides move at the same rate.
  for (int i = 0; i < 200 && got.size() < 2000; ++i, now += 1'333'333) {
    in.callback(*link, block, 64, now);
    if (link->input->begin_pop(64, now)) {
      ++pops;
      for (int k = 0; k < 64; ++k) got.push_back(link->input->pop());
    }
  }
  ASSERT_GT(pops, 0);
  // Pushed while centring: silence; afterwards a 960-frame ramp up to full level.
  std::size_t first = 0;
  while (first < got.size() && got[first] == 0.0F) ++first;
  ASSERT_LT(first + 960, got.size());
  // 100 frames into the ramp the gain is about 100 / 960 = 0.10.
  EXPECT_GT(got[first + 100], 0.0F);
  EXPECT_LT(got[first + 100], 0.2F);
  EXPECT_NEAR(got[first + 959], 1.0F, 0.02F);

  for (float bad : {NAN, INFINITY, -INFINITY}) {
    std::vector<float> poison(64, bad);
    auto l2 = Link::make(48000, 48000, 1, 0);
    auto d2 = *InDir::make(1, 48000, 48000, false);
    d2.callback(*l2, poison, 64, kSec);
    d2.callback(*l2, poison, 64, kSec + 1'333'333);
    while (l2->input->length() > 0) {
      const float v = l2->input->pop();
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_EQ(v, 0.0F);
    }
  }
}

TEST(DirTest, OutputWhileItsRingCentresIsSilent) {
  auto link = Link::make(48000, 48000, 0, 2);
  auto out = *OutDir::make(2, 48000, 48000, false, true);
  link->output->push_block(100, 256, kSec, [](auto, auto) { return 0.5F; });
  // The 7.0 exposes samples that the callback leaves unwritten.
  std::vector<float> dev(2 * 256, 7.0F);
  out.callback(*link, dev, 256, kSec);
  for (float v : dev) ASSERT_EQ(v, 0.0F);
  EXPECT_TRUE(link->output->centring());
}

TEST(DirTest, CreationRefusesRatiosBeyond256) {
  // Both refused cases have a ratio of 48000 / 100 = 480; the accepted one has 0.25.
  EXPECT_FALSE(InDir::make(2, 100, 48000, false).has_value());
  auto bad = OutDir::make(2, 48000, 100, false, true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().empty());
  EXPECT_TRUE(InDir::make(2, 192000, 48000, false).has_value());
}

}  // namespace
}  // namespace engine::secondary
