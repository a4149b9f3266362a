// The jitter buffer under any order of packets and reads: the first byte picks the channel
// count, then each step is a write (timestamp, length, payload) or a read (timestamp, frames).
// Nothing is touched outside the buffers, silence is never over-counted and every packet is
// counted at most once.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "aoip/src/jitter.hpp"
#include "src/serde/big_endian.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t channels = 1 + data[0] % 8;
  aoip::jitter::Jitter j(channels);
  std::vector<float> out;
  std::size_t at = 1;
  while (at + 7 <= size) {
    const std::uint8_t op = data[at];
    // Timestamps near the last read position, so the in-range paths are reached too.
    const std::uint32_t word = serde::be::read32(data + at + 1);
    const std::uint32_t ts = (op & 0x80) ? word : j.next_read() + (word & 0x3FFF) - 0x2000;
    const std::size_t n = serde::be::read16(data + at + 5);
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
