/*
 * Gives fuzz::try_all the input and a text-notation reader templated on the target type.
 */
#include "fuzz/roundtrip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::try_all(input, []<class T>(std::string_view s) { return serde::from_text<T>(s); });
  return 0;
}
