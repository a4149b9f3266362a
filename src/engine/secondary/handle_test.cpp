#include "src/engine/secondary/ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace engine::secondary {
namespace {

using Buf = std::vector<float>;

struct LinkRig {
  std::shared_ptr<Link> link = std::make_shared<Link>("link:5");
  std::vector<LinkEntry> e;
  std::vector<Buf> dest = std::vector<Buf>(2, Buf(64, 9.0F));
  LinkRig(std::uint64_t outs = 1) {
    link->handle = std::make_shared<Counted>(1, 256, outs, 256);
    e.push_back({link, 0, 0, false});
  }
  Counted& h() { return *link->handle; }
  // The link end writes frames [from, to) with value v.
  void write(std::uint64_t from, std::uint64_t to, float v = 1.0F) {
    for (std::uint64_t k = from; k < to; ++k) {
      h().in.samples[k & h().in.mask] = v;
      h().in.stamps[k & h().in.mask].store(k + 1);
    }
    h().written = std::max(h().written.load(), to);
  }
  void pop(std::uint64_t frames) { pop_links<Buf>(e, dest, frames); }
};

TEST(HandleTest, WithoutARampPresentFramesPassAndAbsentOnesCountLostOrLate) {
  LinkRig r;
  r.h().counted_from = 0;
  r.h().missing_from = 0;
  r.write(0, 4);
  r.write(6, 8);  // 4 and 5 missing while 6 and 7 arrived: lost; 8 onwards: late
  r.pop(10);
  EXPECT_EQ(r.dest[0][3], 1.0F);
  EXPECT_EQ(r.dest[0][4], 0.0F);
  EXPECT_EQ(r.dest[0][7], 1.0F);
  EXPECT_EQ(r.h().lost.load(), 2U);
  EXPECT_EQ(r.h().late.load(), 2U);
  EXPECT_EQ(r.h().missing.load(), 4U);
  EXPECT_EQ(r.h().reader.load(), 10U);
  // Counting starts where the link end says: before it, nothing is counted.
  r.h().counted_from = 100;
  r.h().missing_from = 100;
  r.pop(4);
  EXPECT_EQ(r.h().late.load(), 2U);
  EXPECT_EQ(r.h().missing.load(), 4U);
}

TEST(HandleTest, ARampFallsOverTheFadeWhileFramesAreMissingAndReturns) {
  LinkRig r;
  r.h().depth = 64;
  r.h().fade = 8;
  r.h().gain = 1.0F;
  r.write(0, 8);  // fewer than frames + fade ahead: falling
  r.pop(4);
  EXPECT_FLOAT_EQ(r.dest[0][0], 7.0F / 8);
  EXPECT_FLOAT_EQ(r.dest[0][3], 4.0F / 8);
  EXPECT_FLOAT_EQ(r.h().gain, 0.5F);
  r.write(8, 40);  // plenty ahead again: rising
  r.pop(4);
  EXPECT_FLOAT_EQ(r.dest[0][0], 5.0F / 8);
  EXPECT_FLOAT_EQ(r.h().gain, 1.0F);
  // A depth under frames + 2 × fade: no ramp, full level.
  r.h().depth = 19;
  r.h().gain = 0.0F;
  r.pop(4);
  EXPECT_EQ(r.dest[0][0], 1.0F);
}

TEST(HandleTest, CycleRecordAndStampedOutput) {
  LinkRig r;
  r.h().reader = 0;
  cycle_start(r.e, 4, 777);
  EXPECT_EQ(r.h().seq.load(), 2U);
  EXPECT_EQ(r.h().cycle_frames.load(), 4U);
  EXPECT_EQ(r.h().cycle_ns.load(), 777U);
  r.pop(4);  // the first block: reader 4, so the block carries positions 0 … 3
  std::vector<Buf> outs(1, Buf(4, 0.5F));
  block_output<Buf>(r.e, outs, 4, 777, 960.0F, -1.0F, 960.0F);
  auto& o = *r.h().out;
  EXPECT_EQ(o.stamps[0].load(), 1U);
  EXPECT_EQ(o.stamps[3].load(), 4U);
  EXPECT_FLOAT_EQ(o.samples[1], 0.5F * 959.0F / 960.0F);
  EXPECT_EQ(r.h().highest.load(), 4U);
  EXPECT_EQ(r.h().out_written.load(), 4U);
  // Frames already stamped are left; frames behind the consumed position are skipped.
  o.samples[1] = 3.0F;
  r.h().reader = 4;
  block_output<Buf>(r.e, outs, 4, 777, 960.0F, 1.0F, 960.0F);
  EXPECT_EQ(o.samples[1], 3.0F);
  r.h().consumed = 300;
  r.h().reader = 8;
  block_output<Buf>(r.e, outs, 4, 777, 960.0F, 1.0F, 960.0F);
  EXPECT_EQ(o.stamps[4].load(), 0U) << "behind the consumed position";
  EXPECT_EQ(r.h().out_written.load(), 8U) << "the written position still advances";
  // A handle without an output ring only advances its written position.
  LinkRig in_only(0);
  in_only.h().reader = 12;
  block_output<Buf>(in_only.e, outs, 4, 1, 960.0F, 1.0F, 960.0F);
  EXPECT_EQ(in_only.h().out_written.load(), 12U);
}

}  // namespace
}  // namespace engine::secondary
