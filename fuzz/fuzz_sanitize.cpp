// The load-time repair on states read from outside: whatever either notation accepts is
// repaired without a fault into a state of finite floats, which needs no repair again.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/proto/apply/apply.hpp"
#include "src/proto/repair/repair.hpp"
#include "src/serde/api.hpp"
#include "src/serde/test_finite.hpp"

namespace {

void repair(serde::Result<proto::MixerState> state) {
  if (!state) return;
  proto::ensure_defaults(*state);
  proto::sanitize(*state);
  if (proto::sanitize(*state) != 0) std::abort();
  // Nothing the wire would have to write as null is left.
  if (!serde::testing::nonfinite_paths(*state).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  repair(serde::from_json<proto::MixerState>(input));
  repair(serde::from_text<proto::MixerState>(input));
  return 0;
}
