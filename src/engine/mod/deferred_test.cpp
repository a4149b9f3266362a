// A deferred post: nothing before its timer, exactly one request after it, with the payload
// it was given even though the caller's copy is gone.

#include "src/engine/mod/deferred.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace engine {
namespace {

using namespace std::chrono_literals;

TEST(Deferred, OnePostAfterTheWaitCarryingItsPayload) {
  asio::io_context io;
  InboxReceiver<Req> inbox(io.get_executor());
  {
    // The payload's only owner is the task once this scope ends.
    req::Disk reply{session::reply::Warning{std::string(1000, 'x')}};
    defer(io.get_executor(), inbox.sender(), Req{std::move(reply)}, 5ms);
  }
  io.poll();
  EXPECT_FALSE(inbox.ready()) << "posted before its wait";
  io.run_for(2s);
  ASSERT_TRUE(inbox.ready());
  auto got = inbox.try_take();
  ASSERT_TRUE(got);
  const auto& warning = std::get<session::reply::Warning>(std::get<req::Disk>(*got).reply);
  EXPECT_EQ(warning.text.size(), 1000u);
  EXPECT_FALSE(inbox.ready()) << "one post only";
}

TEST(Deferred, AStoppedRuntimePostsNothing) {
  asio::io_context owner_side;
  InboxReceiver<Req> inbox(owner_side.get_executor());
  auto tasks = std::make_unique<asio::io_context>();
  defer(tasks->get_executor(), inbox.sender(), Req{req::UiDropped{}}, 10s);
  tasks->poll();
  tasks.reset();  // the engine stops during the wait: the task and its payload go with it
  EXPECT_FALSE(inbox.ready());
}

}  // namespace
}  // namespace engine
