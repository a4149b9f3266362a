/*
 * Builds and parses the peer's datagrams at fixed byte offsets, with integers in little-endian
 * order whatever the host. On the way out, a writer clears the caller's buffer to the exact length
 * through start() and then fills in its fields, so bytes it does not set go out as zero. On the
 * way in, type_of() must run first: it alone checks length, reserved bytes and some field ranges.
 * The read_ functions index without checks and are sound only on a datagram whose returned type
 * matches the reader.
 */
#include "tessarine/peer/datagrams.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace tess_peer {
namespace {

// Reads `width` bytes, lowest first, by folding in the highest byte first: bytes 34 12 give 0x12,
// then 0x1234. The caller must know that at + width lies within the view.
std::uint64_t get(View b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}
std::uint32_t u32(View b, std::size_t at) {
  return static_cast<std::uint32_t>(get(b, at, 4));
}
std::uint16_t u16(View b, std::size_t at) {
  return static_cast<std::uint16_t>(get(b, at, 2));
}

void put(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Clears `out` to `length` zeros under the common header.
void start(Bytes& out, std::uint8_t type, std::size_t length) {
  // assign() drops whatever an earlier datagram left in a reused buffer, so no stale byte survives
  // in a field the writer skips.
  out.assign(length, 0);
  std::memcpy(out.data(), "TSRN", 4);
  out[4] = 1;
  out[5] = type;
}

// A name field: the text cut to 64 bytes, never inside a character, then zeros.
void put_name(Bytes& out, std::size_t at, std::string_view text) {
  // A zero byte ends the field for the reader, so the text stops at the first one; without one,
  // find() gives npos and the whole text is kept.
  text = text.substr(0, text.find('\0'));
  std::size_t n = std::min<std::size_t>(text.size(), 64);
  // text[n] is the first byte dropped. If it continues a character, n backs up to that character's
  // lead byte, which is dropped too: 63 ASCII letters and a two-byte character make n go from 64
  // to 63.
  if (n < text.size())
    while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out.data() + at, text.data(), n);
}

bool zero(View b, std::size_t from, std::size_t to) {
  return std::all_of(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to),
                     [](std::uint8_t v) { return v == 0; });
}

// Well-formed UTF-8: no stray continuation, overlong form, surrogate or value past U+10FFFF.
bool utf8(View s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::uint8_t c = s[i];
    // The lead byte's top bits give the sequence length; a stray continuation byte (10xxxxxx) or a
    // lead of 0xF8 and above gives 0.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the
    // field is refused rather than read past.
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // Smallest code point that needs each length: C0 80 decodes to 0, below 0x80, so it is
    // refused.
    static constexpr std::uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A name field: UTF-8 up to the first zero byte, only zeros after it.
bool name_ok(View b, std::size_t at) {
  // A name that fills all 64 bytes has no zero byte; then n is 64 and the zero check covers an
  // empty range.
  const View f = b.subspan(at, 64);
  const auto end = std::find(f.begin(), f.end(), 0);
  const auto n = static_cast<std::size_t>(end - f.begin());
  return utf8(f.first(n)) && zero(f, n, 64);
}

std::string name_at(View b, std::size_t at) {
  const View f = b.subspan(at, 64);
  const auto end = std::find(f.begin(), f.end(), 0);
  return std::string(f.begin(), end);
}

// Length and the bytes left unnamed, by control type (16 to 28); 0 for a type not read here.
struct Layout {
  std::size_t length = 0;
  std::vector<std::pair<std::size_t, std::size_t>> unnamed;
};
// The table is indexed by type - kBeacon without a check, so callers must first confirm that the
// type lies in 16 to 28.
const Layout& layout(std::uint8_t type) {
  static const std::array<Layout, 13> kLayouts = {{
      {140, {{6, 8}, {42, 44}, {108, 140}}},  // Beacon
      {},                                     // Claim
      {52, {{6, 8}, {22, 52}}},               // Granted
      {16, {{6, 8}, {13, 16}}},               // Refusal
      {32, {{6, 8}, {12, 16}}},               // Resend
      {20, {{6, 8}}},                         // Losses
      {12, {{6, 8}}},                         // Release
      {},                                     // Rename
      {},                                     // Rebind
      {24, {{6, 8}, {17, 20}}},               // CueCommand
      {},                                     // CueReport
      {},                                     // Ask
      {64, {{6, 8}, {49, 52}, {55, 56}}},     // Report: the answer value has 24 bits
  }};
  return kLayouts[type - kBeacon];
}

}  // namespace

std::uint8_t type_of(View b) {
  // The size test comes first because the magic, version and type bytes are read right after it.
  if (b.size() < 6 || std::memcmp(b.data(), "TSRN", 4) != 0 || b[4] != 1) return 0;
  const std::uint8_t t = b[5];
  if (t == kAudio || t == kTick) {
    if (b.size() < kHeader || b[6] != 0 || b[27] != 0 || !zero(b, 36, 40)) return 0;
    // A Tick carries the fill at 28 and the leeway at 32; an Audio datagram nothing there.
    if (t == kTick) return b.size() == kHeader && b[7] == 0 && b[26] == 0 ? t : 0;
    if (!zero(b, 28, 36)) return 0;
    const std::size_t ch = b[7], frames = u16(b, 24), flags = b[26];
    if (ch < 1 || ch > 64 || frames == 0 || (flags & ~(kSilent | kRepeat)) != 0) return 0;
    // A silent datagram is the header alone, though it must still give a nonzero frame count.
    // Otherwise 2 channels of 170 frames need 40 + 2 * 170 * 4 = 1400 bytes exactly.
    const std::size_t want = (flags & kSilent) ? kHeader : kHeader + ch * frames * 4;
    return b.size() == want ? t : 0;
  }
  if (t < kBeacon || t > kReport) return 0;
  const Layout& l = layout(t);
  // The exact length must hold before the ranges below and the fixed offsets in the switch are
  // read.
  if (l.length == 0 || b.size() != l.length) return 0;
  for (const auto& [from, to] : l.unnamed)
    if (!zero(b, from, to)) return 0;
  switch (t) {
    case kBeacon:
      return b[38] <= 64 && b[39] <= 64 && b[40] == 1 && name_ok(b, 44) ? t : 0;
    case kGranted:
      return b[16] <= 64 && b[17] <= 64 ? t : 0;
    case kResend:
      // The range is half open, so an empty or reversed one is refused.
      return get(b, 16, 8) < get(b, 24, 8) ? t : 0;
    default:
      return t;
  }
}

void write_claim(Bytes& out, std::uint32_t id, std::string_view name, std::uint16_t cue_port) {
  start(out, kClaim, 112);
  put(out, 8, id, 4);
  out[12] = 1;  // paced by the end's clock
  put_name(out, 16, name);
  // Port 0 means no cue port, and bytes 80 to 83 then stay zero.
  if (cue_port != 0) {
    out[80] = 3;
    put(out, 82, cue_port, 2);
  }
}

void write_release(Bytes& out, std::uint32_t id) {
  start(out, kRelease, 12);
  put(out, 8, id, 4);
}

void write_rename(Bytes& out, const Identity& end, std::string_view name) {
  start(out, kRename, 88);
  std::memcpy(out.data() + 8, end.data(), end.size());
  put_name(out, 24, name);
}

void write_ask(Bytes& out, std::uint32_t id, std::uint32_t seq, std::uint32_t leeway) {
  start(out, kAsk, 32);
  put(out, 8, id, 4);
  put(out, 12, seq, 4);
  put(out, 16, leeway, 4);
}

void write_cue_report(Bytes& out, std::uint32_t id, std::uint32_t seq, std::uint32_t ack,
                      std::uint16_t status, std::uint32_t value, std::string_view name) {
  start(out, kCueReport, 96);
  put(out, 8, id, 4);
  put(out, 12, seq, 4);
  put(out, 16, ack, 4);
  put(out, 20, status, 2);
  put(out, 24, value, 4);
  put_name(out, 28, name);
}

void write_audio(Bytes& out, std::uint32_t stream, std::uint32_t seq, std::uint64_t position,
                 std::uint16_t frames, std::uint8_t channels, std::uint8_t flags,
                 std::span<const float> samples) {
  // `samples` must hold at least n values; with kSilent set it is not read and may be empty.
  const std::size_t n = (flags & kSilent) ? 0 : std::size_t{frames} * channels;
  start(out, kAudio, kHeader + 4 * n);
  out[7] = channels;
  put(out, 8, stream, 4);
  put(out, 12, seq, 4);
  put(out, 16, position, 8);
  put(out, 24, frames, 2);
  // The peer's send_audio sets the repeat bit directly at byte 26 of the finished buffer, so this
  // offset must stay in step with it.
  out[26] = flags;
  // 64 channels at the audio rate: the samples go in whole where the host is little-endian.
  if constexpr (std::endian::native == std::endian::little) {
    if (n != 0) std::memcpy(out.data() + kHeader, samples.data(), 4 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &samples[i], 4);
      put(out, kHeader + 4 * i, bits, 4);
    }
  }
}

// `i` is not checked against frames × channels. The silent test must come first, since such a
// datagram has no sample bytes; memcpy is used because the borrowed bytes need not be aligned for
// a float.
float Audio::sample(std::size_t i) const {
  if (flags & kSilent) return 0.0f;
  float v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, samples.data() + 4 * i, 4);
  } else {
    const auto bits = u32(samples, 4 * i);
    std::memcpy(&v, &bits, 4);
  }
  return v;
}

Beacon read_beacon(View b) {
  Beacon r;
  std::copy_n(b.begin() + 8, 16, r.identity.begin());
  r.rate = u32(b, 32);
  r.port = u16(b, 36);
  r.ins = b[38];
  r.outs = b[39];
  r.name = name_at(b, 44);
  return r;
}

Granted read_granted(View b) {
  // Values are matched to the struct's members by position, so reordering either side alone would
  // swap fields silently.
  return {u32(b, 8), u32(b, 12), b[16], b[17], u16(b, 18), u16(b, 20)};
}

Refusal read_refusal(View b) {
  return {u32(b, 8), b[12]};
}

std::uint32_t read_release(View b) {
  return u32(b, 8);
}

Resend read_resend(View b) {
  return {u32(b, 8), get(b, 16, 8), get(b, 24, 8)};
}

// Returns only part of the datagram: bytes 24 to 27 and 32 to 43, for example, may be nonzero and
// are skipped.
Report read_report(View b) {
  return {u32(b, 8), u32(b, 12), u32(b, 16), u32(b, 20), u32(b, 28), u32(b, 44), b[48]};
}

CueCommand read_cue_command(View b) {
  // The action comes last here, as in the struct, although its byte at 16 precedes the age at 20.
  return {u32(b, 8), u32(b, 12), u32(b, 20), b[16]};
}

Tick read_tick(View b) {
  return {u32(b, 8), get(b, 16, 8), u16(b, 24), u32(b, 28), u32(b, 32)};
}

// The samples are a view into `b`, so they must be used before the receive buffer is filled again.
Audio read_audio(View b) {
  return {u32(b, 8), get(b, 16, 8), u16(b, 24), b[7], b[26], b.subspan(kHeader)};
}

}  // namespace tess_peer
