// The jitter buffer under any order of packets and reads: the first byte picks the channel
// count, then each step is a write (timestamp, length, payload) or a read (timestamp, frames).
// Nothing is touched outside the buffers, silence is never over-counted and every packet is
// counted at most once.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "aoip/src/jitter.hpp"

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t channels = 1 + data[0] % 8;
  aoip::jitter::Jitter j(channels);
  std::vector<float> out;
  std::size_t at = 1;
  while (at + 7 <= size) {
    const std::uint8_t op = data[at];
    // Timestamps near the last read position, so the in-range paths are reached too.
    const std::uint32_t ts =
        (op & 0x80) ? be32(data + at + 1) : j.next_read() + (be32(data + at + 1) & 0x3FFF) - 0x2000;
    const std::size_t n = (std::size_t{data[at + 5]} << 8) | data[at + 6];
    at += 7;
    if (op & 1) {
      const std::size_t len = std::min(n, size - at);
      const auto before = j.packets();
      j.write(ts, std::span<const std::uint8_t>(data + at, len));
      at += len;
      if (j.packets() > before + 1) std::abort();
    } else {
      const std::size_t frames = n % 9000;
      out.assign(frames * channels, 1.0f);
      const std::uint32_t missing = j.read(ts, out);
      if (missing > frames) std::abort();
      if (j.next_read() != ts + static_cast<std::uint32_t>(frames)) std::abort();
    }
    if (j.late() + j.duplicates() > j.packets()) std::abort();
  }
  return 0;
}
