/*
 * Turns the console's byte stream into tokens and builds the messages that go the other way.
 * Decoder::feed runs two stages over one buffer, pending_: unescape strips the 0xDF escapes and
 * channel selections and appends plain bytes, then parse takes whole tokens from start_ on. A
 * select token sets node_, which is stamped on the values decoded after it, so reads must be fed
 * in the order they arrived. The message builders choose a payload and pass it to hashed, which
 * puts the node hash in front and does the escaping.
 */
#include "src/engine/preamp/native.hpp"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "src/serde/big_endian.hpp"
#include "src/serde/utf8.hpp"

namespace engine::preamp::native {
namespace {

namespace be = serde::be;

// Shortest round-trip text, with ".0" on whole numbers so a float never reads as an integer.
std::string float_text(float f) {
  // NaN and infinity leave first, because their text has no '.' or 'e' and would otherwise end in
  // ".0".
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  auto s = fmt::format("{}", f);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the c < 0x20 test
    // below, so it is made unsigned first.
    const auto c = static_cast<unsigned char>(s[i]);
    // The cases use continue to go on to the next byte of the loop; only the default falls through
    // to the control character tests.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // C1 controls (U+0080..U+009F) move a terminal as much as C0 ones do.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
      // The second byte of the pair is already part of the escape just written.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct DebugValue {
  std::string operator()(std::int32_t v) const { return fmt::format("Int({})", v); }
  std::string operator()(float v) const { return "Float(" + float_text(v) + ")"; }
  std::string operator()(const std::string& v) const { return "Str(" + quoted(v) + ")"; }
};

struct DebugKind {
  std::string operator()(const kind::Node&) const { return "Node"; }
  std::string operator()(const kind::Float& k) const {
    return fmt::format("Float {{ min: {}, max: {}, steps: {} }}", float_text(k.min),
                       float_text(k.max), k.steps);
  }
  std::string operator()(const kind::Int& k) const {
    return fmt::format("Int {{ min: {}, max: {} }}", k.min, k.max);
  }
  std::string operator()(const kind::Enum&) const { return "Enum"; }
  std::string operator()(const kind::Str&) const { return "Str"; }
  std::string operator()(const kind::Other&) const { return "Other"; }
};

const std::string kNotANumber = "a value that isn't a number";
const std::string kBadDefinition = "a definition that doesn't parse";

// Body layout: parent (4), hash (4), index (2), a length byte and the name, a length byte and a
// second text that is skipped, two flag bytes, then data that depends on the type. Each length is
// compared with the bytes left, after a check that the subtraction can't wrap.
tl::expected<token::Definition, std::string> definition(std::span<const std::uint8_t> b) {
  if (b.size() <= 10) return tl::unexpected(kBadDefinition);
  token::Definition d;
  d.parent = be::read32(b.data());
  d.hash = be::read32(b.data() + 4);
  d.index = be::read16(b.data() + 8);
  const std::size_t n = b[10];
  if (b.size() - 11 < n) return tl::unexpected(kBadDefinition);
  d.name = lossy_utf8(b.subspan(11, n));
  std::size_t pos = 11 + n;
  if (pos >= b.size()) return tl::unexpected(kBadDefinition);
  const std::size_t m = b[pos++];
  if (b.size() - pos < m) return tl::unexpected(kBadDefinition);
  pos += m;
  if (b.size() - pos < 2) return tl::unexpected(kBadDefinition);
  // The type is bits 4 to 7 of the flags: 0x0040 gives 4, an Int.
  const auto type = (be::read16(b.data() + pos) >> 4) & 0xF;
  const auto* f = b.data() + pos;
  const std::size_t rest = b.size() - pos;
  switch (type) {
    case 0: d.kind = kind::Node{}; break;
    case 1:
    case 2:
      // Two flag bytes and three 4-byte fields make 14; bytes beyond them are ignored.
      if (rest < 14) return tl::unexpected(kBadDefinition);
      d.kind = kind::Float{std::bit_cast<float>(be::read32(f + 2)), std::bit_cast<float>(be::read32(f + 6)),
                           static_cast<std::int32_t>(be::read32(f + 10))};
      break;
    case 4:
      if (rest < 10) return tl::unexpected(kBadDefinition);
      d.kind = kind::Int{static_cast<std::int32_t>(be::read32(f + 2)),
                         static_cast<std::int32_t>(be::read32(f + 6))};
      break;
    case 5: d.kind = kind::Enum{}; break;
    case 7: d.kind = kind::Str{}; break;
    // An unlisted type still yields a definition, so it doesn't fail the stream.
    default: d.kind = kind::Other{}; break;
  }
  return d;
}

}  // namespace

std::string debug(const Value& v) { return std::visit(DebugValue{}, v); }
std::string debug(const Kind& k) { return std::visit(DebugKind{}, k); }

bool takes(const Kind& k, const Value& v) {
  if (std::holds_alternative<kind::Node>(k)) return false;
  if (std::holds_alternative<kind::Float>(k)) return std::holds_alternative<float>(v);
  if (std::holds_alternative<kind::Int>(k)) return std::holds_alternative<std::int32_t>(v);
  // An Enum node takes its value as a number or as text.
  if (std::holds_alternative<kind::Enum>(k)) return !std::holds_alternative<float>(v);
  if (std::holds_alternative<kind::Str>(k)) return std::holds_alternative<std::string>(v);
  return true;
}

bool same(const Value& a, const Value& b) {
  // Must come first: std::get<float>(b) below throws if b holds another alternative.
  if (a.index() != b.index()) return false;
  if (const auto* f = std::get_if<float>(&a)) return *f == std::get<float>(b);
  return a == b;
}

Bytes hashed(std::uint32_t hash, std::span<const std::uint8_t> payload) {
  Bytes raw{0xD7};
  be::append32(raw, hash);
  raw.insert(raw.end(), payload.begin(), payload.end());
  Bytes out;
  out.reserve(raw.size() + 2);
  // The hash is escaped along with the payload, since a 0xDF in either would otherwise read as the
  // start of an escape.
  for (const auto b : raw) {
    out.push_back(b);
    if (b == 0xDF) out.push_back(0xDE);
  }
  return out;
}

// Picks the shortest form that holds the value: 63 is the single byte 3F, 64 becomes D3 00 40, and
// 40000 no longer fits 16 bits and becomes D4 00 00 9C 40.
Bytes set_int(std::uint32_t hash, std::int32_t value) {
  Bytes payload;
  if (value >= 0 && value <= 63) {
    payload.push_back(static_cast<std::uint8_t>(value));
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    const auto u = static_cast<std::uint16_t>(value);
    payload = {0xD3, static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  } else {
    payload.push_back(0xD4);
    be::append32(payload, static_cast<std::uint32_t>(value));
  }
  return hashed(hash, payload);
}

Bytes set_float(std::uint32_t hash, float value) {
  Bytes payload{0xD5};
  be::append32(payload, std::bit_cast<std::uint32_t>(value));
  return hashed(hash, payload);
}

Bytes definitions_request(std::uint32_t hash) {
  const std::uint8_t p = 0xDD;
  return hashed(hash, {&p, 1});
}

Bytes data_request(std::uint32_t hash) {
  const std::uint8_t p = 0xDC;
  return hashed(hash, {&p, 1});
}

std::string lossy_utf8(std::span<const std::uint8_t> s) {
  return serde::utf8::lossy({reinterpret_cast<const char*>(s.data()), s.size()});
}

// escape_ outlives the call, so a 0xDF that ends one read is paired with the first byte of the
// next.
void Decoder::unescape(std::span<const std::uint8_t> bytes) {
  for (const auto b : bytes) {
    if (!escape_) {
      if (b == 0xDF) {
        escape_ = true;
      } else {
        pending_.push_back(b);
      }
      continue;
    }
    // escape_ stays set here, as the second 0xDF may itself open an escape: DF DF DE gives two DF
    // bytes.
    if (b == 0xDF) {
      pending_.push_back(0xDF);
    } else if (b >= 0xD0 && b <= 0xDD) {
      escape_ = false;
      channel_known_ = true;
      // The low part is the channel, 0 to 13; the pair leaves nothing in pending_.
      channel_ = static_cast<std::uint8_t>(b - 0xD0);
    } else if (b == 0xDE) {
      escape_ = false;
      pending_.push_back(0xDF);
    } else {
      escape_ = false;
      // With a channel known, the 0xDF was data and is kept; before that it is dropped. So DF DF
      // 05 gives DF DF 05 in the first case and DF 05 in the second.
      if (channel_known_) pending_.push_back(0xDF);
      pending_.push_back(b);
    }
  }
}

// An incomplete token returns success with start_ still on its first byte, so the next call reads
// it again from there. A failure also leaves start_ in place, so further calls fail at the same
// token.
tl::expected<void, std::string> Decoder::parse(std::vector<Token>& out) {
  for (;;) {
    const std::size_t avail = pending_.size() - start_;
    if (avail == 0) return {};
    const std::uint8_t* p = pending_.data() + start_;
    const std::uint8_t t = p[0];
    std::size_t need = 1;
    if (t <= 0x3F) {
      out.emplace_back(token::Value{node_, std::int32_t{t}});
    } else if (t <= 0x7F) {
      out.emplace_back(token::Skip{});
    } else if (t <= 0xCF) {
      // The length is in the type byte, stored less one: 0x81 announces two bytes, 0xC0 one.
      const std::size_t n = t <= 0xBF ? t - 0x80u + 1 : t - 0xC0u + 1;
      need = n + 1;
      if (avail < need) return {};
      out.emplace_back(token::Value{node_, lossy_utf8({p + 1, n})});
    } else if (t == 0xD0) {
      out.emplace_back(token::Value{node_, std::string{}});
    } else if (t == 0xD1) {
      if (avail < 2) return {};
      const std::size_t n = p[1] + 1u;
      need = n + 2;
      if (avail < need) return {};
      out.emplace_back(token::Value{node_, lossy_utf8({p + 2, n})});
    } else if (t == 0xD2) {
      need = 3;
      if (avail < need) return {};
      out.emplace_back(token::Skip{});
    } else if (t == 0xD3) {
      need = 3;
      if (avail < need) return {};
      // Going through int16_t keeps the sign: FF FE is -2, not 65534.
      out.emplace_back(token::Value{node_, std::int32_t{static_cast<std::int16_t>(be::read16(p + 1))}});
    } else if (t == 0xD4) {
      need = 5;
      if (avail < need) return {};
      out.emplace_back(token::Value{node_, static_cast<std::int32_t>(be::read32(p + 1))});
    } else if (t == 0xD5 || t == 0xD6) {
      need = 5;
      if (avail < need) return {};
      const auto bits = be::read32(p + 1);
      // An exponent of all ones means infinity or NaN, and both are refused.
      if ((bits & 0x7F800000u) == 0x7F800000u) return tl::unexpected(kNotANumber);
      out.emplace_back(token::Value{node_, std::bit_cast<float>(bits)});
    } else if (t == 0xD7) {
      need = 5;
      if (avail < need) return {};
      node_ = be::read32(p + 1);
      out.emplace_back(token::Select{node_});
    } else if (t == 0xD9) {
      need = 2;
      if (avail < need) return {};
      out.emplace_back(token::Skip{});
    } else if (t == 0xD8 || (t >= 0xDA && t <= 0xDD)) {
      out.emplace_back(token::Skip{});
    } else if (t == 0xDE) {
      out.emplace_back(token::End{});
    } else if (t == 0xDF) {
      // After unescape a 0xDF is plain data, and at the start of a token it opens a definition.
      if (avail < 3) return {};
      std::size_t body_at = 3;
      std::size_t length = be::read16(p + 1);
      // A 16-bit length of zero says that a 4-byte length follows.
      if (length == 0) {
        if (avail < 7) return {};
        const std::uint32_t l32 = be::read32(p + 3);
        // Checked before waiting for the body, so an oversized length can't make pending_ grow
        // while it is awaited.
        if (l32 > kMaxDefinition) return tl::unexpected(fmt::format("a definition of {} bytes", l32));
        length = l32;
        body_at = 7;
      }
      need = body_at + length;
      if (avail < need) return {};
      auto d = definition({p + body_at, length});
      if (!d) return tl::unexpected(d.error());
      out.emplace_back(std::move(*d));
    } else {
      return tl::unexpected(fmt::format("an unknown token 0x{:02x}", t));
    }
    start_ += need;
  }
}

tl::expected<void, std::string> Decoder::feed(std::span<const std::uint8_t> bytes,
                                              std::vector<Token>& out) {
  // Parsed bytes are erased once per call, not once per token, which would move the rest of the
  // buffer each time.
  if (start_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  unescape(bytes);
  const auto before = out.size();
  auto r = parse(out);
  // Removes only what this call appended; node_ and the channel keep the values they reached.
  if (!r) out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
  return r;
}

}  // namespace engine::preamp::native
