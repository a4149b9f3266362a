// Routing-control requests and presence queries from the network: every parser and the
// answer builder take any bytes; every reply states its own length and echoes the request.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "aoip/src/arc.hpp"
#include "aoip/src/presence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> req(data, size);
  static const std::uint16_t chans[] = {1, 2, 0, 0};
  static const std::pair<std::uint16_t, std::uint16_t> pairs[] = {{1, 0}, {2, 1}, {5, 2}};
  static const aoip::arc::Sub subs[] = {{"01", "Peer", 2, true, false}};
  static const aoip::arc::Recv recv[] = {{"1", pairs, 1000000, {10, 0, 0, 1}, 5004, 3, true}};
  static aoip::arc::Sent sent[2];
  sent[0].channels = chans;
  sent[0].id = 1;
  sent[1].channels = chans;
  sent[1].id = 2;
  sent[1].peer = {{"Peer", "f"}};
  aoip::arc::Dev dev;
  dev.name = "Fuzz";
  dev.subs = subs;
  dev.rx_flows = recv;
  dev.tx_flows = sent;
  // The channel counts come from the input's first and last bytes, so they vary along with the
  // request; a one-byte input gives rx_channels 0.
  dev.tx_channels = size > 0 ? data[0] : 0;
  dev.rx_channels = size > 1 ? data[size - 1] : 0;

  if (auto r = aoip::arc::answer(req, dev)) {
    // The size test comes first so that bytes 2 to 5 exist. Bytes 2 and 3 hold the length, high
    // byte first: 0x01 0x2C states 300. Reading data[4] and data[5] relies on answer replying only
    // to requests of at least six bytes.
    if (r->size() < 10 || ((*r)[2] << 8 | (*r)[3]) != static_cast<int>(r->size() & 0xFFFF) ||
        (*r)[4] != data[4] || (*r)[5] != data[5])
      std::abort();
  }
  if (auto r = aoip::arc::refuse(req); r && r->size() != 10) std::abort();
  // Byte 19 of the request must equal the number of entries returned, so a result also implies at
  // least 20 bytes.
  if (auto w = aoip::arc::subscribes(req); w && w->size() != data[19]) std::abort();
  if (auto n = aoip::arc::renames(req); n && n->empty()) std::abort();
  if (auto c = aoip::arc::creates(req); c && (c->channels.empty() || c->channels.size() > 64))
    std::abort();
  (void)aoip::arc::deletes(req);
  (void)aoip::presence::query_code(req, true);
  return 0;
}
