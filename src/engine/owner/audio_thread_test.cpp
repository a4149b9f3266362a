// The real owner on a virtual card with a thread clock: the engine's own output callback runs
// on the card's audio thread, and the allocation guard watches every audio thread and pool
// worker while strips and routes are added and faders move, each reaching the audio side.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/rt/testing/alloc_guard.hpp"
#include "src/engine/audio/stream.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/owner/testing/card_owner.hpp"

namespace engine {
namespace {

using namespace test;
using rt::testing::AllocGuard;

// True once the card's thread has run `n` more output callbacks: a plan handed over before the
// call is adopted by then. Not timing: the bound only keeps a stopped card from hanging.
bool callbacks(const audio::Duplex& duplex, std::uint64_t n) {
  const auto& count = duplex.shared->callbacks;
  const std::uint64_t until = count.load() + n;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (count.load() < until) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(AudioThread, TheOwnersPlansRunWithoutAnAllocationOnTheAudioThreads) {
#if defined(__SANITIZE_THREAD__)
  // As in the pool's own count: ThreadSanitizer's runtime allocates through operator new on
  // the threads it watches.
  GTEST_SKIP() << "allocation counts are the plain build's";
#endif
  CardOwner rig({.card = [](VirtualDeviceDesc& d) {
    d.clock = ClockKind::Thread;
    d.outputs = 8;
    d.frames = 64;
    d.source = source::Sine{440, 0.5};
  }});
  rig.open();
  const audio::Duplex* duplex = rig.owner().clock_device().duplex();
  ASSERT_NE(duplex, nullptr);
  ASSERT_TRUE(callbacks(*duplex, 4));  // the first cycles size the device's own buffers

  const AllocGuard audio(rt::Role::Audio), workers(rt::Role::PoolWorker);
  const proto::HwPort in{kCard.id, 0, proto::Width::Mono};
  for (std::uint16_t k = 0; k < 8; ++k) {
    rig.command(proto::cmd::AddStrip{proto::Width::Mono});
    const proto::StripId id = rig.state().strips.back().id;
    rig.command(proto::cmd::Connect{proto::source::Hw{in}, proto::dest::Strip{id}});
    rig.command(proto::cmd::Connect{proto::source::Strip{id, proto::send::Post{}},
                                    proto::dest::Hw{{kCard.id, k, proto::Width::Mono}}});
    ASSERT_TRUE(callbacks(*duplex, 2));
    rig.command(proto::cmd::SetLevels{id, -6.0f - static_cast<float>(k)});
    ASSERT_TRUE(callbacks(*duplex, 2));
  }
  ASSERT_EQ(rig.state().strips.size(), 8u);
  ASSERT_EQ(rig.state().connections.size(), 16u);
  EXPECT_EQ(audio.count(), 0);
  EXPECT_EQ(workers.count(), 0);
  EXPECT_EQ(duplex->shared->error.load(), 0);
}

}  // namespace
}  // namespace engine
