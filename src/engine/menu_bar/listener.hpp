#pragma once
// The console listener: hears other consoles' discovery datagrams on UDP 27414 and keeps
// them in the heard list.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "src/engine/menu_bar/heard.hpp"
#include "tessarine/src/net.hpp"

namespace engine::menu_bar {

struct ListenerDeps {
  HeardList* list = nullptr;
  std::function<Clock::time_point()> now;
  // This computer's own addresses (every IPv4 and IPv6 address of every interface); nothing
  // when they cannot be read.
  std::function<std::optional<std::vector<IpAddr>>()> own_addresses;
};

ListenerDeps real_listener_deps();

class Listener {
 public:
  explicit Listener(ListenerDeps deps) : deps_(std::move(deps)) {}

  // One datagram from `sender`: parsed, cleaned, and noted unless it is malformed, nameless,
  // for port 0, or this computer's own. True when noted.
  bool take(std::string_view datagram, const IpAddr& sender);

  // Receives on `socket` until `stop` is set (checked at least once a second).
  void run(const tessarine::net::Socket& socket, const std::atomic<bool>& stop);

 private:
  ListenerDeps deps_;
  std::vector<IpAddr> own_;
  std::optional<Clock::time_point> own_fetched_;
};

// The listener's socket on `port` (27414 but for tests), opened the one way link sockets are.
tl::expected<tessarine::net::Socket, std::error_code> open_listener(std::uint16_t port);

// The body of the "consoles" thread: opens 27414 and listens for the life of the process.
void listen();

}  // namespace engine::menu_bar
