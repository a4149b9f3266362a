#include "src/engine/bench/cycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace engine::bench {
namespace {

// A clock the test moves: every reading advances it 10 ns.
std::uint64_t g_now = 1000;
std::uint64_t fake_now() {
  return g_now += 10;
}

std::unique_ptr<Segment> zeroed() {
  auto s = std::make_unique<Segment>();
  std::memset(static_cast<void*>(s.get()), 0, sizeof(Segment));
  return s;
}

// A child that answers the last number at once, as the child loop would.
void answer(Segment& s, std::uint64_t awake_after, std::uint64_t done_after) {
  s.awake_ns = s.wake_ns + awake_after;
  s.done_ns = s.wake_ns + done_after;
  s.ack.store(s.seq.load());
}

TEST(Cycle, IdleThenRunning) {
  auto a = zeroed(), b = zeroed();
  Cycle c({a.get(), b.get()}, false, 4, fake_now);
  c.on_buffer(64);  // not running: nothing moves
  EXPECT_EQ(a->seq.load(), 0u);
  EXPECT_TRUE(c.stats().engine_loop.empty());

  c.running = true;
  c.on_buffer(64);  // the first: checks nobody, wakes every child with 1
  EXPECT_EQ(a->seq.load(), 1u);
  EXPECT_EQ(b->seq.load(), 1u);
  EXPECT_EQ(a->input[0][63], 1.0f);
  EXPECT_EQ(a->input[1][64], 0.0f);
  EXPECT_TRUE(c.stats().period.empty());
  EXPECT_EQ(c.stats().total, 0u);
  EXPECT_LT(a->wake_ns, b->wake_ns);  // stamped one after another

  answer(*a, 2000, 5000);  // b stays silent: late
  c.on_buffer(2048);
  EXPECT_EQ(c.stats().total, 2u);
  EXPECT_EQ(c.stats().late, 1u);
  EXPECT_EQ(c.stats().wake, std::vector<std::uint32_t>{2000});
  EXPECT_EQ(c.stats().done, std::vector<std::uint32_t>{5000});
  EXPECT_EQ(c.stats().period.size(), 1u);
  EXPECT_EQ(c.stats().frames, 2048u);
  EXPECT_EQ(b->seq.load(), 2u);  // woken again with the next number
  EXPECT_EQ(a->input[0][1023], 2.0f);

  c.on_buffer(0);  // no samples written, still stamped and woken
  EXPECT_EQ(a->seq.load(), 3u);
  EXPECT_EQ(a->input[0][0], 2.0f);

  {
    std::lock_guard held(c.mutex);  // the driver reads: the callback skips the cycle
    c.on_buffer(64);
  }
  EXPECT_EQ(a->seq.load(), 3u);

  for (int i = 0; i < 10; ++i) c.on_buffer(64);  // lists full: samples dropped, counts go on
  EXPECT_EQ(c.stats().engine_loop.size(), 4u);
  EXPECT_EQ(c.stats().total, 2u + 2 * 11);
}

TEST(Cycle, BroadcastWakesEveryChildFromSegmentZero) {
  auto a = zeroed(), b = zeroed();
  Cycle c({a.get(), b.get()}, true, 4, fake_now);
  c.running = true;
  c.on_buffer(32);
  EXPECT_EQ(a->seq.load(), 1u);
  EXPECT_EQ(b->seq.load(), 0u);  // only segment 0's word moves
  EXPECT_EQ(a->wake_ns, b->wake_ns);
  EXPECT_EQ(b->input[1][31], 1.0f);
}

TEST(Cycle, ChildThreadsAnswerEveryCycle) {
  // Two children in threads of this process, one wake word between them (broadcast).
  auto a = zeroed(), b = zeroed();
  std::atomic<bool> stop{false};
  std::thread ta([&] { child_loop(*a, *a, 0, stop); });
  std::thread tb([&] { child_loop(*b, *a, 1000, stop); });
  while (!a->ready.load() || !b->ready.load()) std::this_thread::yield();
  Cycle c({a.get(), b.get()}, true, 64);
  c.running = true;
  for (int i = 0; i < 20; ++i) {
    c.on_buffer(64);
    const std::uint32_t want = c.seq();
    while (a->ack.load() != want || b->ack.load() != want) std::this_thread::yield();
  }
  // Read before the last wake: a child already past its stop check copies that block too.
  EXPECT_EQ(b->output[0][5], a->input[0][5]);  // the block came back through the copy
  stop = true;
  c.on_buffer(64);  // checks the 20th cycle and wakes them to see the stop
  ta.join();
  tb.join();
  EXPECT_EQ(c.stats().late, 0u);
  EXPECT_EQ(c.stats().wake.size(), 40u);
  for (const auto d : c.stats().done) EXPECT_LT(d, 1'000'000'000u);
}

TEST(Pct, Figures) {
  std::vector<std::uint32_t> hundred;
  for (std::uint32_t i = 100; i >= 1; --i) hundred.push_back(i * 1000);
  EXPECT_EQ(pct(hundred), "50.0/99.0/100.0");
  std::vector<std::uint32_t> one{1500};
  EXPECT_EQ(pct(one), "1.5/1.5/1.5");
  EXPECT_EQ(pct({}), "-");
  EXPECT_EQ(cycles_for(5, 64), (5u * 192000 + 384000) / 64);
}

TEST(Args, SecondsAreClamped) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t want;
  } cases[] = {{{"x", "--seconds", "+7"}, 7},
               {{"x", "--seconds", "abc"}, 5},
               {{"x", "--seconds", "-1"}, 5},
               {{"x", "--seconds", ""}, 5},
               {{"x", "--seconds"}, 5},
               {{"x"}, 5},
               // A huge value would size the lists past memory and abort the run.
               {{"x", "--seconds", "18446744073709551615"}, 3600}};
  for (const auto& c : cases) EXPECT_EQ(seconds_of(c.args), c.want);
}

TEST(Sweep, DeadPidsSegmentsGo) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("cv-sweep-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A pid far above pid_max is never running.
  const std::string dead = "cv-bench-2147483600-0";
  const std::string live = "cv-bench-" + std::to_string(::getpid()) + "-0";
  for (const auto& n : {dead, live, std::string("cv-bench-x-0"), std::string("cv-123-0")})
    std::ofstream(dir / n) << "x";
  const auto removed = sweep_dead(dir);
  EXPECT_EQ(removed, std::vector<std::string>{dead});
  EXPECT_FALSE(std::filesystem::exists(dir / dead));
  EXPECT_TRUE(std::filesystem::exists(dir / live));
  EXPECT_TRUE(std::filesystem::exists(dir / "cv-123-0"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine::bench
