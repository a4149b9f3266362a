#include "aoip/src/sample.hpp"

#include <immintrin.h>

namespace aoip::sample {
namespace {

// Restricted pointers keep the bytes in registers: a byte store could otherwise alias them.
void decode_scalar(const std::uint8_t* __restrict in, std::size_t n, float* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = (std::uint32_t{in[3 * i]} << 24) |
                            (std::uint32_t{in[3 * i + 1]} << 16) |
                            (std::uint32_t{in[3 * i + 2]} << 8);
    out[i] = static_cast<float>(static_cast<std::int32_t>(u) >> 8) * (1.0f / 8388608.0f);
  }
}

// Eight samples from exactly 24 bytes: the low half of the register takes bytes 0-15, the high
// half bytes 8-23, a byte shuffle puts each sample's bytes high in its lane, an arithmetic shift
// extends the sign. A count that is no multiple of eight ends with a step that overlaps the one
// before it (the same values again), so only fewer than eight samples go to the scalar loop.
__attribute__((target("avx2"))) inline void decode8(const std::uint8_t* in, float* out) {
  const __m256i order = _mm256_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9,  //
                                         -1, 6, 5, 4, -1, 9, 8, 7, -1, 12, 11, 10, -1, 15, 14, 13);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), order);
  _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(v, 8)),
                                      _mm256_set1_ps(1.0f / 8388608.0f)));
}

__attribute__((target("avx2"))) void decode_avx2(const std::uint8_t* __restrict in, std::size_t n,
                                                 float* __restrict out) {
  if (n < 8) return decode_scalar(in, n, out);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) decode8(in + 3 * i, out + i);
  if (i < n) decode8(in + 3 * (n - 8), out + n - 8);
}

using DecodeFn = void (*)(const std::uint8_t*, std::size_t, float*);

// Chosen once at load time, never on a receiving thread.
DecodeFn choose_decode() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &decode_avx2 : &decode_scalar;
}
const DecodeFn kDecode = choose_decode();

}  // namespace

void decode(const std::uint8_t* in, std::size_t n, float* out) {
  kDecode(in, n, out);
}

}  // namespace aoip::sample
