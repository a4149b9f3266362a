// The meter frame in the owner: output and input meters while watched, plug-in loads into
// the frame, the pool and the sampler, strip rows and a running benchmark (the pieces are in
// meter_loads_test.cpp).

#include <memory>

#include <gtest/gtest.h>

#include "src/engine/benchmark/runner.hpp"
#include "src/engine/owner/meter_frame.hpp"
#include "src/engine/owner/port/records.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/chan/latest.hpp"

namespace engine {
namespace {

using namespace audio_io;
using test::kMeter;
using test::kMs;
using test::kTick;

// ----- in the owner -----

// The owner on a virtual card with three outputs, its meter frames kept, the real pool over
// stub hosts and live performance records.
class CardRig : public test::CardOwner {
 public:
  CardRig()
      : CardRig(
            std::make_shared<perf::Records>(perf::Records::Sources{}, 0, false, 0, quiet_host()),
            std::make_shared<Latest<MetersFrame>>()) {}

  std::shared_ptr<perf::Records> perf;
  std::shared_ptr<Latest<MetersFrame>> meters;

  plan::Records& records() { return const_cast<plan::Rt&>(owner().plan_rt()).records(); }
  void tick() {
    cycles(500 * kMs);
    run_inbox();
    EXPECT_EQ(owner().turn(kTick), Owner::Turned::Worked);
  }
  // The device's cycles for one meter period, then the meter turn; its frame.
  proto::Meters meter_turn() {
    cycles(34 * kMs);
    EXPECT_EQ(owner().turn(kMeter), Owner::Turned::Worked);
    if (!meters->get()) {
      ADD_FAILURE() << "no frame";
      return {};
    }
    return meters->get()->value;
  }

 private:
  CardRig(std::shared_ptr<perf::Records> p, std::shared_ptr<Latest<MetersFrame>> m)
      : CardOwner({.card = [](VirtualDeviceDesc& d) { d.outputs = 3; },
                   .pool = true,
                   .perf = p,
                   .meters = m}),
        perf(std::move(p)),
        meters(std::move(m)) {}
  static perf::Host quiet_host() {
    perf::Host h;
    h.system = [] { return std::optional<perf::SystemMemory>{}; };
    h.mono_ns = [] { return std::uint64_t{0}; };
    return h;
  }
};

TEST(OwnerMeterFrame, OutputsAreMeteredOnlyWhileWatched) {
  CardRig rig;
  rig.open();
  auto& peaks = *rig.records().output_meters.peaks;
  EXPECT_TRUE(rig.meter_turn().outputs.empty());

  // A peak left from an earlier watch is not the new watch's first reading.
  peaks[1].raise(0.7f);
  rig.command(proto::cmd::WatchOutputs{});
  peaks[1].raise(0.5f);
  const auto frame = rig.meter_turn();
  ASSERT_EQ(frame.outputs.size(), 1u);
  EXPECT_EQ(frame.outputs[0].first, "virtual:card");
  ASSERT_EQ(frame.outputs[0].second.size(), 3u);
  EXPECT_EQ(frame.outputs[0].second[1], 0.5f);
  EXPECT_EQ(rig.meter_turn().outputs,
            (std::vector<proto::DeviceLevels>{{"virtual:card", {0.0f, 0.0f, 0.0f}}}))
      << "taken by the frame before";
  // Asked again while it runs: what was raised since the last frame stays.
  peaks[2].raise(0.25f);
  rig.command(proto::cmd::WatchOutputs{});
  EXPECT_EQ(rig.meter_turn().outputs,
            (std::vector<proto::DeviceLevels>{{"virtual:card", {0.0f, 0.0f, 0.25f}}}));
}

TEST(OwnerMeterFrame, InputsOfTheWatchedDeviceAreMeteredWhileWatched) {
  CardRig rig;
  rig.open();
  auto& peaks = *rig.records().input_meters.peaks;
  EXPECT_FALSE(rig.meter_turn().inputs);
  rig.command(proto::cmd::WatchInputs{"virtual:card"});
  peaks[1].raise(0.25f);
  EXPECT_EQ(rig.meter_turn().inputs, (proto::DeviceLevels{"virtual:card", {0.0f, 0.25f}}));
  // Taken: the next frame holds only what came since.
  EXPECT_EQ(rig.meter_turn().inputs, (proto::DeviceLevels{"virtual:card", {0.0f, 0.0f}}));
  rig.command(proto::cmd::WatchInputs{"virtual:nothing"});
  EXPECT_FALSE(rig.meter_turn().inputs);
}

TEST(OwnerMeterFrame, PluginLoadsReachTheFrameThePoolAndTheSampler) {
  CardRig rig;
  rig.open();
  const proto::Inserts delay{proto::InsertKind{proto::insert::TestDelay{1}}};
  const auto a = rig.strip(delay);
  const auto b = rig.strip(delay);
  const auto rt = [&](proto::StripId id) { return rig.pool().sandboxes().at(id).rt; };
  for (const auto id : {a, b}) {
    ASSERT_NE(rt(id)->segment, nullptr);
    rt(id)->running.store(true);
    shm::raise(rt(id)->segment->busy_max_us, 9000);
  }
  EXPECT_TRUE(rig.meter_turn().load.empty()) << "the start-up reading is dropped";
  EXPECT_EQ(rig.perf->sampler().smoothed_count(), 0u);

  shm::raise(rt(a)->segment->busy_max_us, 300);
  shm::raise(rt(b)->segment->busy_max_us, 600);
  const auto load = rig.meter_turn().load;
  const std::uint32_t rate = proto::open_of(rig.state().device_state)->rate;
  const auto expect = [&](proto::StripId id, std::uint32_t us) {
    return chunk_load(us, rate, rt(id)->block, rt(id)->gather);
  };
  ASSERT_EQ(load, (proto::StripLevels{{a, expect(a, 300)}, {b, expect(b, 600)}}));
  EXPECT_GT(load[1].second, 0.0f);
  EXPECT_EQ(rig.pool().load_peaks().at(a), 300u);
  EXPECT_EQ(rig.pool().load_peaks().at(b), 600u);
  // The sampler smooths over 30 frames.
  EXPECT_FLOAT_EQ(rig.perf->sampler().smoothed(b), load[1].second / 30.0f);

  // The pool's own tick still sees the worst busy time since it last looked, though the
  // meter turns took it from the segment.
  shm::raise(rt(b)->segment->busy_max_us, 100);
  rig.tick();
  ASSERT_NE(rig.pool().load_watch(b), nullptr);
  EXPECT_EQ(rig.pool().load_watch(b)->block_us, 600u);
  EXPECT_EQ(rig.pool().load_peaks().at(b), 0u);
}

// The live records name their rows from the owner's state, as the report shows them.
TEST(OwnerPerfRecords, StripRowsTakeTheirNamesFromTheConsole) {
  CardRig rig;
  rig.open();
  const auto id = rig.strip({proto::InsertKind{proto::insert::TestDelay{1}}});
  const std::string name = rig.state().strips.back().name;
  ASSERT_FALSE(name.empty());
  rig.perf->pool_events({perf::ev::StripTrouble{1, 1, id}});
  rig.tick();
  const auto c = rig.perf->tally().wire_upto(16);
  ASSERT_EQ(c.strips.worst.size(), 1u);
  EXPECT_EQ(c.strips.worst[0].id, id);
  EXPECT_EQ(c.strips.worst[0].name, name);
}

// While a run goes on, its own sampler takes the loads too, and the frame's loudest output
// raises the run's maximum; a frame without output meters tells the run nothing.
TEST(OwnerMeterFrame, ARunningBenchmarkTakesTheFramesLoudestOutputAndLoads) {
  CardRig rig;
  rig.open();
  const auto id = rig.strip({proto::InsertKind{proto::insert::TestDelay{1}}});
  const std::uint64_t member = rig.pool().sandboxes().at(id).member;
  rig.post(req::HostSaid{id.value, member, shm::from_host::Running{1, 64, 1, {64}, 0}});
  rig.run_inbox();
  const auto& rt = rig.pool().sandboxes().at(id).rt;
  rt->running.store(true);
  rig.meter_turn();  // the start-up reading

  proto::BenchSpec spec;
  spec.mode = proto::BenchMode::Soak;
  spec.soak_k = 8;
  spec.soak_secs = 60;
  spec.soak_session = true;
  rig.command(proto::cmd::StartBenchmark{spec});
  const benchmark::Runner* run = rig.owner().bench_runner();
  ASSERT_NE(run, nullptr);

  auto& peaks = *rig.records().output_meters.peaks;
  peaks[2].raise(0.25f);
  rig.meter_turn();
  EXPECT_FALSE(run->levels_seen) << "the outputs are not metered";

  // A client's watch does not pass while a run holds the console: the restore meters them.
  rig.records().output_meters.window->store(1);
  peaks[2].raise(0.25f);
  shm::raise(rt->segment->busy_max_us, 500);
  const auto frame = rig.meter_turn();
  EXPECT_TRUE(run->levels_seen);
  EXPECT_EQ(run->loudest, 0.25f);
  ASSERT_EQ(frame.load.size(), 1u);
  EXPECT_GT(frame.load[0].second, 0.0f);
  EXPECT_FLOAT_EQ(run->meter.sampler().smoothed(id), frame.load[0].second / 30.0f);
  EXPECT_FLOAT_EQ(rig.perf->sampler().smoothed(id), frame.load[0].second / 30.0f);

  peaks[0].raise(0.1f);
  rig.meter_turn();
  EXPECT_EQ(run->loudest, 0.25f) << "a running maximum";
}

}  // namespace
}  // namespace engine
