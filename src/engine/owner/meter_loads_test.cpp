// The meter frame's output meters and plug-in loads: the flat output record cut per device
// while the outputs are watched, each member's busy time as a share of its chunk (the first
// reading after a start dropped), and the owner handing the loads to the sampler.

#include <memory>

#include <gtest/gtest.h>

#include "src/engine/benchmark/runner.hpp"
#include "src/engine/owner/meter_frame.hpp"
#include "src/engine/owner/port/records.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/sandbox/pool.hpp"

namespace engine {
namespace {

using namespace audio_io;

// ----- the pieces -----

TEST(MeterLoads, ABusyTimeIsAShareOfOneChunk) {
  struct Case {
    std::uint32_t busy_us, rate, block, gather;
    float load;
  };
  for (const auto& c : std::vector<Case>{
           {800, 48000, 64, 2, 0.3f},  // 800 µs of a 2.67 ms chunk
           {2000, 48000, 64, 2, 0.75f},
           {1333, 96000, 128, 1, 0.99975f},
           {800, 48000, 0, 2, 0.0f},  // no block: no load, no division by 0
           {800, 48000, 64, 0, 0.0f},
       })
    EXPECT_FLOAT_EQ(chunk_load(c.busy_us, c.rate, c.block, c.gather), c.load)
        << c.busy_us << " µs at " << c.rate << "/" << c.block << "x" << c.gather;
}

// One member with a segment of its own in memory.
struct FakeMember {
  explicit FakeMember(bool with_segment = true) {
    if (with_segment) rt.segment = seg.get();
    rt.block = 64;
    rt.gather = 2;
  }
  std::unique_ptr<shm::Segment> seg = std::make_unique<shm::Segment>();
  sandbox::SandboxRt rt;
  void busy(std::uint32_t us) { shm::raise(seg->busy_max_us, us); }
  void run(bool on) { rt.running.store(on); }
};

TEST(MeterLoads, MembersAreReadOncePerFrameAfterTheirFirstReading) {
  // Strips out of order, one member not running, one without a segment.
  FakeMember a, b, idle, bare(false);
  a.run(true);
  b.run(true);
  bare.run(true);
  const proto::StripId sa{7}, sb{3}, si{5}, sn{9};
  const std::vector<LoadMember> members{
      {sa, 1, &a.rt}, {sb, 2, &b.rt}, {si, 3, &idle.rt}, {sn, 4, &bare.rt}};
  std::map<proto::StripId, std::uint32_t> peaks;
  const auto peak = [&](proto::StripId s, std::uint32_t us) { peaks[s] = std::max(peaks[s], us); };
  PluginLoads loads;

  // The first reading covers the start-up: taken and dropped.
  a.busy(5000);
  b.busy(9000);
  idle.busy(4000);
  EXPECT_TRUE(loads.read(members, 48000, peak).empty());
  EXPECT_EQ(a.seg->busy_max_us, 0u);
  EXPECT_EQ(b.seg->busy_max_us, 0u);
  EXPECT_EQ(idle.seg->busy_max_us, 4000u) << "a member that does not run is left alone";
  EXPECT_TRUE(peaks.empty());

  a.busy(800);
  b.busy(2000);
  auto got = loads.read(members, 48000, peak);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, sb) << "sorted by strip";
  EXPECT_FLOAT_EQ(got[0].second, 0.75f);
  EXPECT_EQ(got[1].first, sa);
  EXPECT_FLOAT_EQ(got[1].second, 0.3f);
  EXPECT_EQ(peaks, (std::map<proto::StripId, std::uint32_t>{{sa, 800}, {sb, 2000}}));

  // Nothing since: zero loads, peaks kept. The idle member starts: its stale figure is
  // dropped with its first reading. A member that stops starts afresh when it runs again.
  idle.run(true);
  a.run(false);
  got = loads.read(members, 48000, peak);
  EXPECT_EQ(got, (proto::StripLevels{{sb, 0.0f}}));
  EXPECT_EQ(idle.seg->busy_max_us, 0u);
  a.run(true);
  a.busy(1000);
  idle.busy(1600);
  got = loads.read(members, 48000, peak);
  EXPECT_EQ(got, (proto::StripLevels{{sb, 0.0f}, {si, 0.6f}}));
  EXPECT_EQ(peaks.at(sa), 800u);
}

TEST(MeterOutputs, EachDeviceGetsItsOwnOutputsOnlyWhileWatched) {
  using Counts = std::pair<std::uint64_t, std::uint64_t>;
  plan::InputMeters m;
  auto& p = *m.peaks;
  for (std::size_t j = 0; j < p.size(); ++j) p[j].raise(float(j + 1) / 1000.0f);
  proto::MixerState state;
  state.device_state = proto::device_state::Open{48000, 2, 3, 64};
  const std::vector<plan::HwDevice> three{{Counts{2, 4}, "Card", 0, 0},
                                          {Counts{8, 0}, "Mics", 2, 4},  // no outputs
                                          {Counts{2, 2}, "Desk", 10, 4}};

  // Not watched: nothing read, nothing taken.
  EXPECT_TRUE(read_outputs(m, three, state).empty());
  EXPECT_EQ(p[0].take(), 0.001f);

  m.window->store(1);
  auto got = read_outputs(m, three, state);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (proto::DeviceLevels{"Card", {0.0f, 0.002f, 0.003f, 0.004f}}));
  EXPECT_EQ(got[1], (proto::DeviceLevels{"Desk", {0.005f, 0.006f}}));
  // Taken: the next frame covers only what came since.
  EXPECT_EQ(read_outputs(m, three, state)[1], (proto::DeviceLevels{"Desk", {0.0f, 0.0f}}));

  // A lone device has the open clock's outputs; a device reaching past the record is cut.
  got = read_outputs(m, {{std::nullopt, "Solo", 0, 0}}, state);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second.size(), 3u);
  got = read_outputs(m, {{Counts{0, 8}, "Wide", 0, 510}, {Counts{0, 2}, "Past", 0, 512}}, state);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (proto::DeviceLevels{"Wide", {0.511f, 0.512f}}));

  proto::Meters frame;
  EXPECT_EQ(loudest_output(frame), std::nullopt);
  frame.outputs = {{"Card", {0.2f, 0.0f}}, {"Desk", {0.7f}}, {"Off", {}}};
  EXPECT_EQ(loudest_output(frame), 0.7f);
}

}  // namespace
}  // namespace engine
