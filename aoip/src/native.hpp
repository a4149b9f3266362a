#pragma once
// Native flow messages (request, grant, stop, slot change and their answers) and the two
// monitoring-service messages. Pure: parse what arrives, build what we send.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "aoip/src/consts.hpp"

namespace aoip::native {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kRequest = consts::native_request;
inline constexpr std::uint16_t kStop = consts::native_stop;
inline constexpr std::uint16_t kSlots = consts::native_slots;
inline constexpr std::uint16_t kHello = consts::native_hello;
inline constexpr std::uint16_t kQuery = consts::native_query;
inline constexpr std::size_t kSlotsRead = consts::native_slots_read;

struct Endpoint {
  std::uint32_t addr = 0;  // host order
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

struct Request {
  std::uint16_t sequence = 0;
  std::string receiver;
  std::uint32_t rate = 0;
  std::uint32_t depth = 0;
  std::vector<std::uint16_t> slots;
  Endpoint to;
  std::uint16_t channel = 0;
  std::string flow_name;
  std::uint16_t word40 = 0;
  bool operator==(const Request&) const = default;
};
struct Stop {
  std::uint16_t sequence = 0;
  std::uint32_t handle = 0;
  bool operator==(const Stop&) const = default;
};
struct Slots {
  std::uint16_t sequence = 0;
  std::uint32_t handle = 0;
  std::vector<std::uint16_t> slots;
  bool operator==(const Slots&) const = default;
};
using FlowMsg = std::variant<Request, Stop, Slots>;

// The zero-ended UTF-8 text at `offset`, or nothing.
std::optional<std::string> cstr(std::span<const std::uint8_t> msg, std::uint16_t offset);
std::optional<FlowMsg> parse(std::span<const std::uint8_t> msg);

// The last two octets of the receiver's address, then its port.
constexpr std::uint32_t handle(Endpoint to) {
  return (to.addr & 0xFFFF) << 16 | to.port;
}
// Stops and slot changes are obeyed only from the address their handle names.
constexpr bool handle_from(std::uint32_t h, std::uint32_t source) {
  return (h >> 16) == (source & 0xFFFF);
}

Bytes grant(std::uint16_t sequence, std::uint32_t handle);
// The 10-byte answer to a stop or slot change.
Bytes ack(std::uint16_t sequence, std::uint16_t type);
// What a receiving endpoint sends to ask for a flow: name at 72, then the flow name, padding,
// and the address block.
Bytes request(std::uint16_t sequence, std::string_view receiver,
              std::span<const std::uint16_t> slots, std::uint16_t fpp, std::string_view flow_name,
              Endpoint to);
Bytes stop(std::uint16_t sequence, std::uint32_t handle);
// "KEEPALIVE" and a zero byte.
Bytes keepalive();

// The answer to a monitoring hello or query, or nothing.
std::optional<Bytes> cmc_reply(std::span<const std::uint8_t> msg,
                               const std::array<std::uint8_t, 8>& device, std::uint32_t iface);

}  // namespace aoip::native
