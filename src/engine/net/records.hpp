#pragma once
// What an endpoint of the native protocol publishes over DNS-SD: service types, instance
// names, ports and every TXT string in order. Pure; the registrations take these as they are.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/devices/aoip.hpp"

namespace engine::net::records {

inline constexpr std::string_view kArcType = "_netaudio-arc._udp";
inline constexpr std::string_view kDbcType = "_netaudio-dbc._udp";
inline constexpr std::string_view kCmcType = "_netaudio-cmc._udp";
inline constexpr std::string_view kChanType = "_netaudio-chan._udp";
inline constexpr std::string_view kBundType = "_netaudio-bund._udp";
inline constexpr std::uint16_t kArcPort = 4440;
inline constexpr std::uint16_t kDbcPort = 4455;
inline constexpr std::uint16_t kCmcPort = 28800;
inline constexpr std::uint16_t kChanPort = 4455;
inline constexpr std::uint16_t kFlowPort = 4321;

// One multicast flow as the records describe it.
struct Shape {
  std::uint16_t id = 0;
  std::vector<std::uint16_t> channels;  // transmit channel per slot
  std::uint16_t fpp = 0;
  proto::Ipv4 group;
  std::uint16_t port = kFlowPort;
};

// depth × fpp in ns at `rate`, plus 100 µs, up to the first of 0.25, 0.5, 1 and 2 ms; 5 ms above.
std::uint32_t latency_class(std::uint32_t depth, std::uint32_t fpp, std::uint32_t rate);
// The endpoint's receive deadline in ns, as the arc answers and the lateness report carry it.
std::uint32_t receive_deadline_ns(const proto::AoipConfig& cfg);

std::vector<std::string> arc_txt();
// `device_id` as 16 lower-case hex digits.
std::vector<std::string> cmc_txt(const proto::AoipConfig& cfg);
// "07@Stage-Left".
std::string chan_name(std::uint32_t channel, std::string_view device);
// Transmit channel `n`; `shapes` in list order, the first carrying n names it.
std::vector<std::string> chan_txt(const proto::AoipConfig& cfg, std::uint32_t depth,
                                  std::uint32_t fpp, std::uint32_t n,
                                  std::span<const Shape> shapes);
// "3@Stage-Left".
std::string bund_name(std::uint16_t id, std::string_view device);
std::vector<std::string> bund_txt(std::uint32_t depth, std::uint32_t fpp, std::uint32_t rate,
                                  const Shape& shape);

}  // namespace engine::net::records
