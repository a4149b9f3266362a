#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds), fed in pieces: the keyed
// hash of port keys, link ids and the web remote's layout fingerprints.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rt {

class SipHash13 {
 public:
  explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;
  void write(std::span<const std::byte> bytes) noexcept;
  void write(std::string_view text) noexcept;
  void write_u8(std::uint8_t b) noexcept;
  // The hash of everything written; the hasher stays usable.
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t m) noexcept;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // bytes not yet compressed, little-endian
  std::size_t tail_len_ = 0;  // 0..7
  std::uint64_t length_ = 0;  // bytes written in all
};

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::byte> bytes) noexcept;

}  // namespace rt
