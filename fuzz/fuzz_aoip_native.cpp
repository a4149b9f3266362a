// Native flow messages and monitoring datagrams from the network: a parsed request names a
// channel and reads at most 64 slots; a monitoring answer keeps the length it promises.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "aoip/src/native.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> msg(data, size);
  if (auto m = aoip::native::parse(msg)) {
    if (const auto* r = std::get_if<aoip::native::Request>(&*m)) {
      if (r->channel == 0 || r->slots.size() > 64 || r->to.port == 0) std::abort();
    } else if (const auto* s = std::get_if<aoip::native::Slots>(&*m)) {
      if (s->slots.size() > 64 || 18 + 2 * s->slots.size() != size) std::abort();
    }
  }
  const std::array<std::uint8_t, 8> dev{1, 2, 3, 4, 5, 6, 7, 8};
  if (auto a = aoip::native::cmc_reply(msg, dev, 0x01020304)) {
    if (a->size() != 32 && a->size() != size) std::abort();
  }
  if (size >= 2) (void)aoip::native::cstr(msg, static_cast<std::uint16_t>(data[0] << 8 | data[1]));
  return 0;
}
