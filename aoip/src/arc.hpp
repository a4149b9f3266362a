#pragma once
// Routing control (ARC) of the native protocol: checks and parses controllers' requests and
// builds every reply from a borrowed view of the endpoint. Pure: no state between calls, no I/O.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aoip/src/consts.hpp"

namespace aoip::arc {

using Bytes = std::vector<std::uint8_t>;

struct Sub {
  std::string_view tx_channel;
  std::string_view tx_device;
  std::uint16_t rx = 0;  // 1-based
  bool receiving = false;
  bool multicast = false;
};

struct Recv {
  std::string_view name;
  std::span<const std::pair<std::uint16_t, std::uint16_t>> pairs;  // (receive channel, slot)
  std::uint32_t latency_ns = 0;
  std::array<std::uint8_t, 4> addr{};  // network order
  std::uint16_t port = 0;
  std::uint16_t slots = 0;
  bool active = false;
};

struct Sent {
  std::span<const std::uint16_t> channels;                            // per slot; 0 = unused
  std::optional<std::pair<std::string_view, std::string_view>> peer;  // (device, its flow name)
  std::uint32_t latency_ns = 0;
  std::array<std::uint8_t, 4> addr{};  // network order
  std::uint16_t id = 0;
  std::uint16_t fpp = 0;
  std::uint16_t port = 0;
};

struct Dev {
  std::string_view name;
  std::string_view product{"Corvalune"};
  std::string_view platform{"Linux"};
  std::string_view version{"0.1.0"};
  std::span<const Sub> subs;
  std::span<const Recv> rx_flows;
  std::span<const Sent> tx_flows;  // multicast first, then served
  std::uint32_t latency_ns = 0;
  std::uint16_t tx_channels = 0;
  std::uint16_t rx_channels = 0;
};

// One parsed subscription; no names means unsubscribe `rx`.
struct Write {
  std::optional<std::pair<std::string, std::string>> names;  // (transmit channel, device)
  std::uint16_t rx = 0;
  bool operator==(const Write&) const = default;
};

struct Create {
  std::vector<std::uint16_t> channels;
  std::uint16_t id = 0;
  bool operator==(const Create&) const = default;
};

inline constexpr std::uint16_t result_done = consts::arc_result_done;
inline constexpr std::uint16_t result_more = consts::arc_result_more;
inline constexpr std::uint16_t result_refused = consts::arc_result_refused;
inline constexpr std::size_t page_body_max = consts::arc_page_body_max;

// The reply, or nothing when the request is not well formed or not answered.
std::optional<Bytes> answer(std::span<const std::uint8_t> req, const Dev& dev);
// 10 bytes refusing the request; needs 8 bytes.
std::optional<Bytes> refuse(std::span<const std::uint8_t> req);
std::optional<std::vector<Write>> subscribes(std::span<const std::uint8_t> req);
std::optional<std::string> renames(std::span<const std::uint8_t> req);
std::optional<Create> creates(std::span<const std::uint8_t> req);
std::optional<std::pair<std::uint16_t, std::uint16_t>> deletes(std::span<const std::uint8_t> req);

// Header (28 0F, length, transaction 0, opcode, result) plus body.
Bytes head(std::uint16_t opcode, std::uint16_t result, std::span<const std::uint8_t> body);

}  // namespace aoip::arc
