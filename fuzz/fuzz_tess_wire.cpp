// Any datagram either decodes or is dropped; what decodes re-encodes to the same bytes (for
// control types, once the bytes the layouts leave unnamed are cleared), an Audio datagram's
// samples lie inside the input, and the ring takes its frames without writing outside itself.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tessarine/src/ring.hpp"
#include "tessarine/src/wire.hpp"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto d = wire::decode(bytes);
  if (!d) return 0;
  std::vector<std::uint8_t> out;
  if (auto* c = std::get_if<wire::Control>(&*d)) {
    wire::encode(out, *c);
    if (out.size() != size) std::abort();
    auto again = wire::decode(out);
    if (!again || !std::holds_alternative<wire::Control>(*again)) std::abort();
    if (!(std::get<wire::Control>(*again) == *c)) std::abort();
    return 0;
  }
  if (auto* a = std::get_if<wire::Audio>(&*d)) {
    const auto& h = a->header;
    if (a->samples.data() < data || a->samples.data() + a->samples.size() > data + size) {
      std::abort();
    }
    static ring::Ring r(64, 1024);
    static std::vector<float> samples(64 * 65535);
    if (h.channels != r.channels()) return 0;
    if (h.flags & wire::kFlagSilent) {
      r.write_silence(h.position, h.frames);
    } else {
      const std::size_t n = std::size_t{h.channels} * h.frames;
      ring::copy_finite(a->samples, samples.data(), n);
      const auto t = r.write(h.position, samples.data(), n);
      if (t.written + t.duplicate + t.late + t.ahead != h.frames) std::abort();
    }
  }
  return 0;
}
