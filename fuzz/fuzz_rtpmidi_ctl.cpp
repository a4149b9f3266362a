// Control packets from the network: any bytes decode without fault, and the names they carry
// are well-formed, free of control characters and at most 64 characters long.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtpmidi/src/packets.hpp"
#include "src/serde/utf8.hpp"

namespace {

void check_name(const std::string& name) {
  if (!serde::utf8::valid(name)) std::abort();
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++chars) {
    char32_t cp = 0;
    const std::size_t len = serde::utf8::decode(name, i, cp);
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
      std::abort();
    i += len;
  }
  if (chars > rtpmidi::kMaxName) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ctl = rtpmidi::parse_ctl(std::span<const std::uint8_t>(data, size));
  if (!ctl) return 0;
  if (const auto* in = std::get_if<rtpmidi::ctl::Invite>(&*ctl)) check_name(in->name);
  if (const auto* ok = std::get_if<rtpmidi::ctl::Accept>(&*ctl)) check_name(ok->name);
  if (const auto* ck = std::get_if<rtpmidi::ctl::Clock>(&*ctl)) {
    std::uint8_t extra = data[0] % 6;
    const auto replies = rtpmidi::clock_replies(1, 2, ck->count, ck->ts1, ck->ts2, extra);
    for (const auto& r : replies)
      if (r.size() != 36) std::abort();
  }
  return 0;
}
