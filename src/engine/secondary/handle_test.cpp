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
    link->handle = std::make_shared<Counted>(1, 256);
    link->handle->with_out(static_cast<std::uint32_t>(outs), 256);
    e.push_back({link, 0, 0, false});
  }
  Counted& h() { return *link->handle; }
  // The link end writes frames [from, to) with value v.
  void write(std::uint64_t from, std::uint64_t to, float v = 1.0F) {
    for (std::uint64_t k = from; k < to; ++k) h().rx().write(k, &v, 1);
  }
  void pop(std::uint64_t frames) { pop_links<Buf>(e, dest, frames); }
};

TEST(HandleTest, WithoutARampPresentFramesPassAndAbsentOnesCountHolesOrEmpty) {
  LinkRig r;
  r.h().first[0] = 0;
  r.h().first[1] = 0;
  r.write(0, 4);
  r.write(6, 8);  // 4 and 5 missing while 6 and 7 arrived: holes; 8 onwards: empty
  r.pop(10);
  EXPECT_EQ(r.dest[0][3], 1.0F);
  EXPECT_EQ(r.dest[0][4], 0.0F);
  EXPECT_EQ(r.dest[0][7], 1.0F);
  EXPECT_EQ(r.h().holes.load(), 2U);
  EXPECT_EQ(r.h().empty.load(), 2U);
  EXPECT_EQ(r.h().starved.load(), 4U);
  EXPECT_EQ(r.h().rx().read(), 10U);
  EXPECT_EQ(r.h().rx_position.load(), 10U) << "the link end's receive thread hears it";
  // Counting starts where the link end marks it: before, and with no mark, nothing counts.
  r.h().first[0] = 100;
  r.h().first[1] = 100;
  r.pop(4);
  r.h().first[0] = tessarine::clock_end::kNoMark;
  r.h().first[1] = tessarine::clock_end::kNoMark;
  r.pop(4);
  EXPECT_EQ(r.h().empty.load(), 2U);
  EXPECT_EQ(r.h().starved.load(), 4U);
  // The two marks are apart: an outage clears only the second, starved frames still count.
  r.h().first[0] = 0;
  r.pop(4);
  EXPECT_EQ(r.h().empty.load(), 2U);
  EXPECT_EQ(r.h().starved.load(), 8U);
}

TEST(HandleTest, ARampFallsOverTheFadeWhileFramesAreMissingAndReturns) {
  LinkRig r;
  r.h().leeway = 64;
  r.h().margin = 8;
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
  r.h().leeway = 19;
  r.h().gain = 0.0F;
  r.pop(4);
  EXPECT_EQ(r.dest[0][0], 1.0F);
}

TEST(HandleTest, CycleRecordAndStampedOutput) {
  LinkRig r;
  cycle_start(r.e, 4, 777);
  tessarine::clock_end::Published seen;
  ASSERT_TRUE(r.h().read_published(seen));
  EXPECT_EQ(seen, (tessarine::clock_end::Published{0, 777, 4}));
  r.pop(4);  // the first block: reader 4, so the block carries positions 0 … 3
  std::vector<Buf> outs(1, Buf(4, 0.5F));
  block_output<Buf>(r.e, outs, 4, 777, 960.0F, -1.0F, 960.0F);
  auto& o = *r.h().tx();
  float v = 0.0F;
  ASSERT_TRUE(o.read_frame(0, &v));
  ASSERT_TRUE(o.read_frame(1, &v));
  EXPECT_FLOAT_EQ(v, 0.5F * 959.0F / 960.0F) << "faded by the device output's ramp";
  EXPECT_TRUE(o.holds(3));
  EXPECT_EQ(o.top(), 4U);
  EXPECT_EQ(r.h().out_written.load(), 4U);
  // The next cycle's record carries the reader position.
  cycle_start(r.e, 4, 888);
  ASSERT_TRUE(r.h().read_published(seen));
  EXPECT_EQ(seen, (tessarine::clock_end::Published{4, 888, 4}));
  // Frames already written are left; frames behind the link end's read position are skipped.
  std::vector<Buf> loud(1, Buf(4, 3.0F));
  block_output<Buf>(r.e, loud, 4, 777, 960.0F, 1.0F, 960.0F);
  ASSERT_TRUE(o.read_frame(1, &v));
  EXPECT_FLOAT_EQ(v, 0.5F * 959.0F / 960.0F);
  o.set_read(300);
  r.h().rx().set_read(8);
  block_output<Buf>(r.e, outs, 4, 777, 960.0F, 1.0F, 960.0F);
  EXPECT_FALSE(o.holds(4)) << "behind the link end's read position";
  EXPECT_EQ(r.h().out_written.load(), 8U) << "the written position still advances";
  // A handle without a send ring only advances its written position.
  LinkRig in_only(0);
  in_only.h().rx().set_read(12);
  block_output<Buf>(in_only.e, outs, 4, 1, 960.0F, 1.0F, 960.0F);
  EXPECT_EQ(in_only.h().out_written.load(), 12U);
}

}  // namespace
}  // namespace engine::secondary
