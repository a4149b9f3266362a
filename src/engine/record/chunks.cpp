/*
 * Finds where a track file's samples start and how wide a frame is, from its first bytes alone.
 * `track_layout` drives a `ChunkWalk` over them, keeps the latest usable `fmt ` and decides at the
 * first `data`, so the order of the chunks matters. The walk's only changing state is its
 * position, which it moves past a chunk before returning it.
 */
#include "src/engine/record/chunks.hpp"

#include <cstring>

namespace engine::record {

namespace {

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
  // Widened before the shift: a top byte of 0x80 or more shifted by 24 as an int would reach the
  // sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// The sub-format GUID after its first two bytes (the plain tag): 0000-0010-8000-00AA00389B71.
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

std::optional<Chunk> ChunkWalk::next() {
  const std::uint64_t end = head_.size();
  // The first test keeps the unsigned subtraction from wrapping when the start lies past the end,
  // as with an empty head.
  if (pos_ > end || end - pos_ < 8) return std::nullopt;
  const std::uint8_t* p = head_.data() + pos_;
  Chunk c;
  std::memcpy(c.id.data(), p, 4);
  c.size = get32(p + 4);
  c.body = pos_ + 8;
  // At most 2^32 + 8 past pos_, so this never wraps and always moves forward.
  const std::uint64_t next = c.body + c.size + (c.size & 1u);
  pos_ = next > pos_ ? next : end;
  return c;
}

tl::expected<TrackLayout, std::string_view> track_layout(std::span<const std::uint8_t> head) {
  if (head.size() < 20) return tl::unexpected(kNotATakeFile);
  struct Fmt {
    std::uint16_t tag = 0, channels = 0, align = 0, bits = 0;
  };
  Fmt fmt;
  bool have_fmt = false;
  bool fmt_short = false;
  ChunkWalk walk(head);
  while (const auto c = walk.next()) {
    if (c->is("fmt ")) {
      // Cannot wrap: the walk returns a chunk only when its header fits, so the body starts at the
      // end of `head` at the latest.
      const std::uint64_t have = head.size() - c->body;
      const std::uint64_t body = c->size < have ? c->size : have;
      // A later `fmt ` replaces an earlier one even when it is too short to use.
      have_fmt = false;
      fmt_short = body < 16;
      if (fmt_short) continue;
      const std::uint8_t* b = head.data() + c->body;
      Fmt f{get16(b), get16(b + 2), get16(b + 12), get16(b + 14)};
      if (f.tag == kTagExtensible) {
        if (body < 40) {
          fmt_short = true;
          continue;
        }
        // The sub-format's first two bytes stand for the plain tag.
        const bool known = std::memcmp(b + 26, kGuidTail, 14) == 0;
        // 0 matches neither accepted tag, so an unknown sub-format is refused at `data` as
        // kNotOurFormat, not as kNotATakeFile.
        f.tag = known ? get16(b + 24) : 0;
      }
      fmt = f;
      have_fmt = true;
    } else if (c->is("data")) {
      if (!have_fmt || fmt_short) return tl::unexpected(kNotATakeFile);
      const bool pcm = fmt.tag == kTagPcm && fmt.bits == 24 && fmt.align == 3;
      const bool flt = fmt.tag == kTagFloat && fmt.bits == 32 && fmt.align == 4;
      if (fmt.channels != 1 || !(pcm || flt)) return tl::unexpected(kNotOurFormat);
      return TrackLayout{c->body, fmt.align};
    }
  }
  return tl::unexpected(kNotATakeFile);
}

}  // namespace engine::record
