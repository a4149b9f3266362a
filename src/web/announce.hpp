// The console's announcement: a discovery datagram to UDP port 27414 of every broadcast
// address each second.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

namespace web {

inline constexpr unsigned short kDiscoveryPort = 27414;

// 255.255.255.255, then the broadcast address of every IPv4 interface address not on 127/8,
// in the system's order, repeats kept.
std::vector<boost::asio::ip::address_v4> broadcast_targets();

// The datagram: the node name (ill-formed UTF-8 replaced), the port, the protocol number.
std::string announcement(const std::string& node_name);

// Runs for the life of the process; interface lists are read on `pool`.
boost::asio::awaitable<void> announce(boost::asio::any_io_executor pool);

}  // namespace web
