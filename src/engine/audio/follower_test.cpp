// Follower streams driven directly: the input conversions, the scratch sizes, the output's
// overload check and its fade on close, and the drop that waits for it.

#include "src/engine/audio/follower.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "src/engine/audio/testing/audio.hpp"

namespace engine::audio {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

// Signed formats divide by their negative full scale, so the lowest code gives exactly -1 and the
// highest stays one step short: 32767 / 32768 for I16. Unsigned codes are centred first, so 0 maps
// to -1.
TEST(FollowerStreamTest, InputConversionEnds) {
  EXPECT_EQ(sec_in<SampleFormat::I16>(-32768), -1.0F);
  EXPECT_EQ(sec_in<SampleFormat::I16>(32767), 0.999969482421875F);
  EXPECT_EQ(sec_in<SampleFormat::U16>(0), -1.0F);
  EXPECT_EQ(sec_in<SampleFormat::U16>(65535), 0.999969482421875F);
  EXPECT_EQ(sec_in<SampleFormat::I24>(-8388608), -1.0F);
  EXPECT_EQ(sec_in<SampleFormat::I24>(8388607), 0.99999988079071044921875F);
  EXPECT_EQ(sec_in<SampleFormat::U24>(0), -1.0F);
  EXPECT_EQ(sec_in<SampleFormat::I32>(std::numeric_limits<std::int32_t>::min()), -1.0F);
  // A float has 24 significant bits, too few for 2147483647 / 2147483648, so the top code rounds
  // up to 1.
  EXPECT_EQ(sec_in<SampleFormat::I32>(std::numeric_limits<std::int32_t>::max()), 1.0F);
  EXPECT_EQ(sec_in<SampleFormat::U32>(0), -1.0F);
  EXPECT_EQ(sec_in<SampleFormat::U32>(4294967295U), 1.0F);
  // Floats pass as they are; the input direction replaces what is not finite.
  EXPECT_TRUE(std::isnan(sec_in<SampleFormat::F32>(NAN)));
  EXPECT_EQ(sec_in<SampleFormat::F32>(-INFINITY), -INFINITY);
  // Beyond the range of a float, so the narrowing gives infinity, which is passed on too.
  EXPECT_EQ(sec_in<SampleFormat::F64>(1e300), INFINITY);
  EXPECT_EQ(sec_in<SampleFormat::F64>(0.1), 0.1F);
}

TEST(FollowerStreamTest, ScratchFrames) {
  EXPECT_EQ(scratch_frames(std::nullopt), 4096U);
  // A range that allows no frames still gets one, while only a missing range falls back to 4096.
  EXPECT_EQ(scratch_frames(audio_io::FrameRange{0, 0}), 1U);
  EXPECT_EQ(scratch_frames(audio_io::FrameRange{16, 40000}), 32768U);
  EXPECT_EQ(scratch_frames(audio_io::FrameRange{16, 512}), 512U);
}

// Members initialise in this order, and the core needs the clock, time, shared state and link
// before it. The clock stands at 1000 ms and never advances; only the playback instant moves, and
// the overload check looks at nothing else.
struct OutRig {
  rt::ManualClock clock{1'000 * kMs};
  Time time{&clock, 0};
  std::shared_ptr<Shared> shared = new_shared(1, time);
  std::shared_ptr<secondary::Link> link = secondary::Link::make(48000, 48000, 0, 1);
  SecOutputCore core{
      *secondary::OutDir::make(1, 48000, 48000, false, true), 256, 1, 48000, shared, link};
  std::vector<float> buf = std::vector<float>(256, 9.0F);
  std::uint64_t play = 2'000 * kMs;

  // The buffer is refilled with 9 before the callback, so a sample it failed to write would show.
  // The default gap is the length of 256 frames at 48000.
  void cycle(std::size_t frames = 256, std::uint64_t gap = 5'333'333) {
    buf.assign(frames, 9.0F);
    play += gap;
    core.run<SampleFormat::F32>(std::as_writable_bytes(std::span(buf)), play);
  }
};

TEST(FollowerStreamTest, OverloadsCountOnlyLateCycles) {
  OutRig r;
  r.cycle(256, 0);
  EXPECT_EQ(r.shared->overloads.load(), 0U) << "the first cycle never counts";
  // The period is 5333333 ns in whole numbers, so the limit is 5333333 + 2666666 = 7999999 ns: a
  // gap of exactly that passes and one nanosecond more counts.
  const std::uint64_t p = 256ULL * 1'000'000'000 / 48000;
  r.cycle(256, p + p / 2);
  EXPECT_EQ(r.shared->overloads.load(), 0U);
  r.cycle(256, p + p / 2 + 1);
  EXPECT_EQ(r.shared->overloads.load(), 1U);
  // Without the check for an earlier instant, the unsigned difference would wrap to a huge gap and
  // count as an overload.
  r.play -= 10 * kMs;
  r.cycle(256, 0);
  EXPECT_EQ(r.shared->overloads.load(), 1U) << "an earlier instant is no elapsed time";
}

TEST(FollowerStreamTest, CloseFadesOver960FramesThenReportsFaded) {
  OutRig r;
  r.cycle();
  Shared::set(r.shared->closing, true);
  // Four cycles make 1024 frames, so the 960-frame ramp ends inside the fourth. That cycle began
  // with gain left, so it does not report yet; the next one, entered at gain 0, does.
  for (int i = 1; i <= 4; ++i) {
    r.cycle();
    EXPECT_EQ(r.shared->faded.load(), 0) << i;
  }
  EXPECT_EQ(r.core.gain, 0.0F);
  r.cycle();
  EXPECT_EQ(r.shared->faded.load(), 1);
  for (float v : r.buf) ASSERT_EQ(v, 0.0F);
  // Cleared by hand to show that each later callback sets the flag again.
  r.shared->faded = 0;
  r.cycle(0);
  EXPECT_EQ(r.shared->faded.load(), 1) << "a cycle of no bytes still reports the fade";
  EXPECT_EQ(r.shared->output_heartbeat.load(), 1000U);
}

TEST(FollowerStreamTest, DropWaitsForTheFadeOnlyWhenSomethingPlaysIt) {
  test::Lines lines;
  SecStream input_only;
  input_only.device = "virtual:in";
  input_only.shared = new_shared(1);
  input_only.outs = 0;
  // The record is moved into the drop, so this copy is what the checks read; the join makes sure
  // the thread has finished by then.
  auto shared = input_only.shared;
  drop_secondary_off_thread(std::move(input_only), false).join();
  EXPECT_EQ(shared->closing.load(), 1);
  EXPECT_EQ(shared->faded.load(), 1) << "no output will ever report the fade";
  EXPECT_EQ(lines.count("audio fade-out faded=true dead=false"), 1) << lines.all();

  SecStream both;
  both.device = "virtual:both";
  both.shared = new_shared(1);
  // With outs above 0 the drop leaves faded alone even though no output stream exists, so only the
  // error flag can end this wait early.
  both.outs = 2;
  shared = both.shared;
  Shared::set(shared->error, true);  // a failed stream ends the wait at once
  drop_secondary_off_thread(std::move(both), false).join();
  EXPECT_EQ(shared->faded.load(), 0);
  EXPECT_EQ(lines.count("audio fade-out faded=false dead=true ms=0"), 1) << lines.all();
}

}  // namespace
}  // namespace engine::audio
