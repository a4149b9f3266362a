/*
 * Tests tasks, when_any, the channel types and the cross-thread queue on a ManualLoop, so time
 * passes only when a test says so. Most tests spawn coroutines that append to a shared log, drive
 * the loop with run_ready or advance, then compare the whole log, which checks order as well as
 * content. Spawning only posts the first step, so nothing a task does is visible until the loop is
 * driven.
 */
#include "src/uikit/task/task.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/uikit/task/channel.hpp"
#include "src/uikit/task/cross_queue.hpp"

namespace ui::task {
namespace {

using namespace std::chrono_literals;

struct Fixture : ::testing::Test {
  ManualLoop loop;
  rx::Scope scope;
  std::vector<std::string> log;
  void SetUp() override { set_loop(&loop); }
  // Disposing the scope here cancels leftover tasks while the loop and the log still exist. Their
  // frames may hold references to the log, which is destroyed before the scope because it is
  // declared after it.
  void TearDown() override {
    scope.dispose();
    set_loop(nullptr);
  }
};

using Tasks = Fixture;

TEST_F(Tasks, TimersFollowTheManualClock) {
  auto sleeper = [](std::vector<std::string>& out, Duration d, std::string name) -> Task<void> {
    co_await sleep(d);
    out.push_back(name);
  };
  spawn(scope, sleeper(log, 300ms, "late"));
  spawn(scope, sleeper(log, 100ms, "early"));
  // Runs both tasks up to their sleep, which arms the timers: the 100 ms and 300 ms count from
  // here, not from the spawn.
  loop.run_ready();
  EXPECT_TRUE(log.empty());
  loop.advance(99ms);
  EXPECT_TRUE(log.empty());
  loop.advance(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"early"}));
  // The clock stands at 100 ms, so this passes the 300 ms mark on its way to 1100 ms.
  loop.advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"early", "late"}));
}

TEST_F(Tasks, CancelledByItsScopeNeverContinues) {
  // Lives in the inner frame, so its destructor records the moment that frame is destroyed.
  struct Guard {
    std::vector<std::string>* out;
    ~Guard() { out->push_back("frame freed"); }
  };
  auto inner = [](std::vector<std::string>& out) -> Task<int> {
    Guard g{&out};
    co_await sleep(1s);
    out.push_back("inner continued");
    co_return 1;
  };
  auto outer = [&](std::vector<std::string>& out) -> Task<void> {
    int v = co_await inner(out);
    out.push_back("outer continued " + std::to_string(v));
  };
  {
    // Ending this scope destroys the root frame. That frame holds the awaited inner task, whose
    // destructor frees the inner frame in turn.
    rx::Scope owner(&scope);
    auto h = spawn(owner, outer(log));
    loop.run_ready();
    EXPECT_FALSE(h.done());
  }  // the owner ends with the task asleep
  EXPECT_EQ(log, (std::vector<std::string>{"frame freed"}));
  // The sleep's timer is still in the loop and fires at 1 s, but it holds only a weak reference to
  // the task's state and finds it gone.
  loop.advance(5s);
  EXPECT_EQ(log, (std::vector<std::string>{"frame freed"}));
}

TEST_F(Tasks, FinishedTasksLeaveNothingInTheirOwner) {
  auto quick = []() -> Task<void> { co_return; };
  auto slow = []() -> Task<void> { co_await sleep(1s); };
  rx::Scope owner;
  for (int i = 0; i < 1000; ++i) spawn(owner, quick());
  auto pending = spawn(owner, slow());
  // Each spawn registers one clean-up with its owner, and no task has run yet: 1000 quick ones and
  // the sleeper.
  EXPECT_EQ(owner.cleanup_count(), 1001u);
  loop.run_ready();
  EXPECT_EQ(owner.cleanup_count(), 1u);  // only the sleeper's
  owner.dispose();
  // The handle shares the task's state, so it can still be asked after the frame is destroyed.
  EXPECT_TRUE(pending.cancelled());
}

TEST_F(Tasks, ValuesAndExceptionsTravelThroughAwaits) {
  auto twice = [](int x) -> Task<int> { co_return x * 2; };
  // The co_return, though never reached, makes this a coroutine: the exception is stored in the
  // promise and rethrown where the task is awaited, not thrown by the call.
  auto boom = []() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  // Capturing by reference works because the closure is a named local that outlives the run; the
  // frame refers to the closure and does not copy its captures.
  auto main = [&]() -> Task<void> {
    log.push_back(std::to_string(co_await twice(21)));
    try {
      co_await boom();
    } catch (const std::exception& e) {
      log.push_back(e.what());
    }
  };
  auto h = spawn(scope, main());
  loop.run_ready();
  EXPECT_TRUE(h.done());
  EXPECT_EQ(log, (std::vector<std::string>{"42", "boom"}));
}

// Awaits hand frames over instead of nesting resumptions: neither many awaits in a row nor a
// deep chain grows the stack (the browser build has no tail calls to lean on).
Task<int> finished(int v) {
  co_return v;
}
// Each level adds one to the level below: chain(3) is 1 + 1 + 1 + 0 = 3. All the frames are alive
// at once when depth 0 is reached.
Task<long> chain(int depth) {
  if (depth == 0) co_return 0;
  co_return 1 + co_await chain(depth - 1);
}

TEST_F(Tasks, AwaitsRunInConstantStack) {
  long sum = 0, depth = 0;
  // The closure is a temporary, gone before the task first runs, so it captures nothing and takes
  // its target as a parameter, which the frame keeps.
  spawn(scope, [](long& out) -> Task<void> {
    for (int i = 0; i < 1'000'000; ++i) out += co_await finished(1);
  }(sum));
  spawn(scope, [](long& out) -> Task<void> { out = co_await chain(10'000); }(depth));
  loop.run_ready();
  EXPECT_EQ(sum, 1'000'000);
  EXPECT_EQ(depth, 10'000);
}

TEST_F(Tasks, WhenAnyTakesTheFirstAndCancelsTheRest) {
  // Not a structured binding: clang 14 (the browser build's) cannot capture one.
  auto pair = channel<int>();
  auto& tx = pair.first;
  auto& rx = pair.second;
  auto wait_value = [](Receiver<int>& r) -> Task<int> {
    auto v = co_await r.recv();
    // An empty result from recv becomes -1, which no expected log line contains.
    co_return v.value_or(-1);
  };
  auto timeout = [](Duration d) -> Task<int> {
    co_await sleep(d);
    co_return 0;
  };
  auto main = [&]() -> Task<void> {
    std::vector<Task<int>> first;
    first.push_back(wait_value(rx));
    first.push_back(timeout(1s));
    auto [i, v] = co_await when_any(std::move(first));
    log.push_back("winner " + std::to_string(i) + " value " + std::to_string(v));
    std::vector<Task<int>> second;
    second.push_back(wait_value(rx));
    second.push_back(timeout(1s));
    auto [j, w] = co_await when_any(std::move(second));
    log.push_back("winner " + std::to_string(j) + " value " + std::to_string(w));
  };
  spawn(scope, main());
  // Starts the first round at 0, with its timeout due at 1 s, and stops halfway.
  loop.advance(500ms);
  tx.send(7);
  // Moving by zero still runs posted work: the receiver wins, and the second round starts at 500
  // ms with its timeout due at 1500 ms.
  loop.advance(0ms);
  EXPECT_EQ(log, (std::vector<std::string>{"winner 0 value 7"}));
  // The first round's timer fires at 1 s into a cancelled task: nothing happens.
  loop.advance(600ms);
  EXPECT_EQ(log.size(), 1u);
  // From 1100 ms to 2100 ms, past the second timeout at 1500 ms, so index 1 wins with its value 0.
  loop.advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"winner 0 value 7", "winner 1 value 0"}));
  // The receiver of the cancelled read lost nothing: a later value is still delivered.
  tx.send(8);
  EXPECT_EQ(rx.try_recv(), 8);
}

TEST_F(Tasks, ChannelsDeliverInOrderAndCloseWithTheirSenders) {
  auto [tx, rx] = channel<std::string>();
  auto reader = [&](Receiver<std::string> r) -> Task<void> {
    while (auto v = co_await r.recv()) log.push_back(*v);
    log.push_back("closed");
  };
  spawn(scope, reader(std::move(rx)));
  loop.run_ready();
  {
    // A second sender on the same channel. It ends with this block, and the missing "closed" in
    // the next check shows that one remaining sender keeps the channel open.
    auto tx2 = tx;
    tx.send("a");
    tx2.send("b");
  }
  loop.run_ready();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  { auto gone = std::move(tx); }
  loop.run_ready();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "closed"}));
}

TEST_F(Tasks, OneshotAnswersOnceOrReportsTheSenderGone) {
  auto [tx, rx] = oneshot<int>();
  auto [tx2, rx2] = oneshot<int>();
  auto reader = [&](OnceReceiver<int> r) -> Task<void> {
    auto v = co_await r.recv();
    log.push_back(v ? std::to_string(*v) : "none");
  };
  spawn(scope, reader(std::move(rx)));
  spawn(scope, reader(std::move(rx2)));
  loop.run_ready();
  EXPECT_TRUE(tx.send(5));
  // The first send used up the sender, so a second is refused and the reader still gets 5.
  EXPECT_FALSE(tx.send(6));
  { auto dropped = std::move(tx2); }
  loop.run_ready();
  EXPECT_EQ(log, (std::vector<std::string>{"5", "none"}));
}

TEST_F(Tasks, BroadcastKeepsOneSlotAndCountsWhatWasMissed) {
  Broadcast<int> cast;
  auto r1 = cast.subscribe();
  cast.send(1);
  auto r2 = cast.subscribe();  // sees only what follows
  cast.send(2);
  cast.send(3);
  auto reader = [&](CastReceiver<int>& r, std::string name) -> Task<void> {
    auto v = co_await r.recv();
    log.push_back(name + " " + std::to_string(*v) + " lagged " + std::to_string(r.lagged()));
  };
  spawn(scope, reader(r1, "r1"));
  spawn(scope, reader(r2, "r2"));
  loop.run_ready();
  // Both read the 3 left in the slot. r1 subscribed before 1 and missed 1 and 2; r2 subscribed
  // after 1 and missed only 2.
  EXPECT_EQ(log, (std::vector<std::string>{"r1 3 lagged 2", "r2 3 lagged 1"}));
}

TEST_F(Tasks, LatestValueWakesOnChange) {
  LatestSender<int> meters(0);
  auto r = meters.subscribe();
  auto reader = [&]() -> Task<void> {
    while (co_await r.changed()) log.push_back(std::to_string(r.get()));
  };
  spawn(scope, reader());
  // The reader now waits with the initial 0 counted as seen, which is why no "0" appears in the
  // log.
  loop.run_ready();
  meters.set(1);
  meters.set(2);  // only the newest is seen
  loop.run_ready();
  meters.set(3);
  loop.run_ready();
  EXPECT_EQ(log, (std::vector<std::string>{"2", "3"}));
}

#if !defined(__EMSCRIPTEN__)  // the browser build has no threads
TEST_F(Tasks, CrossQueueCarriesValuesFromAnotherThread) {
  auto q = CrossQueue<int>::make(loop);
  int sum = 0, count = 0;
  auto reader = [&]() -> Task<void> {
    while (auto v = co_await q->recv()) {
      sum += *v;
      ++count;
    }
    log.push_back("closed");
  };
  spawn(scope, reader());
  loop.run_ready();
  std::thread producer([&] {
    for (int i = 1; i <= 1000; ++i) q->push(i);
    q->close();
  });
  // Joining first means that every push and the close have happened before the loop is drained.
  // The reader runs on this thread alone, so sum and count need no lock.
  producer.join();
  loop.run_ready();
  EXPECT_EQ(count, 1000);
  // 1 + 2 + … + 1000 = 1000 * 1001 / 2 = 500500, so no value was lost or doubled.
  EXPECT_EQ(sum, 500500);
  EXPECT_EQ(log, (std::vector<std::string>{"closed"}));
}
#endif

TEST_F(Tasks, CrossQueueWakeAfterItsItemsWereTakenIsNoEnd) {
  auto q = CrossQueue<int>::make(loop);
  auto reader = [&]() -> Task<void> {
    while (auto v = co_await q->recv()) log.push_back(std::to_string(*v));
    log.push_back("closed");
  };
  spawn(scope, reader());
  loop.run_ready();
  // The second push posts its own wake behind the first; the reader, woken by the first,
  // takes both items before the second wake runs.
  q->push(1);
  loop.post([&] { q->push(2); });
  loop.run_ready();
  // No "closed" here: a wake that finds the queue empty must leave the reader waiting.
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2"}));
  q->push(3);
  // Closing straight after a push must not drop the item: 3 is read before the end is reported.
  q->close();
  loop.run_ready();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3", "closed"}));
}

TEST_F(Tasks, ATaskWhoseOwnStepEndsItsOwnerStopsAtItsNextSuspension) {
  // A step that disposes the task's owner (a component removed by what the task wrote)
  // must not destroy the frame under the running code.
  auto owner = std::make_unique<rx::Scope>();
  auto [tx, rx] = channel<int>();
  auto body = [](std::unique_ptr<rx::Scope>& o, Receiver<int> r,
                 std::vector<std::string>& out) -> Task<void> {
    std::string local = "alive";
    // Cancelling finds a step in progress, so the root frame is only marked as doomed and is
    // destroyed once that step returns.
    o.reset();  // cancels this very task
    // Reads a string stored in the frame, which would already be destroyed if the cancel had freed
    // the frame at once.
    out.push_back(local);
    co_await r.recv();
    out.push_back("resumed after cancel");
  };
  spawn(*owner, body(owner, std::move(rx), log));
  loop.run_ready();
  tx.send(1);
  loop.run_ready();
  EXPECT_EQ(log, (std::vector<std::string>{"alive"}));
}

}  // namespace
}  // namespace ui::task

namespace {
// The wall clock moves with the manual clock, also at each due timer.
TEST(ManualLoop, WallClockFollowsAdvance) {
  ui::task::ManualLoop loop;
  loop.set_wall_ms(1'000'000);
  std::int64_t seen = 0;
  // Due at 150 ms, inside the 400 ms advance: the callback must read 1,000,000 + 150, not the
  // final 1,000,400.
  loop.post_after(std::chrono::milliseconds(150), [&] { seen = loop.wall_ms(); });
  loop.advance(std::chrono::milliseconds(400));
  EXPECT_EQ(seen, 1'000'150);
  EXPECT_EQ(loop.wall_ms(), 1'000'400);
}
}  // namespace
