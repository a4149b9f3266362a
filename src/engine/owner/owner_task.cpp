// The owner's task on the runtime, apart from the owner's files: the coroutine's Asio
// machinery is the largest part of a compile that holds it.
#include <random>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/req.hpp"
#include "src/proto/check/check.hpp"

namespace engine {

// GCC 12's false -Wmismatched-new-delete: Asio's coroutine frame comes from aligned_alloc
// through the frame's operator new, and its operator delete frees it with free.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> owner(InboxReceiver<Req>& inbox, Broadcast& deltas,
                            std::shared_ptr<Latest<MetersFrame>> meters, Ports ports) {
  Owner o(inbox, deltas, Clock::now, proto::run_command, std::move(meters), {}, std::move(ports));
  std::minstd_rand rng(std::random_device{}());
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    switch (o.turn(static_cast<unsigned>(rng() % 3))) {
      case Owner::Turned::Idle:
        co_await inbox.wait_until(o.next_due());
        break;
      case Owner::Turned::Worked:
        co_await asio::post(ex, asio::use_awaitable);
        break;
      case Owner::Turned::Ended:
        co_return;
    }
  }
}
#pragma GCC diagnostic pop

}  // namespace engine
