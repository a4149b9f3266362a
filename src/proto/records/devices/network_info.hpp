#pragma once
// What the engine knows of the computer's network right now: interface addresses,
// announced streams and the state of the system's network input polling. Runtime only:
// sessions always hold the empty record.

#include <string>
#include <vector>

#include "src/proto/records/devices/network_addr.hpp"
#include "src/proto/records/devices/network_stream.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// One IPv4 address of one interface.
struct NetIface {
  std::string name;
  Ipv4 addr;
  bool wifi = false;
  bool operator==(const NetIface&) const = default;
};
CV_RECORD(NetIface, name, addr, wifi)
CV_DEFAULT_FIELDS(NetIface, wifi)

// The system's network input polling. OffUntilReboot: off now, but the console's boot job
// is not installed, so the next restart turns it back on.
enum class RxPoll : std::uint8_t { Unknown, On, OffUntilReboot, Off };
CV_ENUM(RxPoll, Unknown, On, OffUntilReboot, Off)

struct NetworkInfo {
  std::vector<NetIface> ifaces;  // by name byte by byte, then by address
  std::vector<NetStream> streams;
  RxPoll rxpoll = RxPoll::Unknown;
  std::string rxpoll_error;  // the last switch attempt's failure
  std::vector<std::string> rxpoll_ifaces;
  std::string host;  // the engine computer's host name; new endpoints are named after it
  bool operator==(const NetworkInfo&) const = default;
};
CV_RECORD(NetworkInfo, ifaces, streams, rxpoll, rxpoll_error, rxpoll_ifaces, host)
CV_DEFAULTS(NetworkInfo)

}  // namespace proto

CV_SERDE_EXTERN(proto::NetIface)
CV_SERDE_EXTERN(proto::RxPoll)
CV_SERDE_EXTERN(proto::NetworkInfo)
