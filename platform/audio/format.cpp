/*
 * Converts samples between doubles and the raw bytes of each SampleFormat. Writing picks the
 * format in a switch, scales with scaled() or builds a bit pattern with dsd_word(), and copies the
 * bytes out with store(); reading goes back through load() and divides by the same power of two.
 * The buffer functions repeat the single-sample ones at a stride of bytes_per_sample(f). No state
 * is kept between calls.
 */
#include "platform/audio/format.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace audio_io {

namespace {

// Copies bytes instead of casting the pointer, because the sample may sit at an address not
// aligned for T. The bytes keep the machine's own order.
template <class T>
void store(std::byte* out, T v) {
  std::memcpy(out, &v, sizeof v);
}
template <class T>
T load(const std::byte* in) {
  T v;
  std::memcpy(&v, in, sizeof v);
  return v;
}

// y × 2^bits truncated toward zero and limited to the signed range of bits + 1 bits; NaN is 0.
std::int64_t scaled(double y, int bits) {
  if (std::isnan(y)) return 0;
  // With bits = 15 the limits are 32767 and -32768. For 63 the shift cannot give 2^63 in a signed
  // 64-bit integer, so the limits come from the type.
  const std::int64_t hi =
      bits == 63 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << bits) - 1;
  const std::int64_t lo =
      bits == 63 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t{1} << bits);
  const double v = std::trunc(y * std::ldexp(1.0, bits));
  // The limits are tested before the cast, since casting a double outside the 64-bit range is
  // undefined. For bits = 63, hi becomes 2^63 as a double, so y = 1.0 is caught by >= and returns
  // the largest integer.
  if (v >= static_cast<double>(hi)) return hi;
  if (v <= static_cast<double>(lo)) return lo;
  return static_cast<std::int64_t>(v);
}

int dsd_bits(SampleFormat f) {
  switch (f) {
    case SampleFormat::DsdU8:
      return 8;
    case SampleFormat::DsdU16:
      return 16;
    default:
      return 32;
  }
}

std::uint32_t dsd_word(double y, int bits) {
  // Shifting a 32-bit 1 by 32 is undefined, so the full width has its own mask. Four of the eight
  // bits in 0x69 are set, so the pattern reads back as exactly 0.
  if (std::isnan(y)) return 0x69696969u & (bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1));
  const double c = y > 1 ? 1 : (y < -1 ? -1 : y);
  // For y = 0.5 and 8 bits this is 0.75 × 8 = 6 ones, which the loop spreads as 01110111, or 0x77.
  // The clamp above keeps the count within 0..bits.
  const int ones = static_cast<int>(std::lround((c + 1) / 2 * bits));
  std::uint32_t w = 0;
  for (int i = 0; i < bits; ++i) {
    // Bresenham: bit i (from the most significant) is set where the running count steps.
    const bool set = (i + 1) * ones / bits > i * ones / bits;
    if (set) w |= 1u << (bits - 1 - i);
  }
  return w;
}

}  // namespace

void write_sample(SampleFormat f, double y, std::byte* out) {
  switch (f) {
    case SampleFormat::I8:
      store<std::int8_t>(out, static_cast<std::int8_t>(scaled(y, 7)));
      break;
    case SampleFormat::I16:
      store<std::int16_t>(out, static_cast<std::int16_t>(scaled(y, 15)));
      break;
    case SampleFormat::I24:
      // The 24-bit value is stored sign-extended in four bytes: -1.0 becomes 0xFF800000.
      store<std::int32_t>(out, static_cast<std::int32_t>(scaled(y, 23)));
      break;
    case SampleFormat::I32:
      store<std::int32_t>(out, static_cast<std::int32_t>(scaled(y, 31)));
      break;
    case SampleFormat::I64:
      store<std::int64_t>(out, scaled(y, 63));
      break;
    case SampleFormat::U8:
      // Adding half the range moves -128..127 to 0..255, so 0.0 and NaN both become 128. The sum
      // is made in 64 bits and fits the unsigned type.
      store<std::uint8_t>(out, static_cast<std::uint8_t>(scaled(y, 7) + 128));
      break;
    case SampleFormat::U16:
      store<std::uint16_t>(out, static_cast<std::uint16_t>(scaled(y, 15) + 32768));
      break;
    case SampleFormat::U24:
      store<std::uint32_t>(out, static_cast<std::uint32_t>(scaled(y, 23) + 8388608));
      break;
    case SampleFormat::U32:
      store<std::uint32_t>(out, static_cast<std::uint32_t>(scaled(y, 31)) ^ 0x80000000u);
      break;
    case SampleFormat::U64:
      // Adding 2^63 could overflow the signed value. Flipping the top bit of its unsigned form
      // gives the same result: the lowest value becomes 0, and 0 becomes 2^63.
      store<std::uint64_t>(out, static_cast<std::uint64_t>(scaled(y, 63)) ^ (1ull << 63));
      break;
    case SampleFormat::F32:
      store<float>(out, static_cast<float>(y));
      break;
    case SampleFormat::F64:
      store<double>(out, y);
      break;
    case SampleFormat::DsdU8:
      store<std::uint8_t>(out, static_cast<std::uint8_t>(dsd_word(y, 8)));
      break;
    case SampleFormat::DsdU16:
      store<std::uint16_t>(out, static_cast<std::uint16_t>(dsd_word(y, 16)));
      break;
    case SampleFormat::DsdU32:
      store<std::uint32_t>(out, dsd_word(y, 32));
      break;
  }
}

double read_sample(SampleFormat f, const std::byte* in) {
  switch (f) {
    case SampleFormat::I8:
      return load<std::int8_t>(in) / 128.0;
    case SampleFormat::I16:
      return load<std::int16_t>(in) / 32768.0;
    case SampleFormat::I24: {
      // Only the low 24 bits count: a container with a stray top byte still reads in range.
      const auto w = load<std::uint32_t>(in) & 0xFFFFFFu;
      // Shifting up puts bit 23 in the sign position, and shifting down again spreads it: 0x800000
      // becomes -8388608 and reads as -1.0.
      const std::int32_t s = static_cast<std::int32_t>(w << 8) >> 8;
      return s / 8388608.0;
    }
    case SampleFormat::I32:
      return load<std::int32_t>(in) / 2147483648.0;
    case SampleFormat::I64:
      // A double has 53 significant bits, so the largest 64-bit values round: the top one reads as
      // exactly 1.0.
      return static_cast<double>(load<std::int64_t>(in)) / 9223372036854775808.0;
    case SampleFormat::U8:
      return (load<std::uint8_t>(in) - 128.0) / 128.0;
    case SampleFormat::U16:
      return (load<std::uint16_t>(in) - 32768.0) / 32768.0;
    case SampleFormat::U24:
      return ((load<std::uint32_t>(in) & 0xFFFFFFu) - 8388608.0) / 8388608.0;
    case SampleFormat::U32:
      return static_cast<std::int32_t>(load<std::uint32_t>(in) ^ 0x80000000u) / 2147483648.0;
    case SampleFormat::U64:
      return static_cast<double>(
                 static_cast<std::int64_t>(load<std::uint64_t>(in) ^ (1ull << 63))) /
             9223372036854775808.0;
    case SampleFormat::F32: {
      const float v = load<float>(in);
      return std::isfinite(v) ? v : 0.0;
    }
    case SampleFormat::F64: {
      const double v = load<double>(in);
      return std::isfinite(v) ? v : 0.0;
    }
    case SampleFormat::DsdU8:
    case SampleFormat::DsdU16:
    case SampleFormat::DsdU32: {
      const int bits = dsd_bits(f);
      std::uint32_t w = 0;
      // Copies just the container's bytes into a zeroed word, so the count takes in no
      // neighbouring sample. Byte order does not matter to a count: 0x77 has 6 ones of 8 and reads
      // as 2 × 6 / 8 - 1 = 0.5.
      std::memcpy(&w, in, static_cast<std::size_t>(bits / 8));
      return 2.0 * std::popcount(w) / bits - 1.0;
    }
  }
  return 0.0;
}

void write_silence(SampleFormat f, std::span<std::byte> out) {
  const std::size_t b = bytes_per_sample(f);
  std::byte one[8];
  // NaN selects the DSD idle pattern; 0.0 would give an alternating word such as 0x55 instead. One
  // sample is converted and then copied, and eight bytes hold the widest format.
  write_sample(f, is_dsd(f) ? std::numeric_limits<double>::quiet_NaN() : 0.0, one);
  // A tail too short for a whole sample is left as it was.
  for (std::size_t i = 0; i + b <= out.size(); i += b) std::memcpy(out.data() + i, one, b);
}

void write_samples(SampleFormat f, std::span<const double> samples, std::span<std::byte> out) {
  const std::size_t b = bytes_per_sample(f);
  // Stops at the end of the shorter span, so extra samples are not written and extra bytes keep
  // their contents.
  for (std::size_t i = 0; i < samples.size() && (i + 1) * b <= out.size(); ++i)
    write_sample(f, samples[i], out.data() + i * b);
}

void read_samples(SampleFormat f, std::span<const std::byte> in, std::span<double> samples) {
  const std::size_t b = bytes_per_sample(f);
  for (std::size_t i = 0; i < samples.size() && (i + 1) * b <= in.size(); ++i)
    samples[i] = read_sample(f, in.data() + i * b);
}

}  // namespace audio_io
