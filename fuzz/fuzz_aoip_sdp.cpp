// SAP datagrams from the network: whatever is read describes a listable stream, and writing
// that stream back out reads as the same description.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "aoip/src/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto h = aoip::sdp::read(std::span<const std::uint8_t>(data, size), {});
  if (!h) return 0;
  const auto& d = h->desc;
  if (!(d.ptime > 0 && d.ptime <= 100) || d.encoding.empty()) std::abort();
  if (!d.ptp || d.channels > std::numeric_limits<std::uint32_t>::max()) return 0;
  // The writer turns a carriage return inside a field into a space; such texts cannot come back.
  for (const auto* t : {&d.name, &d.info, &d.encoding})
    if (t->find('\r') != std::string::npos) return 0;
  aoip::sdp::Stream s;
  s.name = d.name;
  s.info = d.info;
  s.encoding = d.encoding;
  s.payload_type = d.payload_type;
  s.group = d.group;
  s.port = d.port;
  s.channels = static_cast<std::uint32_t>(d.channels);
  s.rate = d.rate;
  s.ptime = d.ptime;
  s.clock = d.ptp->id;
  s.domain = d.ptp->domain;
  s.media_offset = d.media_offset;
  s.origin = h->origin;
  const auto again =
      aoip::sdp::read(aoip::sdp::sap(s.origin, 0, h->deletion, aoip::sdp::write(s)), {});
  if (!again || again->desc != d || again->deletion != h->deletion) std::abort();
  return 0;
}
