/*
 * Builds one datagram from the host name, then loops for good: ensure a broadcast socket, list the
 * targets, send to them one by one, and sleep until the next deadline. A failure at any of these
 * steps costs at most the current round, because errors are taken as values and the loop goes on.
 */
#include "src/web/announce.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "discovery/ping.hpp"
#include "src/serde/utf8.hpp"
#include "src/web/web.hpp"

namespace web {

namespace asio = boost::asio;
using udp = asio::ip::udp;

std::vector<asio::ip::address_v4> broadcast_targets() {
  // The limited broadcast address goes in before anything can fail, so the result is never empty.
  std::vector<asio::ip::address_v4> out{asio::ip::address_v4::broadcast()};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    // The flag is tested first because on Linux the broadcast address shares its storage with a
    // point-to-point link's peer address.
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr) continue;
    const auto mine = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if ((mine >> 24) == 127) continue;
    out.emplace_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr));
  }
  ::freeifaddrs(list);
  return out;
}

std::string announcement(const std::string& node_name) {
  discovery::Ping ping;
  ping.name = serde::utf8::lossy(node_name);
  ping.port = kPort;
  return discovery::write_ping(ping);
}

// GCC 12's false -Wmismatched-new-delete: Asio's coroutine frame comes from aligned_alloc
// through the frame's operator new, and its operator delete frees it with free.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> announce(asio::any_io_executor pool) {
  auto ex = co_await asio::this_coro::executor;
  utsname u{};
  ::uname(&u);
  const std::string datagram = announcement(u.nodename);
  std::optional<udp::socket> socket;
  asio::steady_timer tick(ex);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Each setup step runs only if the one before left no error; otherwise the socket stays empty
    // and the next round tries again.
    if (!socket) {
      udp::socket s(ex);
      boost::system::error_code ec;
      s.open(udp::v4(), ec);
      if (!ec) s.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
      if (!ec) s.set_option(asio::socket_base::broadcast(true), ec);
      if (!ec) socket.emplace(std::move(s));
    }
    if (socket) {
      // The interface list is read on the pool.
      auto listed = asio::co_spawn(pool, []() -> asio::awaitable<std::vector<asio::ip::address_v4>> {
        co_return broadcast_targets();
      }, asio::as_tuple(asio::use_awaitable));
      auto [e, targets] = co_await std::move(listed);
      if (e) targets = {asio::ip::address_v4::broadcast()};
      for (const auto& t : targets) {
        const udp::endpoint to(t, kDiscoveryPort);
        auto send = socket->async_send_to(asio::buffer(datagram), to, asio::as_tuple(asio::use_awaitable));
        // The result is dropped, so one unreachable target does not keep the datagram from the
        // rest.
        co_await std::move(send);
      }
    }
    // The deadline moves on from the last deadline, not from now, so sending time adds no drift: a
    // round of 0.3 s is followed by a wait of 0.7 s.
    next += std::chrono::seconds(1);
    tick.expires_at(next);
    auto wait = tick.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(wait);
  }
}
#pragma GCC diagnostic pop

}  // namespace web
