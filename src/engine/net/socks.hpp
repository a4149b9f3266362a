#pragma once
// The media sockets of one network endpoint, opened together on its interface address: one
// receiver per received AES67 stream, the two PTP receivers and one sender per sent stream.
// The first failure closes everything opened so far; no partial set is ever returned.

#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "aoip/src/sock.hpp"
#include "src/proto/records/devices/aoip.hpp"

namespace engine::net {

inline constexpr aoip::sock::Ip4 kPtpGroup = aoip::sock::ip4(224, 0, 1, 129);
inline constexpr std::uint16_t kPtpEvent = 319, kPtpGeneral = 320;
inline constexpr std::uint8_t kAes67Tos = 0x88;  // DSCP 34

struct Socks {
  std::vector<aoip::sock::Rx> rx;  // `receives` order
  std::vector<aoip::sock::Tx> tx;  // `transmits` order
  aoip::sock::Rx ptp_event;
  aoip::sock::Rx ptp_general;
};

tl::expected<Socks, std::error_code> socks(const proto::AoipConfig& cfg);

// An OS error as the log shows it: the system's message, then " (os error N)".
std::string os_error_text(const std::error_code& e);

// The log form of a stream list: "group:port × channels" joined with ", ", or "none".
std::string pairs(const std::vector<proto::AoipRx>& streams);
std::string pairs(const std::vector<proto::AoipTx>& streams);

}  // namespace engine::net
