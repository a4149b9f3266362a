#include "src/engine/menu_bar/listener.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "discovery/ping.hpp"
#include "src/engine/supervise/log.hpp"

namespace engine::menu_bar {

namespace {

constexpr auto kOwnRefresh = std::chrono::seconds(10);
constexpr std::size_t kReceiveBuffer = 2048;

}  // namespace

ListenerDeps real_listener_deps() {
  ListenerDeps d;
  d.list = &heard();
  d.now = [] { return Clock::now(); };
  d.own_addresses = []() -> std::optional<std::vector<IpAddr>> {
    auto a = interface_addresses();
    if (!a) return std::nullopt;
    return *a;
  };
  return d;
}

bool Listener::take(std::string_view datagram, const IpAddr& sender) {
  auto ping = discovery::read_ping(datagram);
  if (!ping) return false;
  std::string name = clean_name(ping->name);
  if (ping->port == 0 || name.empty()) return false;
  const auto now = deps_.now();
  if (!own_fetched_ || now - *own_fetched_ > kOwnRefresh) {
    own_ = deps_.own_addresses().value_or(std::vector<IpAddr>{});
    own_fetched_ = now;
  }
  // This computer's own web remote broadcasts too.
  if (std::find(own_.begin(), own_.end(), sender) != own_.end()) return false;
  std::lock_guard lock(deps_.list->mutex);
  note(deps_.list->entries, {std::move(name), sender, ping->port, now});
  return true;
}

void Listener::run(const engine::menu_bar::udp::Socket& socket, const std::atomic<bool>& stop) {
  timeval tv{1, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[kReceiveBuffer];
  while (!stop) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t n =
        ::recvfrom(socket.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      engine::menu_bar::udp::pause_after(errno);
      continue;
    }
    if (auto sender = IpAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&from)))
      take(std::string_view(buf, static_cast<std::size_t>(n)), *sender);
  }
}

void listen() {
  auto socket = engine::menu_bar::udp::open(discovery::kPort);
  if (!socket) {
    supervisor_log::target().warn("menu bar: can't listen for other consoles: {}", socket.error());
    return;
  }
  static const std::atomic<bool> never{false};
  Listener(real_listener_deps()).run(*socket, never);
}

}  // namespace engine::menu_bar
