/*
 * Hashes bytes fed in pieces of any size: bytes gather in a tail word, a full tail is mixed into
 * the four state words, and finish folds in what is left. Both write overloads go through
 * write_u8, so the way the input is split does not change the result.
 */
#include "platform/rt/siphash.hpp"

#include <bit>

namespace rt {

namespace {

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHash13::compress(std::uint64_t m) noexcept {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHash13::write_u8(std::uint8_t b) noexcept {
  tail_ |= std::uint64_t{b} << (8 * tail_len_);
  ++length_;
  if (++tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
}

void SipHash13::write(std::span<const std::byte> bytes) noexcept {
  for (std::byte b : bytes) write_u8(static_cast<std::uint8_t>(b));
}

void SipHash13::write(std::string_view text) noexcept {
  for (char c : text) write_u8(static_cast<std::uint8_t>(c));
}

std::uint64_t SipHash13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail holds at most seven bytes here, so the top byte is free for the length modulo 256.
  // After 10 bytes, one word has been compressed and b is 10 << 56 with the last two bytes in its
  // low 16 bits.
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::byte> bytes) noexcept {
  SipHash13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace rt
