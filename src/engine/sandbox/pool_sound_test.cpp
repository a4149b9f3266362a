// Sound through the engine's own host processes, placed by the pool: a 997 Hz sine through
// CV Gain at +6 dB comes back doubled, 2 × gather − 1 blocks late, on a shared process and on
// processes of their own.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include <boost/asio/io_context.hpp>

#include "src/engine/sandbox/pool.hpp"
#include "src/engine/sandbox/testing/lockstep.hpp"
#include "src/engine/sandbox/testing/real_hosts.hpp"

namespace engine::sandbox {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(PoolSound, SineThroughCvGainInHostsPlacedByThePool) {
  const testing::BundleHome home({"cv_gain.vst3"});
  constexpr std::uint32_t kBlock = 64, kRate = 48000;
  const double gain_db = 20 * std::log10(2.0);
  for (const std::uint32_t gather : {1u, 2u, 4u}) {
    for (const bool own : {false, true}) {
      const std::string row = "gather " + std::to_string(gather) + (own ? " own" : " shared");
      boost::asio::io_context io;
      testing::Lockstep step(io);
      rt::ManualClock clock(1'000'000'000'000ull);
      PoolConfig cfg;
      cfg.clock = &clock;
      cfg.executor = io.get_executor();
      cfg.events = step.events();
      cfg.launcher = HostLauncher{CV_EXE, {}};
      cfg.sweep_stale = false;
      Pool pool(std::move(cfg));

      proto::MixerState state;
      state.device = proto::DeviceInfo{"alsa:card0", "Card"};
      state.device_state = proto::device_state::Open{kRate, 2, 2, kBlock};
      state.plugin_processes = 1;
      for (std::uint32_t id : {1u, 2u}) {
        proto::Strip s;
        s.id = proto::StripId{id};
        s.name = "S" + std::to_string(id);
        s.width = proto::Width::Stereo;
        s.plugin_block = kBlock * gather;
        s.own_process = own;
        proto::insert::Vst3 v;
        v.path = home.path("cv_gain.vst3");
        v.gain_db = static_cast<float>(gain_db);
        s.inserts = {proto::InsertKind{v}};
        state.strips.push_back(std::move(s));
      }
      pool.reconcile(state, 1, false);
      ASSERT_EQ(pool.sandboxes().size(), 2u) << row;
      EXPECT_EQ(pool.processes().size(), own ? 2u : 1u) << row;

      // Blocks of a 997 Hz sine, strip 2 at half the level of strip 1.
      const auto sine = [&](std::uint64_t b, float level) {
        std::vector<float> v(kBlock);
        for (std::uint32_t i = 0; i < kBlock; ++i)
          v[i] = level * static_cast<float>(std::sin(2 * std::numbers::pi * 997.0 *
                                                     double(b * kBlock + i) / kRate));
        return v;
      };
      // Until both chains run: the host reports Running once it has played the chain a while.
      std::uint64_t b = 0;
      const auto adopted = [&] {
        const auto h = pool.handles();
        return std::all_of(h.begin(), h.end(), [](const auto& e) { return e.second.lane_a != 0; });
      };
      for (; b < 20000 && !adopted(); ++b)
        step.cycle(pool, state,
                   {{proto::StripId{1}, sine(b, 0.5f)}, {proto::StripId{2}, sine(b, 0.25f)}}, 20ms);
      ASSERT_TRUE(adopted()) << row;
      ASSERT_TRUE(pool.take_handles_changed());
      // The chunks above were waited for briefly while the chains started, so one may still be
      // running and one may have counted late; the measured run starts from done chunks and
      // must add no late one.
      ASSERT_TRUE(step.settle()) << row;
      const std::uint64_t late_before = step.late(proto::StripId{1}) + step.late(proto::StripId{2});

      const std::uint64_t delay = 2 * gather - 1;
      int heard = 0, wrong = 0;
      for (const std::uint64_t end = b + 40 * gather; b < end; ++b) {
        auto out = step.cycle(
            pool, state, {{proto::StripId{1}, sine(b, 0.5f)}, {proto::StripId{2}, sine(b, 0.25f)}});
        for (const auto& [strip, o] : out) {
          if (!o) continue;
          const auto want = sine(b - delay, strip.value == 1 ? 1.0f : 0.5f);
          ++heard;
          for (std::uint32_t i = 0; i < kBlock; ++i)
            if (std::abs((*o)[i] - want[i]) > 1e-4f) ++wrong;
        }
      }
      EXPECT_GE(heard, static_cast<int>(2 * (40 * gather - delay - 1))) << row;
      EXPECT_EQ(wrong, 0) << row;
      EXPECT_EQ(step.late(proto::StripId{1}) + step.late(proto::StripId{2}), late_before) << row;
    }
  }
  const std::string prefix = "cv-" + std::to_string(::getpid()) + "-";
  for (const auto& e : fs::directory_iterator("/dev/shm"))
    EXPECT_FALSE(e.path().filename().string().starts_with(prefix)) << e.path();
}

}  // namespace
}  // namespace engine::sandbox
