#pragma once
// STAND-IN until the network audio subsystem and the inter-application link land: the calls
// the follower opener makes of them (endpoint sockets, pacer, endpoint start; link socket, link
// end), with their shapes, answering as a test scripts them. Everything the opener itself
// decides around them (texts, capacities, link period, Auto leeway resume and clamp, the
// running list and its file) is real and lives in link_open.hpp.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/link.hpp"

namespace engine::secondary::standin {

// What the stand-ins answer; process-wide, set by tests. An error text makes that call fail.
struct Script {
  std::optional<std::string> socks_error;     // the socket layer's own text
  std::optional<std::string> pacer_error;
  std::optional<std::string> spawn_error;
  std::optional<std::string> link_socket_error;
  std::optional<std::string> link_end_error;
  std::optional<std::string> thread_error;
  std::uint32_t pacer_frames = 48;
  std::uint16_t link_port = 40000;
  std::uint32_t grown_leeway = 0;  // the link end's leeway after open; 0: as configured
};
Script& script();
std::mutex& script_mutex();

struct Socks {};
struct Pacer {
  std::uint32_t frames_per_step = 0;
};
// The endpoint's sockets: fails with the socket layer's text.
tl::expected<Socks, std::string> socks(const proto::AoipConfig& config);
tl::expected<Pacer, std::string> make_pacer(const proto::AoipConfig& config, std::uint32_t clock_rate,
                                            bool locked, std::uint64_t now_ns);
// Starts the endpoint's threads in the follower role.
tl::expected<std::vector<std::thread>, std::string> spawn(const std::string& device,
                                                          const proto::AoipConfig& config,
                                                          Socks socks, Pacer pacer);

struct LinkSocket {
  std::uint16_t port = 0;
};
tl::expected<LinkSocket, std::string> link_socket();
struct LinkEnd {
  std::vector<std::thread> threads;
  std::uint32_t leeway = 0;
  std::uint16_t port = 0;
};
tl::expected<LinkEnd, std::string> open_link_end(const proto::LinkConfig& config,
                                                 std::uint32_t clock_rate, std::uint32_t leeway,
                                                 std::uint32_t period, std::uint16_t port);
// The control thread; fails with the platform's text.
tl::expected<std::thread, std::string> start_control(const std::string& name);

}  // namespace engine::secondary::standin
