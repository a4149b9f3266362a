#include "aoip/src/sample.hpp"

#include <immintrin.h>

#include <limits>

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

void encode_scalar(const float* __restrict in, std::size_t n, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) put24(out + 3 * i, in[i]);
}

// Eight samples to exactly 24 bytes, each as to_i24 gives it: clamped to [-1, 1], scaled (exact),
// cut toward zero, a fraction of at least a half away from zero stepping one on, the top end
// clipped, non-finite samples zero. A byte shuffle puts each lane's three bytes big-endian at
// its front, and a lane permute closes the gap between the two halves.
__attribute__((target("avx2"))) inline void encode8(const float* in, std::uint8_t* out) {
  const __m256 x = _mm256_loadu_ps(in);
  const __m256 finite = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x),
                                      _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ);
  const __m256 v = _mm256_mul_ps(
      _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f)),
      _mm256_set1_ps(8388608.0f));
  __m256i r = _mm256_cvttps_epi32(v);
  const __m256 frac = _mm256_sub_ps(v, _mm256_cvtepi32_ps(r));
  // A true compare is all ones, -1 as an integer.
  r = _mm256_sub_epi32(r, _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
  r = _mm256_add_epi32(r,
                       _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(-0.5f), _CMP_LE_OQ)));
  r = _mm256_and_si256(_mm256_min_epi32(r, _mm256_set1_epi32(8388607)), _mm256_castps_si256(finite));
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(r, order),
                                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}

// A count that is no multiple of eight ends with a step that overlaps the one before it, as the
// decode does.
__attribute__((target("avx2"))) void encode_avx2(const float* __restrict in, std::size_t n,
                                                 std::uint8_t* __restrict out) {
  if (n < 8) return encode_scalar(in, n, out);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) encode8(in + i, out + 3 * i);
  if (i < n) encode8(in + n - 8, out + 3 * (n - 8));
}

using DecodeFn = void (*)(const std::uint8_t*, std::size_t, float*);
using EncodeFn = void (*)(const float*, std::size_t, std::uint8_t*);

// Chosen once at load time, never on a receiving or sending thread.
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kAvx2 = has_avx2();
const DecodeFn kDecode = kAvx2 ? &decode_avx2 : &decode_scalar;
const EncodeFn kEncode = kAvx2 ? &encode_avx2 : &encode_scalar;

}  // namespace

void decode(const std::uint8_t* in, std::size_t n, float* out) {
  kDecode(in, n, out);
}

void encode(const float* in, std::size_t n, std::uint8_t* out) {
  kEncode(in, n, out);
}

}  // namespace aoip::sample
