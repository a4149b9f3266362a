// The load-time repair on states read from outside: whatever either notation accepts is
// repaired without a fault, and a repaired state needs no repair again.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/proto/apply.hpp"
#include "src/proto/repair.hpp"
#include "src/serde/api.hpp"

namespace {

void repair(serde::Result<proto::MixerState> state) {
  if (!state) return;
  proto::ensure_defaults(*state);
  proto::sanitize(*state);
  if (proto::sanitize(*state) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  repair(serde::from_json<proto::MixerState>(input));
  repair(serde::from_text<proto::MixerState>(input));
  return 0;
}
