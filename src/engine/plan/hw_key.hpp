#pragma once
// Hardware port identity: a 48-bit hash of the device name above the 16-bit channel, the same
// in every run, so keys can match ports between plans and name them in hook-ups.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace engine::plan {

// SipHash-1-3 (one compression round, three finalisation rounds), fed in pieces.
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

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::byte> bytes) noexcept;

// The key of port `channel` of device `name`: SipHash-1-3 with zero keys over the name's bytes
// and one byte 0xFF, shifted up by 16 bits, OR the channel.
std::uint64_t hw_key(std::string_view name, std::uint16_t channel) noexcept;

inline constexpr std::uint16_t hw_channel(std::uint64_t key) noexcept {
  return static_cast<std::uint16_t>(key & 0xFFFF);
}
// The upper 48 bits: equal for every port of one device.
inline constexpr std::uint64_t hw_device_bits(std::uint64_t key) noexcept {
  return key & ~std::uint64_t{0xFFFF};
}

}  // namespace engine::plan
