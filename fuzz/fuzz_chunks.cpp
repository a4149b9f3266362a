// The chunk walk over a track file's first bytes ends on every input, every step moves
// forward, and the layout it finds lies inside the bytes it was given.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "src/engine/record/chunks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  engine::record::ChunkWalk walk(bytes);
  std::uint64_t last = 0;
  std::size_t steps = 0;
  while (const auto c = walk.next()) {
    if (c->body <= last || c->body > size || ++steps > size / 8) std::abort();
    last = c->body;
  }
  const auto head =
      bytes.first(size < engine::record::kHeadBytes ? size : engine::record::kHeadBytes);
  if (const auto layout = engine::record::track_layout(head)) {
    if (layout->data_start > head.size()) std::abort();
    if (layout->frame_bytes != 3 && layout->frame_bytes != 4) std::abort();
  }
  return 0;
}
