/*
 * Receives discovery datagrams and records the consoles that sent them. `listen` opens the socket
 * and runs the loop, which hands each datagram with its sender to `take`; that filters it and
 * writes to the shared list under the list's mutex.
 */
#include "src/engine/menu_bar/listener.hpp"

#include <algorithm>
#include <array>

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
  // The comparison is strict, so a list exactly 10 s old is still used. A failed fetch counts too:
  // the list is then empty, nothing is taken for our own, and the next try waits just as long.
  if (!own_fetched_ || now - *own_fetched_ > kOwnRefresh) {
    own_ = deps_.own_addresses().value_or(std::vector<IpAddr>{});
    own_fetched_ = now;
  }
  // This computer's own web remote broadcasts too.
  if (std::find(own_.begin(), own_.end(), sender) != own_.end()) return false;
  // Locked only now, so parsing and reading the interfaces never hold up a reader of the list.
  std::lock_guard lock(deps_.list->mutex);
  note(deps_.list->entries, {std::move(name), sender, ping->port, now});
  return true;
}

// The one-second receive timeout brings the loop back to `stop` even when nothing arrives.
void Listener::run(const tessarine::net::Socket& socket, const std::atomic<bool>& stop) {
  (void)socket.set_recv_timeout_us(1'000'000);
  std::array<std::uint8_t, kReceiveBuffer> buf;
  while (!stop) {
    tessarine::net::Addr from;
    const auto n = socket.recv_from(buf, from);
    if (!n) {
      tessarine::net::pause_after(n.error());
      continue;
    }
    // The first octet is in the top byte: 0x0A4D0002 becomes 10.77.0.2.
    const auto ip = from.ip;
    take(std::string_view(reinterpret_cast<const char*>(buf.data()), *n),
         IpAddr::v4_of(static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                       static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)));
  }
}

tl::expected<tessarine::net::Socket, std::error_code> open_listener(std::uint16_t port) {
  return tessarine::net::open(port);
}

void listen() {
  auto socket = open_listener(discovery::kPort);
  if (!socket) {
    supervisor_log::target().warn("menu bar: can't listen for other consoles: {}",
                                  socket.error().message());
    return;
  }
  // Never set, so `run` does not return and the thread keeps listening.
  static const std::atomic<bool> never{false};
  Listener(real_listener_deps()).run(*socket, never);
}

}  // namespace engine::menu_bar
