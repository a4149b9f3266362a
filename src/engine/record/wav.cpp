/*
 * Builds the header of a mono track file, rewrites its size fields, and turns float samples into
 * the bytes that follow the header. header returns the whole block with both sizes zero. Once a
 * data length is known, set_sizes gets new bytes from size_head and data_size_field and writes
 * them through patch. No state is kept between calls, so the caller passes the descriptor and
 * lengths each time.
 */
#include "src/engine/record/wav.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace engine::record::wav {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void tag(std::uint8_t* p, const char (&t)[5]) {
  std::memcpy(p, t, 4);
}
// A shorter string leaves the buffer's zeros behind it; one that fills the room gets no
// terminator. The empty check keeps a view with a null pointer away from memcpy.
void text(std::uint8_t* p, std::string_view s, std::size_t room) {
  if (!s.empty()) std::memcpy(p, s.data(), std::min(s.size(), room));
}

}  // namespace

std::vector<std::uint8_t> header(const HeaderFields& f) {
  const std::uint64_t h = header_len(f.float_);
  std::vector<std::uint8_t> b(h, 0);
  std::uint8_t* p = b.data();
  tag(p, "RIFF");
  tag(p + 8, "WAVE");
  tag(p + 12, "JUNK");
  // 12 + 8 + 28 = 48, so this chunk covers the same bytes as the ds64 chunk of size_head and "fmt
  // " never moves.
  put32(p + 16, 28);
  tag(p + 48, "fmt ");
  put32(p + 52, f.float_ ? 18 : 16);
  put16(p + 56, f.float_ ? 3 : 1);
  put16(p + 58, 1);
  put32(p + 60, f.rate);
  put32(p + 64, f.rate * (f.float_ ? 4u : 3u));
  put16(p + 68, block_align(f.float_));
  put16(p + 70, f.float_ ? 32 : 24);
  // The float layout's extension size (0) is already zero at 72.
  std::uint8_t* x = p + (f.float_ ? 74 : 72);
  tag(x, "bext");
  put32(x + 4, 602);
  text(x + 8, f.label, kLabelBytes);
  text(x + 264, "Corvalune", 32);
  const std::size_t space = f.started.find(' ');
  if (space != std::string_view::npos) {
    text(x + 328, f.started.substr(0, space), 10);
    text(x + 338, f.started.substr(space + 1), 8);
  }
  put64(x + 346, f.time_ref >= f.in_latency ? f.time_ref - f.in_latency : 0);
  put16(x + 354, 2);
  // The data size follows at x + 614, which is h - 4 in both layouts, where set_sizes writes it.
  tag(x + 610, "data");
  return b;
}

std::int32_t pcm24(float x) {
  // Must come before the clamp, which passes NaN through; converting NaN to an integer is
  // undefined.
  if (std::isnan(x)) return 0;
  // In double the product is exact, so only the one rounding below happens.
  const double v = static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 8388607.0;
  // The cast truncates toward zero, so the added half rounds: 0.5 gives 4194303.5, then 4194304.
  return static_cast<std::int32_t>(v + (v < 0 ? -0.5 : 0.5));
}

void encode(std::span<const float> samples, bool float_, std::vector<std::uint8_t>& out) {
  if (samples.empty()) return;
  const std::size_t at = out.size();
  if (float_) {
    out.resize(at + samples.size() * 4);
    // Little-endian host: the bytes of each float as they are.
    std::memcpy(out.data() + at, samples.data(), samples.size() * 4);
    return;
  }
  out.resize(at + samples.size() * 3);
  std::uint8_t* p = out.data() + at;
  for (const float x : samples) {
    const auto v = static_cast<std::uint32_t>(pcm24(x));
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p += 3;
  }
}

IoResult<void> patch(FileIo& io, int fd, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = io.pwrite(fd, bytes.data(), bytes.size(), offset);
    if (!n) {
      if (n.error() == EINTR) continue;
      return tl::unexpected(n.error());
    }
    // Without this, a write of 0 bytes would repeat forever.
    if (*n == 0) return tl::unexpected(EIO);
    bytes = bytes.subspan(*n);
    offset += *n;
  }
  return {};
}

std::vector<std::uint8_t> size_head(std::uint64_t h, std::uint64_t d, std::uint16_t align) {
  // The RIFF size leaves out the first 8 bytes. With h = 690, d = 4294966613 is the last length
  // that stays RIFF.
  const std::uint64_t s = h + d - 8;
  if (s <= kRiffMax) {
    std::vector<std::uint8_t> b(8);
    tag(b.data(), "RIFF");
    put32(b.data() + 4, static_cast<std::uint32_t>(s));
    return b;
  }
  std::vector<std::uint8_t> b(48, 0);
  std::uint8_t* p = b.data();
  tag(p, "RF64");
  put32(p + 4, 0xFFFFFFFFu);
  tag(p + 8, "WAVE");
  tag(p + 12, "ds64");
  put32(p + 16, 28);
  put64(p + 20, s);
  put64(p + 28, d);
  put64(p + 36, d / (align == 0 ? 1 : align));
  // Table length 0 at 44.
  return b;
}

std::uint32_t data_size_field(std::uint64_t h, std::uint64_t d) {
  // The whole size decides, not d alone: a d that still fits 32 bits can get the marker.
  return h + d - 8 <= kRiffMax ? static_cast<std::uint32_t>(d) : 0xFFFFFFFFu;
}

IoResult<void> set_sizes(FileIo& io, int fd, std::uint64_t h, std::uint64_t d,
                         std::uint16_t align) {
  const std::vector<std::uint8_t> head = size_head(h, d, align);
  if (auto r = patch(io, fd, 0, head); !r) return r;
  std::uint8_t field[4];
  put32(field, data_size_field(h, d));
  return patch(io, fd, h - 4, field);
}

}  // namespace engine::record::wav
