#pragma once
// The byte layout of a track file: a mono BWF file whose header we write ourselves, with 36
// bytes of JUNK after the WAVE tag that become a ds64 chunk when the file passes 4 GiB, so
// the switch to RF64 happens in place. Numbers are little-endian.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "src/engine/record/file_io.hpp"

namespace engine::record::wav {

inline constexpr std::uint64_t kPcmHeaderLen = 690;
inline constexpr std::uint64_t kFloatHeaderLen = 692;
inline constexpr std::size_t kLabelBytes = 256;
inline constexpr std::uint64_t kRiffMax = 4294967295u;
inline constexpr float kPcmScale = 8388607.0f;  // 2^23 - 1: full scale is symmetric

inline std::uint64_t header_len(bool float_) {
  return float_ ? kFloatHeaderLen : kPcmHeaderLen;
}
inline std::uint16_t block_align(bool float_) {
  return float_ ? 4 : 3;
}

struct HeaderFields {
  std::uint32_t rate = 0;
  bool float_ = false;
  std::string_view label;        // the description, cut after 256 bytes
  std::string_view started;      // "%Y-%m-%d %H:%M:%S": date before the first space, time after
  std::uint64_t time_ref = 0;    // frames since local midnight when the take started
  std::uint32_t in_latency = 0;  // frames the track's signal arrived late
};

// The header of a new track file, sizes 0: 690 bytes (24-bit) or 692 (float).
std::vector<std::uint8_t> header(const HeaderFields& fields);

// A sample as a 24-bit value: limited to [-1, 1], times 2^23 - 1, halves away from zero;
// NaN is 0.
std::int32_t pcm24(float x);

// Appends the samples in the take's format: 3 bytes each, or the float as is.
void encode(std::span<const float> samples, bool float_, std::vector<std::uint8_t>& out);

// Writes all of `bytes` at `offset` with positioned writes (the file position stays),
// retrying interrupted writes; a write that makes no progress is EIO.
IoResult<void> patch(FileIo& io, int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// The size fields for header length h and data length d: the RIFF form while h + d - 8 fits
// 32 bits, else the RF64 form over bytes 0-47. Bytes 0 onward first, then the data size.
IoResult<void> set_sizes(FileIo& io, int fd, std::uint64_t h, std::uint64_t d, std::uint16_t align);

// The bytes set_sizes writes at offset 0 (8 in the RIFF form, 48 in the RF64 form) and at
// h - 4.
std::vector<std::uint8_t> size_head(std::uint64_t h, std::uint64_t d, std::uint16_t align);
std::uint32_t data_size_field(std::uint64_t h, std::uint64_t d);

}  // namespace engine::record::wav
