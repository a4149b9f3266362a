// PTP messages from the network: parsing ends on every input, a time is only claimed when it
// is whole, and feeding what parses to a follower never overflows its arithmetic.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "aoip/src/ptp.hpp"
#include "aoip/src/servo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static aoip::servo::Follower follower(0, 1'000'000'000);
  static std::uint64_t local = 0;
  const auto m = aoip::ptp::Msg::parse(std::span<const std::uint8_t>(data, size));
  if (!m) return 0;
  if (m->version != 1 && m->version != 2) std::abort();
  if (m->kind > aoip::ptp::other) std::abort();
  if (m->version == 1 && (m->correction != 0 || size < 40)) std::abort();
  if (m->version == 2 && size < 34) std::abort();
  local += 1'000'000 + size;
  const auto fed = follower.feed(*m, local);
  if (fed.kind < -1 || fed.kind > 2) std::abort();
  return 0;
}
