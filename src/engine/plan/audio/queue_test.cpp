#include "src/engine/plan/audio/queue.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace engine::plan {
namespace {

// Counts warnings of the default logger while it lives.
class Warnings : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int count(std::string_view text) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level == spdlog::level::warn)
      lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

struct LogScope {
  LogScope() : previous(spdlog::default_logger()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("plan-queue-test", sink));
  }
  ~LogScope() { spdlog::set_default_logger(previous); }
  std::shared_ptr<Warnings> sink = std::make_shared<Warnings>();
  std::shared_ptr<spdlog::logger> previous;
};

constexpr const char* kDropped = "plan queue full: a plan was dropped, its fades may step";

// A stand-in plan: the number it was made with, a payload the owner writes before the push
// (checked by the consumer, so a missing hand-over order shows), and a count of frees.
struct FakePlan {
  int id = 0;
  std::vector<int> payload;
};

std::vector<std::atomic<int>>* g_frees = nullptr;

void free_fake(FakePlan* p) {
  (*g_frees)[static_cast<std::size_t>(p->id)].fetch_add(1, std::memory_order_relaxed);
  delete p;
}

FakePlan* make(int id) {
  return new FakePlan{id, std::vector<int>(16, id * 3)};
}

struct Frees {
  explicit Frees(std::size_t n) : counts(n) { g_frees = &counts; }
  ~Frees() { g_frees = nullptr; }
  int of(int id) const { return counts[static_cast<std::size_t>(id)].load(); }
  std::vector<std::atomic<int>> counts;
};

using Queue = BasicPlanQueue<FakePlan>;

TEST(PlanQueue, SixtyFivePushesDropOnlyTheFirst) {
  LogScope log;
  Frees frees(70);
  {
    Queue q(free_fake);
    for (int id = 1; id <= 64; ++id) EXPECT_FALSE(q.push_plan(make(id)).dropped) << id;
    EXPECT_EQ(log.sink->count(kDropped), 0);
    const auto pushed = q.push_plan(make(65));
    EXPECT_TRUE(pushed.dropped);
    EXPECT_EQ(log.sink->count(kDropped), 1);
    EXPECT_EQ(frees.of(1), 1);
    // The audio side finds plans 2 to 65, oldest first.
    for (int id = 2; id <= 65; ++id) {
      FakePlan* p = q.pop_plan();
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->id, id);
      q.retire(p);
    }
    EXPECT_EQ(q.pop_plan(), nullptr);
    for (int id = 2; id <= 65; ++id) EXPECT_EQ(frees.of(id), 0) << "retired, not freed yet";
    // The next push frees what the audio side handed back first.
    EXPECT_EQ(q.push_plan(make(66)).freed, 64u);
    for (int id = 2; id <= 65; ++id) EXPECT_EQ(frees.of(id), 1) << id;
  }
  EXPECT_EQ(frees.of(66), 1);  // the queue frees what it still holds
  EXPECT_EQ(log.sink->count(kDropped), 1);
}

TEST(PlanQueue, FullRetiredQueueFreesOnTheSpot) {
  Frees frees(10);
  Queue q(free_fake, Queue::kFollowerPlans);  // one plan, two retired
  EXPECT_TRUE(q.retire(make(1)));
  EXPECT_TRUE(q.retire(make(2)));
  EXPECT_FALSE(q.retire(make(3)));
  EXPECT_EQ(frees.of(3), 1);
  EXPECT_EQ(frees.of(1) + frees.of(2), 0);
  EXPECT_EQ(q.drain_retired(), 2u);
  EXPECT_EQ(frees.of(1) + frees.of(2), 2);
  // Room for one: a second push displaces the first.
  q.push_plan(make(4));
  EXPECT_TRUE(q.push_plan(make(5)).dropped);
  EXPECT_EQ(frees.of(4), 1);
  FakePlan* p = q.pop_plan();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->id, 5);
  free_fake(p);
}

// The owner pushes into a small queue (so it displaces often) while two audio threads adopt
// and retire; every plan must be freed exactly once and the payload written before the push
// must be seen whole. Run it under ThreadSanitizer as well.
TEST(PlanQueue, StressFreesEachPlanOnce) {
  LogScope log;
  constexpr int kPlans = 20000;
  Frees frees(kPlans + 1);
  std::atomic<bool> done{false};
  std::atomic<int> bad_payload{0};
  std::atomic<int> adopted{0};
  {
    Queue q(free_fake, 4);
    auto audio = [&] {
      FakePlan* current = nullptr;
      for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        while (FakePlan* next = q.pop_plan()) {
          for (int v : next->payload)
            if (v != next->id * 3) bad_payload.fetch_add(1);
          next->payload[0] = -1;  // the audio side owns it now
          if (current) q.retire(current);
          current = next;
          adopted.fetch_add(1, std::memory_order_relaxed);
        }
        if (finished) break;
        std::this_thread::yield();
      }
      if (current) q.retire(current);
    };
    std::thread a(audio);
    std::thread b(audio);
    for (int id = 1; id <= kPlans; ++id) {
      q.push_plan(make(id));
      if (id % 64 == 0) std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    a.join();
    b.join();
  }  // the queue frees what is left in both queues
  EXPECT_EQ(bad_payload.load(), 0);
  EXPECT_GT(adopted.load(), 0);
  int twice = 0;
  int never = 0;
  for (int id = 1; id <= kPlans; ++id) {
    twice += frees.of(id) > 1 ? 1 : 0;
    never += frees.of(id) == 0 ? 1 : 0;
  }
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(never, 0);
}

}  // namespace
}  // namespace engine::plan
