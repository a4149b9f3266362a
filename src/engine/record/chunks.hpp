#pragma once
// The chunk walk over the first bytes of a track file, shared by the take player's reader and
// the recovery of interrupted takes. It walks in 64 bits, every step moves forward and it
// stops at the bytes read, so no size field, however damaged, can make it loop or read out of
// range.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <tl/expected.hpp>

namespace engine::record {

// How much of a track file the walk looks at: the headers we write end at byte 692.
inline constexpr std::size_t kHeadBytes = 4096;

inline constexpr std::string_view kNotATakeFile = "not a take's file";
inline constexpr std::string_view kNotOurFormat = "not a 24-bit or float file";

struct Chunk {
  std::array<char, 4> id{};
  std::uint32_t size = 0;  // as the header says; the body may run past the bytes read
  std::uint64_t body = 0;  // offset of the body in the file
  bool is(std::string_view four) const { return std::string_view(id.data(), 4) == four; }
};

// The chunks whose 8-byte headers lie wholly inside `head` (the file's first bytes), from
// byte 12; a body of odd size is followed by one pad byte.
class ChunkWalk {
 public:
  explicit ChunkWalk(std::span<const std::uint8_t> head, std::uint64_t start = 12)
      : head_(head), pos_(start) {}
  std::optional<Chunk> next();

 private:
  std::span<const std::uint8_t> head_;
  std::uint64_t pos_;
};

// Where the samples of a track file start and how wide a frame is.
struct TrackLayout {
  std::uint64_t data_start = 0;
  std::uint16_t frame_bytes = 0;  // 3 (24-bit) or 4 (float)
};

// The layout from the file's first bytes (at most kHeadBytes). A file of fewer than 20 bytes,
// without `fmt ` before `data`, with a `fmt ` body of fewer than 16 bytes read (40 for the
// extensible form), or without a `data` header in these bytes is "not a take's file"; one
// that is not mono 24-bit PCM (tag 1, align 3) or mono 32-bit float (tag 3, align 4), plain
// or extensible with that sub-format, is "not a 24-bit or float file": a 16-bit stereo or a
// 32-bit integer file must never play as float noise.
tl::expected<TrackLayout, std::string_view> track_layout(std::span<const std::uint8_t> head);

}  // namespace engine::record
