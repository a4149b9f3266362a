/*
 * Plays the owner behind the real accept loop, with one thread running both as coroutines on
 * `io_`. Requests from clients arrive in the inbox, and `run` passes them one by one to `handle`,
 * which answers subscriptions and records commands before judging or answering them. Once the
 * thread runs, the state, the snapshot cache and the stalled requests belong to it, so other
 * threads reach them through `on_runtime`. The command list has a mutex, and the counters are
 * atomic.
 */
#include "src/engine/testing/stand_in.hpp"

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"

namespace engine::test {

using tcp = asio::ip::tcp;

StandIn::StandIn(Options options) : options_(std::move(options)) {
  acceptor_.open(tcp::v4());
  // Accepted sockets inherit it.
  if (options_.send_buffer > 0)
    acceptor_.set_option(asio::socket_base::send_buffer_size(options_.send_buffer));
  acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  acceptor_.listen();
  // Binding to port 0 lets the system choose, so the number is known only now.
  port_ = acceptor_.local_endpoint().port();
  Hub hub{inbox_.sender(), meters_, perf_};
  asio::co_spawn(io_, accept_loop(acceptor_, hub), asio::detached);
  asio::co_spawn(io_, run(), asio::detached);
  // Started last, when all that the two coroutines use is in place.
  thread_ = std::thread([this] { io_.run(); });
}

StandIn::~StandIn() {
  io_.stop();
  thread_.join();
}

void StandIn::on_runtime(const std::function<void()>& f) {
  std::promise<void> done;
  // Must not be called on the runtime thread, which would then wait for work that only it can run.
  // Capturing by reference is sound because the caller stays until `f` is done.
  asio::post(io_, [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

void StandIn::broadcast(Line line) {
  changed();
  deltas_.send(std::move(line));
}

void StandIn::changed() {
  snapshots_.changed();
}

std::vector<proto::Command> StandIn::commands() const {
  std::lock_guard lock(m_);
  return commands_;
}

void StandIn::script(proto::Delta delta) {
  on_runtime([&] { apply_and_broadcast(std::move(delta)); });
}

proto::MixerState StandIn::state() {
  proto::MixerState out;
  on_runtime([&] { out = options_.state; });
  return out;
}

void StandIn::apply_and_broadcast(proto::Delta delta) {
  proto::apply(options_.state, delta);
  // The delta is moved into the line, so it has to be applied before this.
  broadcast(delta_line(std::make_shared<const proto::Delta>(std::move(delta))));
}

void StandIn::stall(bool on) {
  on_runtime([&] {
    stall_ = on;
    if (on) return;
    // Destroying the kept requests is what finishes them.
    stalled_.clear();
    stalled_count_ = 0;
  });
}

// GCC 12's false -Wmismatched-new-delete: Asio's coroutine frame comes from aligned_alloc
// through the frame's operator new, and its operator delete frees it with free.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> StandIn::run() {
  for (;;) {
    while (auto r = inbox_.try_take()) handle(std::move(*r));
    co_await inbox_.wait();
  }
}
#pragma GCC diagnostic pop

void StandIn::handle(Req req) {
  if (auto* s = std::get_if<req::Subscribe>(&req)) {
    const auto t0 = std::chrono::steady_clock::now();
    // The snapshot and the receiver are taken in one go on the runtime thread, so no delta can
    // fall between them.
    Subscription sub{snapshots_.of(options_.state), deltas_.subscribe(), options_.notice};
    encodes_ = snapshots_.encodes();
    subscribe_us_ =
        subscribe_us_ +
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    s->reply.send(std::move(sub));
    return;
  }
  auto* c = std::get_if<req::Command>(&req);
  if (!c) {
    ++dropped_;
    return;
  }
  {
    std::lock_guard lock(m_);
    // Recorded before it is judged, so commands that make no delta are listed too.
    commands_.push_back(c->command);
  }
  if (options_.model) {
    auto out = proto::delta_for(options_.state, c->command);
    if (out.has_delta()) apply_and_broadcast(std::move(out.delta()));
  } else if (options_.answer) {
    // Unlike the model's delta, this one is broadcast without being applied to the state.
    if (auto delta = options_.answer(c->command))
      broadcast(delta_line(std::make_shared<const proto::Delta>(std::move(*delta))));
  }
  if (stall_) {
    // `c` points into `req`, so this move comes after its last use. A stalled command has already
    // had its effect; only the request itself is held back.
    stalled_.push_back(std::move(req));
    ++stalled_count_;
  }
}

}  // namespace engine::test
