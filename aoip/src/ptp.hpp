#pragma once
// PTP messages as the follower needs them: version 1 (IEEE 1588-2002) and version 2
// (IEEE 1588-2008), header fields and the one timestamp. Input is any datagram off the network.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace aoip::ptp {

enum Kind : std::uint8_t {
  sync = 0,
  delay_req = 1,
  follow_up = 2,
  delay_resp = 3,
  announce = 4,
  other = 5
};

struct Msg {
  bool has_time = false;
  std::uint64_t time = 0;       // ns: seconds × 10^9 + nanoseconds
  std::int64_t correction = 0;  // ns (version 2 only)
  std::uint8_t kind = other;
  std::array<std::uint8_t, 8> clock{};
  std::uint16_t port = 0;
  std::uint16_t seq = 0;
  bool two_step = false;
  std::uint8_t version = 0;
  std::uint8_t domain = 0;
  std::int8_t log_interval = 0;

  static std::optional<Msg> parse(std::span<const std::uint8_t> datagram);
  bool operator==(const Msg&) const = default;
};

// The clock identity read as a big-endian number, as the counters show it.
std::uint64_t clock_number(const std::array<std::uint8_t, 8>& clock);

}  // namespace aoip::ptp
