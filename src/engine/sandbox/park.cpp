#include "src/engine/sandbox/park.hpp"

#include <algorithm>

namespace engine::sandbox {

void Parking::park(std::shared_ptr<SandboxRt> rt, std::uint32_t generation) {
  if (rt) parked_.push_back({std::move(rt), generation});
}

std::size_t Parking::sweep(std::uint32_t adopted) {
  const auto before = parked_.size();
  // Generations wrap: "adopted is later" is a signed distance, as for sequence numbers.
  std::erase_if(parked_, [&](const Entry& e) {
    const bool passed = static_cast<std::int32_t>(adopted - e.generation) > 0;
    return passed && e.rt.use_count() == 1;
  });
  return before - parked_.size();
}

}  // namespace engine::sandbox
