#pragma once
// For the endpoint's tests: routing-control requests as a controller on the LAN writes them,
// and one sent to an endpoint's port 4440 from the calling thread's network namespace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/serde/big_endian.hpp"

namespace engine::net::test {

using Bytes = std::vector<std::uint8_t>;

// A request of `len` bytes with `opcode`.
inline Bytes req(std::uint16_t opcode, std::size_t len = 8) {
  Bytes r(len, 0);
  r[0] = 0x28, r[1] = 0x0F;
  serde::be::write16(r, 2, static_cast<std::uint16_t>(len));
  r[4] = 0x12, r[5] = 0x34;
  serde::be::write16(r, 6, opcode);
  return r;
}
inline void put16(Bytes& b, std::size_t at, std::size_t v) {
  serde::be::write16(b, at, static_cast<std::uint16_t>(v));
}
// Receive channel rx ← channel@device per entry, the names after the entries.
struct Want {
  std::uint16_t rx;
  std::string channel, device;
};
inline Bytes subscribe(const std::vector<Want>& wants) {
  std::string names;
  const std::size_t base = 20 + 8 * wants.size();
  std::vector<std::pair<std::size_t, std::size_t>> at;
  for (const auto& w : wants) {
    at.emplace_back(base + names.size(), base + names.size() + w.channel.size() + 1);
    names += w.channel + '\0' + w.device + '\0';
  }
  auto r = req(0x3410, base + names.size());
  r[19] = static_cast<std::uint8_t>(wants.size());
  for (std::size_t i = 0; i < wants.size(); ++i) {
    put16(r, 20 + 8 * i, wants[i].rx);
    put16(r, 24 + 8 * i, at[i].first);
    put16(r, 26 + 8 * i, at[i].second);
  }
  std::copy(names.begin(), names.end(), r.begin() + static_cast<std::ptrdiff_t>(base));
  return r;
}
inline Bytes rename(const std::string& name) {
  auto r = req(0x1001, 10 + name.size() + 1);
  std::copy(name.begin(), name.end(), r.begin() + 10);
  return r;
}
// A multicast flow `id` of `chans`: the channel list at 96 of the 20-byte descriptor block.
inline Bytes create(const std::vector<std::uint16_t>& chans, std::uint16_t id) {
  const std::size_t d = 20;
  auto r = req(0x2601, d + 76 + 2 * chans.size());
  r[19] = d;
  put16(r, d + 8, id);
  r[d + 15] = 2;
  put16(r, d + 74, chans.size());
  for (std::size_t k = 0; k < chans.size(); ++k) put16(r, d + 76 + 2 * k, chans[k]);
  return r;
}
inline Bytes remove(std::uint16_t first, std::uint16_t last) {
  auto r = req(0x2602, 24);
  put16(r, 20, first);
  put16(r, 22, last);
  return r;
}

// Sends `bytes` to `to`:4440 and gives the reply (empty when none came within 2 s).
inline Bytes ask(const std::string& to, const Bytes& bytes) {
  Bytes reply;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval tv{2, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4440);
  ::inet_pton(AF_INET, to.c_str(), &a.sin_addr);
  if (::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
      static_cast<ssize_t>(bytes.size())) {
    std::uint8_t buf[2048];
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n > 0) reply.assign(buf, buf + n);
  }
  ::close(s);
  return reply;
}

// A reply's result word; 0xFFFF when there was none.
inline std::uint16_t result(const Bytes& reply) {
  return reply.size() >= 10 ? static_cast<std::uint16_t>(reply[8] << 8 | reply[9]) : 0xFFFF;
}

}  // namespace engine::net::test
