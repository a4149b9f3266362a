// A console's reply to "WING?": any bytes give a record or none, and a record's texts are clean
// (no control characters, at most 64 characters) with a non-empty serial.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "src/engine/preamp/discover.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto info = engine::preamp::parse_reply(std::span<const std::uint8_t>(data, size));
  if (!info) return 0;
  if (info->serial.empty()) std::abort();
  for (const auto* text : {&info->serial, &info->name, &info->model, &info->firmware}) {
    if (engine::preamp::line(*text) != *text) std::abort();
  }
  return 0;
}
