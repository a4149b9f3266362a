/*
 * Decodes one message from a control surface into the In variant and builds two that go back: the
 * answer to a query and seven characters of display text. None of it keeps state between calls; a
 * decoded Query simply carries the device, serial and challenge that reply takes. For the display,
 * text is first made valid UTF-8 and then folded one code point at a time to printable ASCII, so
 * every text byte stays below 0x80. debug turns a parse result, including an empty one, into text
 * for logs and tests.
 */
#include "src/ui/controller/mcu.hpp"

#include "src/serde/utf8.hpp"

namespace ui::controller::mcu {

namespace {

std::optional<In> note(std::uint8_t n, bool on) {
  // Four rows of eight notes: the bits above the low three pick the kind, the low three the strip.
  // Note 0x13 gives 0x13 >> 3 = 2, Mute, and strip 3. The cast relies on the order of the
  // enumerators in Button.
  if (n <= 0x1F)
    return in::Button{static_cast<Button>(n >> 3), static_cast<std::uint8_t>(n & 7), on};
  if (n >= 0x20 && n <= 0x27) return in::Push{static_cast<std::uint8_t>(n - 0x20), on};
  if (n >= 0x68 && n <= 0x6F) return in::Touch{static_cast<std::uint8_t>(n - 0x68), on};
  return std::nullopt;
}

// The letter a character folds to on the display, with its upper-case form: lower, upper,
// letter.
struct Fold {
  char32_t lower, upper;
  char letter;
};
// Both cases are spelt out because the distance between them varies: 0xC9 is 0x20 below 0xE9,
// 0x104 is one below 0x105, and 0x178 lies above 0xFF.
constexpr Fold kFolds[] = {
    {0xE0, 0xC0, 'a'},   {0xE1, 0xC1, 'a'},   {0xE2, 0xC2, 'a'},   {0xE3, 0xC3, 'a'},
    {0xE4, 0xC4, 'a'},   {0xE5, 0xC5, 'a'},   {0xE6, 0xC6, 'a'},   {0x105, 0x104, 'a'},
    {0xE7, 0xC7, 'c'},   {0x107, 0x106, 'c'}, {0x10D, 0x10C, 'c'}, {0x10F, 0x10E, 'd'},
    {0x111, 0x110, 'd'}, {0xE8, 0xC8, 'e'},   {0xE9, 0xC9, 'e'},   {0xEA, 0xCA, 'e'},
    {0xEB, 0xCB, 'e'},   {0x119, 0x118, 'e'}, {0x11B, 0x11A, 'e'}, {0xEC, 0xCC, 'i'},
    {0xED, 0xCD, 'i'},   {0xEE, 0xCE, 'i'},   {0xEF, 0xCF, 'i'},   {0x13A, 0x139, 'l'},
    {0x13E, 0x13D, 'l'}, {0x142, 0x141, 'l'}, {0xF1, 0xD1, 'n'},   {0x144, 0x143, 'n'},
    {0x148, 0x147, 'n'}, {0xF2, 0xD2, 'o'},   {0xF3, 0xD3, 'o'},   {0xF4, 0xD4, 'o'},
    {0xF5, 0xD5, 'o'},   {0xF6, 0xD6, 'o'},   {0xF8, 0xD8, 'o'},   {0x151, 0x150, 'o'},
    {0x153, 0x152, 'o'}, {0x155, 0x154, 'r'}, {0x159, 0x158, 'r'}, {0xDF, 0x1E9E, 's'},
    {0x15B, 0x15A, 's'}, {0x161, 0x160, 's'}, {0x165, 0x164, 't'}, {0xF9, 0xD9, 'u'},
    {0xFA, 0xDA, 'u'},   {0xFB, 0xDB, 'u'},   {0xFC, 0xDC, 'u'},   {0x16F, 0x16E, 'u'},
    {0x171, 0x170, 'u'}, {0xFD, 0xDD, 'y'},   {0xFF, 0x178, 'y'},  {0x17A, 0x179, 'z'},
    {0x17C, 0x17B, 'z'}, {0x17E, 0x17D, 'z'},
};

// Gives exactly one byte for a code point, so a ligature such as 0xE6 takes a single cell and lcd
// can count cells by bytes.
std::uint8_t fold(char32_t cp) {
  if (cp >= 0x20 && cp <= 0x7E) return static_cast<std::uint8_t>(cp);
  if (cp == 0x2013 || cp == 0x2014 || cp == 0x2212) return '-';
  for (const Fold& f : kFolds) {
    if (cp == f.lower) return static_cast<std::uint8_t>(f.letter);
    // The table holds lower-case letters only; 'e' - 'a' + 'A' gives 'E'.
    if (cp == f.upper) return static_cast<std::uint8_t>(f.letter - 'a' + 'A');
  }
  // Control characters and 0x7F end up here too, as the first test lets through only 0x20 to 0x7E.
  return '?';
}

// `first` opens the brace in place of a comma. The closing brace is left to debug.
void field(std::string& s, const char* name, long v, bool first = false) {
  s += first ? " { " : ", ";
  s += name;
  s += ": ";
  s += std::to_string(v);
}
void flag(std::string& s, const char* name, bool v, bool first = false) {
  s += first ? " { " : ", ";
  s += name;
  s += v ? ": true" : ": false";
}
template <std::size_t N>
void list(std::string& s, const char* name, const std::array<std::uint8_t, N>& v, bool first) {
  s += first ? " { " : ", ";
  s += name;
  s += ": [";
  for (std::size_t i = 0; i < N; ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  s += "]";
}

}  // namespace

// The length picks the path: three bytes are read as a channel message, anything else has to be a
// framed SysEx of 14 or 18 bytes.
std::optional<In> parse(std::span<const std::uint8_t> m) {
  const std::size_t n = m.size();
  if (n == 3) {
    const std::uint8_t s = m[0];
    if (s >= 0xE0 && s <= 0xE7)
      return in::Fader{static_cast<std::uint8_t>(s - 0xE0),
                       static_cast<std::uint16_t>((m[2] & 0x7F) << 7 | (m[1] & 0x7F))};
    // A note-on with velocity 0 is a release, as usual in MIDI, so both forms of release give the
    // same result.
    if (s == 0x90) return note(m[1], m[2] != 0);
    if (s == 0x80) return note(m[1], false);
    if (s == 0xB0 && m[1] >= 0x10 && m[1] <= 0x17) {
      // Bit 6 is the direction and the low six bits the size: 0x41 is -1, 0x05 is 5. The range of
      // -63 to 63 fits the int8_t.
      const int mag = m[2] & 0x3F;
      if (mag == 0) return std::nullopt;
      return in::Encoder{static_cast<std::uint8_t>(m[1] - 0x10),
                         static_cast<std::int8_t>((m[2] & 0x40) ? -mag : mag)};
    }
    return std::nullopt;
  }
  // The length test comes first, so the reads up to m[5] and of m[n - 1] stay inside the span.
  if (n < 14 || m[0] != 0xF0 || m[1] != 0 || m[2] != 0 || m[3] != 0x66 || m[n - 1] != 0xF7 ||
      (m[4] != 0x14 && m[4] != 0x15))
    return std::nullopt;
  // Six header bytes, the serial at 6 to 12, the challenge at 13 to 16 and 0xF7 at 17 make 18.
  if (n == 18 && m[5] == 0x01) {
    in::Query q{m[4], {}, {}};
    for (std::size_t i = 0; i < 7; ++i) q.serial[i] = m[6 + i];
    for (std::size_t i = 0; i < 4; ++i) q.challenge[i] = m[13 + i];
    return q;
  }
  if (n == 14 && m[5] == 0x03) return in::Confirmed{};
  if (n == 14 && m[5] == 0x04) return in::Refused{};
  return std::nullopt;
}

// GCC 12's false -Warray-bounds and -Wstringop-overread: the insert at the end moves the empty
// tail after it, which it takes for a read past the six bytes before it.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
std::vector<std::uint8_t> reply(std::uint8_t device, const std::array<std::uint8_t, 7>& serial,
                                const std::array<std::uint8_t, 4>& c) {
  // SysEx data bytes must stay below 0x80, so the top bit of each result is dropped.
  const auto u = [](int v) { return static_cast<std::uint8_t>(v & 0x7F); };
  const std::uint8_t l1 = c[0], l2 = c[1], l3 = c[2], l4 = c[3];
  // Operands are promoted to int, so 0x56 << 2 is 0x158 until this cuts it to 0x58; a negative
  // difference wraps the same way.
  const auto b = [](int v) { return static_cast<std::uint8_t>(v); };  // 8-bit arithmetic
  std::vector<std::uint8_t> r = {0xF0, 0x00, 0x00, 0x66, device, 0x02};
  r.insert(r.end(), serial.begin(), serial.end());
  // A challenge of 01 02 03 04 gives 05, 05, 7B and 2F for the four bytes.
  r.push_back(u(b(l1 + (l2 ^ 0x0A) - l4)));
  r.push_back(u(b((l3 >> 4) ^ b(l1 + l4))));
  r.push_back(u(b(b(l4 - b(l3 << 2)) ^ (l1 | l2))));
  r.push_back(u(b(l2 - l3 + b(0xF0 ^ b(l4 << 4)))));
  r.push_back(0xF7);
  return r;
}
#pragma GCC diagnostic pop

std::vector<std::uint8_t> lcd(std::uint8_t device, std::uint8_t strip, bool lower,
                              std::string_view text) {
  // Only the low three bits of the strip count, so 9 lands on strip 1: 7 in the upper row, 7 + 56
  // = 63 in the lower.
  const std::uint8_t at = static_cast<std::uint8_t>((strip & 7) * 7 + (lower ? 0x38 : 0));
  std::vector<std::uint8_t> r = {0xF0, 0x00, 0x00, 0x66, device, 0x12, at};
  const std::string valid = serde::utf8::lossy(text);
  std::size_t i = 0;
  std::string pending;  // the rest of an "inf" that stands for one ∞
  // Seven header bytes plus seven characters make 14. Testing the size of the message cuts long
  // text and pads short text with spaces in one loop.
  while (r.size() < 14) {
    if (!pending.empty()) {
      r.push_back(static_cast<std::uint8_t>(pending.front()));
      pending.erase(0, 1);
      continue;
    }
    if (i >= valid.size()) {
      r.push_back(' ');
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = serde::utf8::decode(valid, i, cp);
    // A length of 0 still moves on by a byte, so the same spot isn't decoded again.
    i += len == 0 ? 1 : len;
    if (cp == 0x221E) {
      r.push_back('i');
      pending = "nf";
      continue;
    }
    r.push_back(fold(cp));
  }
  r.push_back(0xF7);
  return r;
}

std::string debug(const std::optional<In>& value) {
  if (!value) return "None";
  std::string s = "Some(";
  std::visit(
      [&s](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, in::Fader>) {
          s += "Fader";
          field(s, "strip", v.strip, true);
          field(s, "pos", v.pos);
        } else if constexpr (std::is_same_v<T, in::Touch> || std::is_same_v<T, in::Push>) {
          s += std::is_same_v<T, in::Touch> ? "Touch" : "Push";
          field(s, "strip", v.strip, true);
          flag(s, "on", v.on);
        } else if constexpr (std::is_same_v<T, in::Button>) {
          static constexpr const char* kinds[] = {"Rec", "Solo", "Mute", "Select"};
          s += "Button { kind: ";
          // Indexed by the enum's value, so the names must keep the order of Button.
          s += kinds[static_cast<int>(v.kind)];
          field(s, "strip", v.strip);
          flag(s, "on", v.on);
        } else if constexpr (std::is_same_v<T, in::Encoder>) {
          s += "Encoder";
          field(s, "strip", v.strip, true);
          field(s, "delta", v.delta);
        } else if constexpr (std::is_same_v<T, in::Query>) {
          s += "Query";
          field(s, "device", v.device, true);
          list(s, "serial", v.serial, false);
          list(s, "challenge", v.challenge, false);
        } else if constexpr (std::is_same_v<T, in::Confirmed>) {
          s += "Confirmed";
          return;
        } else {
          // This branch takes whatever the tests above don't name; a new alternative in In needs
          // its own branch or it prints as Refused.
          s += "Refused";
          return;
        }
        s += " }";
      },
      *value);
  return s + ")";
}

}  // namespace ui::controller::mcu
