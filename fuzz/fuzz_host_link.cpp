// The plug-in host's reader of engine lines: any bytes either read as one message, which then
// writes and reads back to the same line, or are refused; nothing else happens to them.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/serde/test_finite.hpp"
#include "src/shm/link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto msg = shm::read_to_process(line);
  if (!msg) return 0;
  if (auto* t = std::get_if<shm::to_process::Tempo>(&*msg); t && !std::isfinite(t->bpm.value))
    return 0;  // a number beyond single precision: written as null, which no reader takes
  const std::string written = serde::to_json(*msg);
  auto again = shm::read_to_process(written);
  // Only a float that is not finite (a number beyond single precision) may keep it from
  // reading back.
  if (!again) {
    if (serde::testing::nonfinite_paths(*msg).empty()) std::abort();
  } else if (serde::to_json(*again) != written) {
    std::abort();
  }
  return 0;
}
