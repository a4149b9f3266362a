#pragma once
// One audio stream another device announces on the network (SAP with an SDP description),
// as the discovery thread heard it. Information only: no command carries it.

#include <cstdint>
#include <string>

#include "src/proto/records/devices/network_addr.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct NetStream {
  std::string name;  // SDP "s=", one line of at most 64 bytes
  std::string info;  // SDP "i=", one line of at most 1280 bytes
  Ipv4 origin;       // the announcing host
  Ipv4 group;        // destination address of the stream
  std::uint16_t port = 0;
  std::uint16_t channels = 1;
  std::string encoding;  // such as L24; at most 16 bytes
  std::uint32_t rate = 0;
  float ptime_ms = 1.0f;
  std::string ptp_leader;  // grandmaster identity as 16 lower-case hex digits, or empty
  std::uint32_t media_offset = 0;
  bool operator==(const NetStream&) const = default;
};
CV_RECORD(NetStream, name, info, origin, group, port, channels, encoding, rate, ptime_ms,
          ptp_leader, media_offset)
CV_DEFAULT_FIELDS(NetStream, media_offset)

}  // namespace proto

CV_SERDE_EXTERN(proto::NetStream)
