// A deferred post: nothing before its timer, exactly one request after it, with the payload
// it was given even though the caller's copy is gone.

#include "src/engine/chan/deferred.hpp"

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace engine {
namespace {

using namespace std::chrono_literals;

// A request with a payload on the heap, as the owner's are.
using Request = std::variant<std::monostate, std::vector<std::string>>;

TEST(Deferred, OnePostAfterTheWaitCarryingItsPayload) {
  asio::io_context io;
  InboxReceiver<Request> inbox(io.get_executor());
  {
    // The payload's only owner is the task once this scope ends.
    Request payload{std::vector<std::string>{std::string(1000, 'x')}};
    defer(io.get_executor(), inbox.sender(), std::move(payload), 5ms);
  }
  io.poll();
  EXPECT_FALSE(inbox.ready()) << "posted before its wait";
  io.run_for(2s);
  ASSERT_TRUE(inbox.ready());
  auto got = inbox.try_take();
  ASSERT_TRUE(got);
  const auto& lines = std::get<std::vector<std::string>>(*got);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 1000u);
  EXPECT_FALSE(inbox.ready()) << "one post only";
}

TEST(Deferred, AStoppedRuntimePostsNothing) {
  asio::io_context owner_side;
  InboxReceiver<Request> inbox(owner_side.get_executor());
  auto tasks = std::make_unique<asio::io_context>();
  defer(tasks->get_executor(), inbox.sender(), Request{}, 10s);
  tasks->poll();
  tasks.reset();  // the engine stops during the wait: the task and its payload go with it
  EXPECT_FALSE(inbox.ready());
}

}  // namespace
}  // namespace engine
