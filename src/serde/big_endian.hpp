#pragma once
// Unsigned integers in network byte order (the most significant byte first), read from and
// written into raw bytes: the one home of the wire codecs' byte shifts. The offset forms index
// a span; the caller has checked the length, as with the pointer forms.

#include <cstddef>
#include <cstdint>
#include <span>

namespace serde::be {

constexpr std::uint16_t read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(std::uint16_t{p[0]} << 8 | p[1]);
}
constexpr std::uint32_t read32(const std::uint8_t* p) {
  return std::uint32_t{read16(p)} << 16 | read16(p + 2);
}
constexpr std::uint64_t read64(const std::uint8_t* p) {
  return std::uint64_t{read32(p)} << 32 | read32(p + 4);
}

constexpr void write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
constexpr void write32(std::uint8_t* p, std::uint32_t v) {
  write16(p, static_cast<std::uint16_t>(v >> 16));
  write16(p + 2, static_cast<std::uint16_t>(v));
}
constexpr void write64(std::uint8_t* p, std::uint64_t v) {
  write32(p, static_cast<std::uint32_t>(v >> 32));
  write32(p + 4, static_cast<std::uint32_t>(v));
}

constexpr std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
  return read16(b.data() + at);
}
constexpr std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
  return read32(b.data() + at);
}
constexpr std::uint64_t read64(std::span<const std::uint8_t> b, std::size_t at) {
  return read64(b.data() + at);
}
constexpr void write16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  write16(b.data() + at, v);
}
constexpr void write32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  write32(b.data() + at, v);
}
constexpr void write64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  write64(b.data() + at, v);
}

// Appends to a byte container (a vector of bytes, or a string).
template <class Out>
constexpr void append16(Out& out, std::uint16_t v) {
  using Byte = typename Out::value_type;
  out.push_back(static_cast<Byte>(v >> 8));
  out.push_back(static_cast<Byte>(v & 0xFF));
}
template <class Out>
constexpr void append32(Out& out, std::uint32_t v) {
  append16(out, static_cast<std::uint16_t>(v >> 16));
  append16(out, static_cast<std::uint16_t>(v));
}
template <class Out>
constexpr void append64(Out& out, std::uint64_t v) {
  append32(out, static_cast<std::uint32_t>(v >> 32));
  append32(out, static_cast<std::uint32_t>(v));
}

}  // namespace serde::be
