#pragma once
// What a transmitter look-up reads from the DNS-SD records it resolves: the multicast flow a
// channel record names, whether a flow record can be received, and the latency a record states.
// Pure; the look-up threads resolve and decide.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace engine::net {

// Decimal digits with an optional leading "+", at most `max`.
std::optional<std::uint32_t> txt_number(std::string_view s, std::uint32_t max = UINT32_MAX);

struct FlowEntry {
  std::uint16_t id = 0;
  std::uint8_t position = 0;
  bool operator==(const FlowEntry&) const = default;
};
// The first "b.<id>=<position>" string decides; nothing means: ask as unicast.
std::optional<FlowEntry> flow_entry(std::span<const std::uint8_t> chan_txt);

// A transmitter's multicast flow this endpoint can receive.
struct BundleAt {
  std::optional<std::uint16_t> fpp;
  std::uint32_t latency_ns = 1'000'000;
  std::uint32_t group = 0;  // host order
  std::uint16_t port = 0;
  std::uint16_t nchan = 0;
  bool operator==(const BundleAt&) const = default;
};
// A multicast group, a port, 1-64 channels, 48 kHz and 24 bits when stated.
std::optional<BundleAt> check_bund(std::span<const std::uint8_t> bund_txt);

// "latency_ns", 1 000 000 when absent or unreadable.
std::uint32_t record_latency(std::span<const std::uint8_t> txt);

}  // namespace engine::net
