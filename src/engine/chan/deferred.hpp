#pragma once
// The owner's background tasks: the first half of an action runs in its turn, the second
// half in the turn of one request a task posts back after the wait. Each task is a free
// coroutine whose payload is a parameter, copied into the coroutine's own frame: a lambda's
// captures would die with the lambda while the task still sleeps.

#include <chrono>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/engine/chan/inbox.hpp"

namespace engine {

inline constexpr std::chrono::milliseconds kSettle{500};

// GCC 12's false -Wmismatched-new-delete: Asio's coroutine frame comes from aligned_alloc
// through the frame's operator new, and its operator delete frees it with free.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Sleeps `wait`, posts `req` once and ends; a post after the owner has gone is dropped with
// its payload. A runtime that stops meanwhile drops the task, its payload and its sender.
template <class Request>
asio::awaitable<void> post_after(InboxSender<Request> inbox, Request req,
                                 std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  (void)inbox.post(std::move(req));
}
#pragma GCC diagnostic pop

// Starts one such task on `ex` and forgets it.
template <class Executor, class Request>
void defer(const Executor& ex, InboxSender<Request> inbox, std::type_identity_t<Request> req,
           std::chrono::milliseconds wait = kSettle) {
  asio::co_spawn(ex, post_after(std::move(inbox), std::move(req), wait), asio::detached);
}

}  // namespace engine
