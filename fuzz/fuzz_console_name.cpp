// A discovery datagram from anyone on the network, as the menu-bar helper reads it: the
// name it would show is UTF-8, at most 64 characters, free of control characters, and
// either empty or holding something visible.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/ping.hpp"
#include "src/engine/menu_bar/heard.hpp"
#include "src/serde/utf8.hpp"

namespace {

void check(std::string_view raw) {
  const std::string name = engine::menu_bar::clean_name(raw);
  if (!serde::utf8::valid(name)) std::abort();
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if ((b & 0xC0) != 0x80) ++chars;
    if (b < 0x20 || b == 0x7F) std::abort();
    if (b == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      std::abort();
  }
  if (chars > engine::menu_bar::kMaxNameChars) std::abort();
  if (!name.empty() && name.find_first_not_of(' ') == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  if (auto ping = discovery::read_ping(bytes)) check(ping->name);
  return 0;
}
