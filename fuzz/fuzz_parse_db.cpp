// A typed level: never a crash, every level accepted finite within −90 … +10 and never a
// negative zero, and its text written without a fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/ui/fader/law.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  if (const auto level = ui::fader::parse_db(typed)) {
    if (!std::isfinite(*level) || *level < -90.0f || *level > 10.0f) std::abort();
    if (*level == 0.0f && std::signbit(*level)) std::abort();
    (void)ui::fader::fader_text(*level);
  }
  return 0;
}
