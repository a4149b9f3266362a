#pragma once
// Presence messages of the native protocol, byte for byte: answers to presence queries,
// change notices and the once-a-second heartbeats. Pure builders; the control thread sends.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace aoip::presence {

using Bytes = std::vector<std::uint8_t>;
using DeviceId = std::array<std::uint8_t, 8>;

struct Info {
  std::string manufacturer_code{"Corvalun"};
  std::string model_code{"Corvalun"};
  std::string manufacturer_name{"Corvalune"};
  std::string model_name{"Corvalune"};
  std::string version{"0.1.0"};
  DeviceId device{};
  std::array<std::uint8_t, 8> leader{};  // wire order, zero without one
  std::uint32_t address = 0;             // host order
  std::uint32_t netmask = 0;             // host order
  std::array<std::uint8_t, 6> mac{};
  std::uint16_t tx_channels = 0;
  std::uint16_t rx_channels = 0;
  std::uint8_t locked = 0;  // 1 locked, 0 not, 2 without presence sockets
};

// The interface address's octets, then the endpoint id big-endian.
DeviceId device_id(std::uint32_t address, std::uint32_t endpoint_id);
// "c0a80114-0000-0003-0000-000000000003".
std::string identity_text(const DeviceId& id);
// Lower-case hex, two digits per byte.
std::string uuid(std::span<const std::uint8_t> bytes);

// The query code of a presence query, or nothing when the datagram is not one.
std::optional<std::uint16_t> query_code(std::span<const std::uint8_t> datagram, bool has_sockets);
// The answer to a known query code.
std::optional<Bytes> answer(std::uint16_t query, std::uint16_t seq, const Info& info);
// 32 bytes, or 34 + n with the payload's length at 32.
Bytes notice(std::uint16_t code, std::uint16_t seq, const DeviceId& device,
             std::span<const std::uint8_t> payload);
// One bit per non-zero flow id; at least one byte.
Bytes flow_mask(std::span<const std::uint16_t> ids);

struct Heartbeat {
  std::uint32_t counter = 0;    // 0 for the first
  std::span<const bool> flags;  // transmit channels then receive channels
  bool locked = false;
  std::uint32_t latency_frames = 0;
  std::uint32_t tx_bytes_per_s = 0;
  std::uint32_t rx_bytes_per_s = 0;
};
// The three messages in sending order, numbered 3c, 3c + 1, 3c + 2.
std::array<Bytes, 3> heartbeat(const Heartbeat& h, const Info& info);

}  // namespace aoip::presence
