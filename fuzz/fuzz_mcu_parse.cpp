// Mackie Control messages from a unit: any bytes decode without fault to values in range;
// scribble-strip text from any bytes is always 15 bytes of printable characters.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "src/ui/controller/mcu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mcu = ui::controller::mcu;
  const auto in = mcu::parse(std::span<const std::uint8_t>(data, size));
  if (in) {
    if (const auto* f = std::get_if<mcu::in::Fader>(&*in); f && (f->strip > 7 || f->pos > 16383))
      std::abort();
    if (const auto* e = std::get_if<mcu::in::Encoder>(&*in); e && (e->strip > 7 || e->delta == 0))
      std::abort();
    if (const auto* b = std::get_if<mcu::in::Button>(&*in); b && b->strip > 7) std::abort();
    if (mcu::debug(in).empty()) std::abort();
  }
  const auto m = mcu::lcd(0x15, size > 0 ? data[0] : 0, size > 1 && (data[1] & 1),
                          std::string_view(reinterpret_cast<const char*>(data), size));
  if (m.size() != 15 || m[0] != 0xF0 || m[14] != 0xF7) std::abort();
  for (std::size_t i = 7; i < 14; ++i)
    if (m[i] < 0x20 || m[i] > 0x7E) std::abort();
  return 0;
}
