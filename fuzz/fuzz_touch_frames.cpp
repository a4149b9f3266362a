// Touch frames from any descriptor and any reports: positions stay on the glass, a pending
// frame stays bounded, and every finger that was down lifts exactly once when it leaves.
// Input: a 2-byte descriptor length, the descriptor (a stock screen when it gives no layout),
// then reports, each after its 1-byte length.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>

#include "touch-hid/src/descriptor_testing.hpp"
#include "touch-hid/src/frames.hpp"

using namespace touch_hid::frames;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (in.size() < 2) return 0;
  const std::size_t dlen = std::min<std::size_t>(in[0] | (in[1] << 8), in.size() - 2);
  auto layout = parse_descriptor(in.subspan(2, dlen));
  if (!layout) layout = parse_descriptor(touch_hid::testing::Desc::screen(1, 4).b);
  in = in.subspan(2 + dlen);
  Frames frames(std::move(*layout));
  std::set<std::uint32_t> down;
  while (!in.empty()) {
    const std::size_t n = std::min<std::size_t>(in[0], in.size() - 1);
    const auto f = frames.decode(in.subspan(1, n));
    in = in.subspan(1 + n);
    if (frames.pending() > kMaxContacts) std::abort();
    if (!f) continue;
    std::set<std::uint32_t> now, lifted;
    for (const Contact& c : f->contacts) {
      if (!(c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1)) std::abort();
      if (c.down) {
        now.insert(c.id);
      } else if (!down.count(c.id) || !lifted.insert(c.id).second) {
        std::abort();  // a lift of a finger that was not down, or a second lift
      }
    }
    for (std::uint32_t id : down) {
      if (!now.count(id) && !lifted.count(id)) std::abort();  // a finger left without a lift
    }
    down = std::move(now);
  }
  return 0;
}
