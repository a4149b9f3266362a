/*
 * Translates between the link's typed messages and their datagram bytes. Both encode overloads
 * stamp the same 6-byte header; a control message then goes through std::visit to the Writer
 * overload for its type, while audio fields and samples are written in place. decode runs the
 * other way: it checks the header, then the exact length for the type, and only then parses the
 * fields, because read_control works at fixed offsets without bounds checks. A layout change has
 * to be made in Writer, read_control and kControlLength together.
 */
#include "tessarine/src/wire.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tessarine/src/utf8.hpp"

namespace tessarine::wire {
namespace {

// Writes sizeof(T) bytes, lowest first, so the declared type of a struct field decides how many
// bytes it takes on the wire: widening a field would overwrite its neighbour. 48000 as a 32-bit
// value becomes 80 BB 00 00. Going byte by byte also lets fields sit at unaligned offsets.
template <class T>
void put(std::uint8_t* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Widened to 64 bits before the shift; a negative value is sign-extended, which leaves its low
    // bytes unchanged, so -2 in 32 bits goes out as FE FF FF FF.
    p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  }
}

template <class T>
T get(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Each byte is widened first because a plain uint8_t promotes to int, too narrow for the shifts
  // of 32 and more that a 64-bit field needs.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

void put_header(std::uint8_t* p, std::uint8_t type) {
  p[0] = 'T';
  p[1] = 'S';
  p[2] = 'R';
  p[3] = 'N';
  p[4] = kVersion;
  p[5] = type;
}

void put_name(std::uint8_t* p, const Name& n) { std::memcpy(p, n.bytes.data(), 64); }
// Copied raw, with no byte swapping: Identity::make has already laid its numbers out
// little-endian.
void put_identity(std::uint8_t* p, const Identity& id) { std::memcpy(p, id.bytes.data(), 16); }

std::optional<Name> get_name(const std::uint8_t* p) {
  return Name::read(std::span<const std::uint8_t, 64>(p, 64));
}
Identity get_identity(const std::uint8_t* p) {
  Identity id;
  std::memcpy(id.bytes.data(), p, 16);
  return id;
}

// Writers and readers of each control type's fields, past the 6-byte header.
struct Writer {
  // Start of the whole datagram, not of the fields, so the offsets below match those in
  // read_control. Offsets skipped between fields keep the zeros that encode put there.
  std::uint8_t* p;
  void operator()(const Beacon& b) const {
    put_identity(p + 8, b.identity);
    put(p + 24, b.nonce);
    put(p + 32, b.rate);
    put(p + 36, b.port);
    p[38] = b.ins;
    p[39] = b.outs;
    // A constant with no member in Beacon; read_control does not look at this byte.
    p[40] = 1;
    p[41] = b.role;
    put_name(p + 44, b.name);
  }
  void operator()(const Claim& c) const {
    put(p + 8, c.id);
    p[12] = c.mode;
    p[13] = c.spare;
    put_name(p + 16, c.name);
    p[80] = c.reply_kind;
    put(p + 82, c.reply_port);
  }
  void operator()(const Granted& g) const {
    put(p + 8, g.id);
    put(p + 12, g.rate);
    p[16] = g.ins;
    p[17] = g.outs;
    put(p + 18, g.max_block);
    put(p + 20, g.control_port);
  }
  void operator()(const Refusal& r) const {
    put(p + 8, r.id);
    p[12] = r.reason;
  }
  void operator()(const Resend& r) const {
    put(p + 8, r.id);
    put(p + 16, r.first);
    put(p + 24, r.end);
  }
  void operator()(const Losses& l) const {
    put(p + 8, l.id);
    put(p + 12, l.empty);
    put(p + 16, l.holes);
  }
  void operator()(const Release& r) const { put(p + 8, r.id); }
  void operator()(const Rename& r) const {
    put_identity(p + 8, r.identity);
    put_name(p + 24, r.name);
  }
  void operator()(const Rebind& r) const {
    put_identity(p + 8, r.from);
    put_identity(p + 24, r.to);
  }
  void operator()(const CueCommand& c) const {
    put(p + 8, c.id);
    put(p + 12, c.seq);
    p[16] = c.action;
    put(p + 20, c.age_ms);
  }
  void operator()(const CueReport& c) const {
    put(p + 8, c.id);
    put(p + 12, c.seq);
    put(p + 16, c.ack);
    put(p + 20, c.status);
    put(p + 22, c.unused);
    put(p + 24, c.value);
    put_name(p + 28, c.name);
  }
  void operator()(const Ask& a) const {
    put(p + 8, a.id);
    put(p + 12, a.seq);
    put(p + 16, a.leeway);
    put(p + 20, a.period);
    put(p + 22, a.flags);
  }
  void operator()(const Report& r) const {
    put(p + 8, r.id);
    put(p + 12, r.answers);
    put(p + 16, r.base_leeway);
    put(p + 20, r.leeway);
    put(p + 24, r.extra);
    put(p + 28, r.auto_max);
    put(p + 32, r.ask_min);
    put(p + 36, r.ask_max);
    put(p + 40, r.period);
    put(p + 42, r.flags);
    put(p + 44, r.ask_seq);
    p[48] = r.code;
    // Takes four bytes on the wire with the top one forced to zero: 0xAB123456 is sent as 56 34 12
    // 00.
    put(p + 52, r.answer_low & 0xFFFFFFu);
    put(p + 56, r.margin_us);
    put(p + 60, r.late);
    put(p + 62, r.losses);
  }
};

// Index is the position in the Control variant, so the case numbers must follow its order. The
// caller must already have matched the length against kControlLength[index]. What is checked here
// is content: channel counts, names and the resend range.
std::optional<Control> read_control(std::size_t index, const std::uint8_t* p) {
  switch (index) {
    case 0: {
      // Zero channels in either direction is accepted; only counts above 64 are refused.
      if (p[38] > kMaxChannels || p[39] > kMaxChannels) return std::nullopt;
      auto name = get_name(p + 44);
      if (!name) return std::nullopt;
      return Beacon{get_identity(p + 8), get<std::uint64_t>(p + 24), get<std::uint32_t>(p + 32),
                    get<std::uint16_t>(p + 36), p[38], p[39], p[41], *name};
    }
    case 1: {
      auto name = get_name(p + 16);
      if (!name) return std::nullopt;
      return Claim{get<std::uint32_t>(p + 8), p[12], p[13], *name, p[80],
                   get<std::uint16_t>(p + 82)};
    }
    case 2:
      if (p[16] > kMaxChannels || p[17] > kMaxChannels) return std::nullopt;
      return Granted{get<std::uint32_t>(p + 8), get<std::uint32_t>(p + 12), p[16], p[17],
                     get<std::uint16_t>(p + 18), get<std::uint16_t>(p + 20)};
    case 3:
      return Refusal{get<std::uint32_t>(p + 8), p[12]};
    case 4: {
      Resend r{get<std::uint32_t>(p + 8), get<std::uint64_t>(p + 16), get<std::uint64_t>(p + 24)};
      // The range must hold at least one position: 1000 to 1010 passes, 1000 to 1000 is refused.
      if (r.first >= r.end) return std::nullopt;
      return r;
    }
    case 5:
      return Losses{get<std::uint32_t>(p + 8), get<std::uint32_t>(p + 12),
                    get<std::uint32_t>(p + 16)};
    case 6:
      return Release{get<std::uint32_t>(p + 8)};
    case 7: {
      auto name = get_name(p + 24);
      if (!name) return std::nullopt;
      return Rename{get_identity(p + 8), *name};
    }
    case 8:
      return Rebind{get_identity(p + 8), get_identity(p + 24)};
    case 9:
      return CueCommand{get<std::uint32_t>(p + 8), get<std::uint32_t>(p + 12), p[16],
                        get<std::uint32_t>(p + 20)};
    case 10: {
      auto name = get_name(p + 28);
      if (!name) return std::nullopt;
      return CueReport{get<std::uint32_t>(p + 8),  get<std::uint32_t>(p + 12),
                       get<std::uint32_t>(p + 16), get<std::uint16_t>(p + 20),
                       get<std::uint16_t>(p + 22), get<std::uint32_t>(p + 24),
                       *name};
    }
    case 11:
      return Ask{get<std::uint32_t>(p + 8), get<std::uint32_t>(p + 12),
                 get<std::uint32_t>(p + 16), get<std::uint16_t>(p + 20),
                 get<std::uint16_t>(p + 22)};
    case 12: {
      Report r;
      r.id = get<std::uint32_t>(p + 8);
      r.answers = get<std::uint32_t>(p + 12);
      r.base_leeway = get<std::uint32_t>(p + 16);
      r.leeway = get<std::uint32_t>(p + 20);
      r.extra = get<std::uint32_t>(p + 24);
      r.auto_max = get<std::uint32_t>(p + 28);
      r.ask_min = get<std::uint32_t>(p + 32);
      r.ask_max = get<std::uint32_t>(p + 36);
      r.period = get<std::uint16_t>(p + 40);
      r.flags = get<std::uint16_t>(p + 42);
      r.ask_seq = get<std::uint32_t>(p + 44);
      r.code = p[48];
      // Masked on reading too, so a sender that fills the top byte cannot change the value.
      r.answer_low = get<std::uint32_t>(p + 52) & 0xFFFFFFu;
      r.margin_us = get<std::int32_t>(p + 56);
      r.late = get<std::uint16_t>(p + 60);
      r.losses = get<std::uint16_t>(p + 62);
      return r;
    }
    default:
      return std::nullopt;
  }
}

// Copies fields without judging them; decode checks the values afterwards. It needs 40 readable
// bytes. Byte 6 has no member here, so decode checks it on the raw datagram.
AudioHeader read_audio_header(const std::uint8_t* p, bool tick) {
  AudioHeader h;
  h.channels = p[7];
  h.stream = get<std::uint32_t>(p + 8);
  h.seq = get<std::uint32_t>(p + 12);
  h.position = get<std::uint64_t>(p + 16);
  h.frames = get<std::uint16_t>(p + 24);
  h.flags = get<std::uint16_t>(p + 26);
  h.word28 = get<std::uint64_t>(p + 28);
  h.word36 = get<std::uint32_t>(p + 36);
  h.tick = tick;
  return h;
}

}  // namespace

std::optional<Name> Name::read(std::span<const std::uint8_t, 64> raw) {
  Name n;
  std::copy(raw.begin(), raw.end(), n.bytes.begin());
  const auto zero = std::find(raw.begin(), raw.end(), std::uint8_t{0});
  // With no zero in the field, the search ends at raw.end(), this range is empty and all 64 bytes
  // count as text. Refusing stray bytes after the zero gives each text a single encoding, so
  // comparing raw bytes is the same as comparing texts.
  if (std::any_of(zero, raw.end(), [](std::uint8_t b) { return b != 0; })) return std::nullopt;
  const auto len = static_cast<std::size_t>(zero - raw.begin());
  if (!utf8::valid({reinterpret_cast<const char*>(raw.data()), len})) return std::nullopt;
  return n;
}

Name Name::from_text(std::string_view text) {
  if (auto z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
  // 63 letters followed by a two-byte character make 65 bytes; byte 64 is a continuation byte, so
  // the cut steps back to 63. The rest of the field stays zero from the member initializer. The
  // text is not validated here.
  const std::size_t len = utf8::cut(text, 64);
  Name n;
  std::memcpy(n.bytes.data(), text.data(), len);
  return n;
}

// The view points into this Name and must not outlive it. A name of the full 64 bytes has no
// terminating zero, so use the view's length.
std::string_view Name::as_str() const {
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<std::size_t>(zero - bytes.begin()));
  return utf8::valid(text) ? text : std::string_view{};
}

Identity Identity::make(std::array<std::uint8_t, 4> app, std::uint32_t link_id,
                        std::uint64_t machine) {
  Identity id;
  std::memcpy(id.bytes.data(), app.data(), 4);
  put(id.bytes.data() + 4, link_id);
  put(id.bytes.data() + 8, machine);
  return id;
}

// Accepts 0 or 1. Word 0 holds the tag in its low half and the link id in its high half: tag TSQE
// with link 7 gives 0x0000000745515354. Word 1 is the machine number.
std::uint64_t Identity::word(int i) const { return get<std::uint64_t>(bytes.data() + 8 * i); }

// Nothing here compares the sample count with the header. For decode to accept the result, pass
// channels * frames samples, or none when kFlagSilent is set; a tick needs no samples and zero
// channels.
void encode(std::vector<std::uint8_t>& out, const AudioHeader& h, std::span<const float> samples) {
  out.clear();
  out.resize(kAudioHeader + 4 * samples.size());
  std::uint8_t* p = out.data();
  put_header(p, h.tick ? kTypeTick : kTypeAudio);
  p[6] = 0;
  p[7] = h.channels;
  put(p + 8, h.stream);
  put(p + 12, h.seq);
  put(p + 16, h.position);
  put(p + 24, h.frames);
  put(p + 26, h.flags);
  put(p + 28, h.word28);
  put(p + 36, h.word36);
  std::uint8_t* s = p + kAudioHeader;
  for (float f : samples) {
    put(s, std::bit_cast<std::uint32_t>(f));
    s += 4;
  }
}

void encode(std::vector<std::uint8_t>& out, const Control& control) {
  const std::size_t index = control.index();
  out.clear();
  // Since the buffer was cleared first, resize zeroes every byte, including the gaps and the tail
  // that Writer leaves alone. Without the clear, bytes of the previous message would remain there.
  out.resize(kControlLength[index], 0);
  put_header(out.data(), static_cast<std::uint8_t>(kFirstControl + index));
  std::visit(Writer{out.data()}, control);
}

std::optional<Datagram> decode(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // Comes first because the magic, version and type checks read bytes 0 to 5.
  if (n < 6) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  if (p[0] != 'T' || p[1] != 'S' || p[2] != 'R' || p[3] != 'N' || p[4] != kVersion) {
    return std::nullopt;
  }
  const std::uint8_t type = p[5];
  if (type == kTypeAudio) {
    if (n < kAudioHeader || p[6] != 0) return std::nullopt;
    AudioHeader h = read_audio_header(p, false);
    if (h.channels < 1 || h.channels > kMaxChannels || h.frames == 0) return std::nullopt;
    // The length must match exactly: 2 channels of 170 frames need 40 + 2 * 170 * 4 = 1400 bytes.
    // A silent datagram is the bare header whatever its frame count. The size_t operand keeps the
    // product out of int; its largest value is 64 * 65535 * 4.
    const std::size_t want =
        (h.flags & kFlagSilent) ? kAudioHeader
                                : kAudioHeader + std::size_t{h.channels} * h.frames * 4;
    if (n != want) return std::nullopt;
    return Datagram{Audio{h, bytes.subspan(kAudioHeader)}};
  }
  if (type == kTypeTick) {
    // Unlike audio, a tick may have zero frames, but its channel byte must be zero.
    if (n != kAudioHeader || p[6] != 0 || p[7] != 0) return std::nullopt;
    return Datagram{Tick{read_audio_header(p, true)}};
  }
  // Accepts types 16 to 28. This also keeps the index within kControlLength on the next lines.
  if (type < kFirstControl || type >= kFirstControl + kControlLength.size()) return std::nullopt;
  const std::size_t index = type - kFirstControl;
  if (n != kControlLength[index]) return std::nullopt;
  auto control = read_control(index, p);
  if (!control) return std::nullopt;
  return Datagram{std::move(*control)};
}

// No bounds check: i must be below samples.size() / 4. The value is rebuilt from bytes, so the
// span needs no float alignment.
float sample_at(std::span<const std::uint8_t> samples, std::size_t i) {
  return std::bit_cast<float>(get<std::uint32_t>(samples.data() + 4 * i));
}

}  // namespace tessarine::wire
