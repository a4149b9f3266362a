// RTP and native audio headers from the network: the payload found always lies inside the
// datagram, after the fixed header.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "aoip/src/rtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto p = aoip::rtp::parse(bytes)) {
    if (p->offset < aoip::rtp::header_len || p->offset > size || p->len > size - p->offset)
      std::abort();
  }
  if (const auto p = aoip::flow::parse(bytes)) {
    if (p->offset != aoip::flow::header_len || p->offset + p->len != size || p->len == 0)
      std::abort();
  }
  return 0;
}
