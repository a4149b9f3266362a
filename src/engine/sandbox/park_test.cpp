#include "src/engine/sandbox/park.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace engine::sandbox {
namespace {

// A record whose mapping notes the thread that released it.
std::shared_ptr<SandboxRt> record(std::thread::id& freed_on) {
  auto rt = std::make_shared<SandboxRt>();
  rt->keep_segment = std::shared_ptr<void>(new int(0), [&freed_on](void* p) {
    freed_on = std::this_thread::get_id();
    delete static_cast<int*>(p);
  });
  return rt;
}

TEST(Parking, ARecordAPlanStillHoldsIsNeverFreedOffTheOwner) {
  std::thread::id freed_on{};
  Parking parking;
  auto rt = record(freed_on);
  std::shared_ptr<SandboxRt> plan_ref = rt;  // an older plan on the audio side
  parking.park(std::move(rt), 5);

  EXPECT_EQ(parking.sweep(5), 0u) << "generation 5 itself may still hold it";
  EXPECT_EQ(parking.sweep(6), 0u) << "the audio side still holds a reference";
  // The audio thread frees its plan (retired-plan queue full): not the last reference.
  std::thread audio([&] { plan_ref.reset(); });
  audio.join();
  EXPECT_EQ(freed_on, std::thread::id{});
  EXPECT_EQ(parking.sweep(6), 1u);
  EXPECT_EQ(freed_on, std::this_thread::get_id());
  EXPECT_EQ(parking.size(), 0u);
}

TEST(Parking, GenerationsCompareAcrossTheirWrap) {
  std::thread::id freed_on{};
  Parking parking;
  parking.park(record(freed_on), 0xFFFFFFFFu);
  EXPECT_EQ(parking.sweep(0xFFFFFFF0u), 0u);
  EXPECT_EQ(parking.sweep(2), 1u);
}

}  // namespace
}  // namespace engine::sandbox
