/*
 * Turns a ping into JSON text and back, leaving the checks to serde.
 */
#include "discovery/ping.hpp"

namespace discovery {

serde::Result<Ping> read_ping(std::string_view datagram) {
  return serde::from_json<Ping>(datagram);
}

std::string write_ping(const Ping& ping) {
  return serde::to_json(ping);
}

}  // namespace discovery

CV_SERDE_INSTANTIATE(discovery::Ping)
