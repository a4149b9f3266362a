/*
 * Turns one sent stream into SDP text and wraps that text in a SAP datagram, and in the other
 * direction checks a received datagram, parses its text and keeps the result in a table. Outgoing,
 * write builds the text and sap puts the header before it, with the hash that initial and bump
 * maintain. Incoming, read checks the framing and hands the payload to parse, and the caller
 * passes the Heard to Table::hear. Parsing is all or nothing: a malformed line that matters yields
 * an empty optional, never a half-filled Desc. Only Table keeps state between calls, and it takes
 * the time as an argument.
 */
#include "aoip/src/sdp.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "aoip/src/consts.hpp"
#include "src/serde/big_endian.hpp"
#include "src/serde/utf8.hpp"

namespace aoip::sdp {
namespace {

std::string dotted(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// Whole text as one unsigned decimal of type T; no sign, no suffix.
template <class T>
std::optional<T> decimal(std::string_view s) {
  // A value too large for T is refused, not cut: from_chars reports it as an error, so "70000" as
  // 16 bits or "256" as 8 bits gives nothing. Callers choose T to get their range check.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> ipv4(std::string_view s) {
  if (s.size() >= 16) return std::nullopt;
  std::uint32_t a = 0;
  for (int part = 0; part < 4; ++part) {
    // The last part runs to the end of the text, so a fifth part or trailing characters land in it
    // and fail the length or the decimal check.
    auto dot = part < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    if (dot > 1 && s.front() == '0') return std::nullopt;  // 010 would read as octal elsewhere
    auto v = decimal<std::uint32_t>(s.substr(0, dot));
    if (!v || *v > 255) return std::nullopt;
    a = a << 8 | *v;
    s.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return a;
}

bool starts(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Runs of spaces count as one separator and give no empty words. The views point into the caller's
// text and live no longer than it does.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    auto j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0"
std::optional<Ptp> refclk(std::string_view v) {
  constexpr std::string_view head = "ptp=IEEE1588-2008:";
  if (!starts(v, head)) return std::nullopt;
  v.remove_prefix(head.size());
  Ptp p;
  // Seven bytes end at a dash and the eighth at the colon before the domain. An identity with too
  // few bytes, or one without a domain, therefore lacks a separator the loop looks for and is
  // refused.
  for (std::size_t b = 0; b < 8; ++b) {
    auto end = v.find(b < 7 ? '-' : ':');
    if (end == std::string_view::npos || end == 0 || end > 2) return std::nullopt;
    int value = 0;
    for (char c : v.substr(0, end)) {
      int h = hex(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + h;
    }
    p.id[b] = static_cast<std::uint8_t>(value);
    v.remove_prefix(end + 1);
  }
  auto d = decimal<std::uint8_t>(v);
  if (!d) return std::nullopt;
  p.domain = *d;
  return p;
}

// A line break inside a name would start a line of its own: another attribute, or a second
// media section that readers take instead of ours.
std::string one_line(std::string_view s) {
  // Each break becomes one space, so the length stays the same and CR LF turns into two spaces.
  std::string out(s);
  for (auto& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

std::string info_text(std::uint32_t channels) {
  std::string s = fmt::format("{} channels: ", channels);
  for (std::uint32_t c = 1; c <= channels; ++c)
    fmt::format_to(std::back_inserter(s), "{}{:02}", c > 1 ? ", " : "", c);
  return s;
}

// The packet's frame count is fixed at 48 up to 48 kHz and 96 above, and the time follows from it,
// rounded to hundredths: 48000 / 44100 = 1.088 gives 1.09. Rate 0 returns early to avoid dividing
// by zero.
double ptime_ms(std::uint32_t rate) {
  if (rate == 0) return 1;
  double x = rate <= 48000 ? 48000.0 : 96000.0;
  return std::round(x / rate * 100.0) / 100.0;
}

// The rtpmap line has to follow the m= line, since parse ignores a mapping it meets before the
// media section. The three string fields go through one_line; the rest are numbers and cannot hold
// a line break.
std::string write(const Stream& s) {
  std::string t;
  auto out = std::back_inserter(t);
  fmt::format_to(out, "v=0\r\no=- {} {} IN IP4 {}\r\ns={}\r\ni={}\r\n", s.session, s.version,
                 dotted(s.origin), one_line(s.name), one_line(s.info));
  fmt::format_to(out, "c=IN IP4 {}/32\r\nt=0 0\r\nm=audio {} RTP/AVP {}\r\n", dotted(s.group),
                 s.port, s.payload_type);
  fmt::format_to(out, "a=rtpmap:{} {}/{}/{}\r\na=ptime:{}\r\n", s.payload_type,
                 one_line(s.encoding), s.rate, s.channels, s.ptime);
  // The format applies to each joined element, so every identity byte gets two upper-case digits
  // with a dash between bytes.
  fmt::format_to(out, "a=ts-refclk:ptp=IEEE1588-2008:{:02X}:{}\r\n", fmt::join(s.clock, "-"),
                 s.domain);
  fmt::format_to(out, "a=mediaclk:direct={}\r\na=recvonly\r\n", s.media_offset);
  return t;
}

std::vector<std::uint8_t> sap(std::uint32_t origin, std::uint16_t hash, bool deletion,
                              std::string_view text) {
  std::vector<std::uint8_t> d;
  d.reserve(consts::sap_header_len + consts::sap_payload_type.size() + text.size());
  d.push_back(deletion ? consts::sap_announce | consts::sap_deletion_bit : consts::sap_announce);
  // Authentication length zero: the payload type follows the eight header bytes directly.
  d.push_back(0);
  serde::be::append16(d, hash);
  serde::be::append32(d, origin);
  d.insert(d.end(), consts::sap_payload_type.begin(), consts::sap_payload_type.end());
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

Ids initial(std::int64_t unix_seconds, std::uint64_t endpoint_id, std::size_t index) {
  const std::uint64_t t = unix_seconds < 0 ? 1 : static_cast<std::uint64_t>(unix_seconds);
  const std::uint64_t id8 = std::min<std::uint64_t>(endpoint_id, 255);
  const std::uint64_t i = index;
  Ids ids;
  // The index has the low three bits, the endpoint the next eight and the time the rest, so ids
  // stay distinct only while the index is below 8. Time 1000, endpoint 3, index 2 give 2048000 +
  // 24 + 2 = 2048026.
  ids.session = ids.version = t * 2048 + id8 * 8 + i;
  // Endpoint in the upper byte, index in bits 5 to 7, time in the low five: the same example gives
  // 768 + 64 + 8 = 840. The low five are the part bump counts in.
  ids.hash = static_cast<std::uint16_t>((id8 * 256) | (t % 32) | (i * 32));
  return ids;
}

void bump(Ids& ids) {
  ++ids.version;
  ids.hash = static_cast<std::uint16_t>((ids.hash & 0xFFE0u) | ((ids.hash + 1u) % 32u));
}

// Reads line by line, ending at LF with or without CR, and skips lines that are not one letter and
// an equals sign. Unknown keys and attributes are ignored. The four flags record which mandatory
// parts were seen, because a default such as port 0 could not tell that.
std::optional<Desc> parse(std::string_view text) {
  Desc d;
  bool named = false, connected = false, media = false, mapped = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                             line.back() == '\v' || line.back() == '\f'))
      line.remove_suffix(1);
    if (line.find('=') != 1) continue;
    const char key = line[0];
    std::string_view v = line.substr(2);
    switch (key) {
      case 's':
        d.name = v;
        named = true;
        break;
      case 'i':
        d.info = v;
        break;
      case 'c': {
        if (!starts(v, "IN IP4 ")) return std::nullopt;
        v.remove_prefix(7);
        // The time-to-live after the slash is dropped; without a slash, find gives npos and the
        // whole text is taken.
        auto a = ipv4(v.substr(0, v.find('/')));
        if (!a) return std::nullopt;
        d.group = *a;
        connected = true;
        break;
      }
      case 'm': {
        // A plain break would leave only the switch, and the loop would go on to read the second
        // section's lines into this Desc.
        if (media) goto done;  // only the first media section counts
        if (!starts(v, "audio ")) return std::nullopt;
        auto w = words(v.substr(6));
        // Port, protocol and at least one payload type; the first type listed is the one taken,
        // and the protocol is not checked.
        if (w.size() < 3) return std::nullopt;
        auto port = decimal<std::uint16_t>(w[0]);
        auto pt = decimal<std::uint8_t>(w[2]);
        if (!port || !pt) return std::nullopt;
        d.port = *port;
        d.payload_type = *pt;
        media = true;
        break;
      }
      case 'a': {
        auto colon = v.find(':');
        std::string_view name = v.substr(0, colon);
        std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : v.substr(colon + 1);
        if (name == "ptime") {
          double p = 0;
          auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), p);
          if (value.empty() || ec != std::errc{} || end != value.data() + value.size())
            return std::nullopt;
          d.ptime = p;
        } else if (name == "rtpmap") {
          auto sp = value.find(' ');
          if (sp == std::string_view::npos) return std::nullopt;
          // A mapping for another payload type is skipped, not an error. An unreadable type number
          // compares unequal as well and is skipped the same way.
          if (!media || decimal<std::uint8_t>(value.substr(0, sp)) != d.payload_type) break;
          auto rest = value.substr(sp + 1);
          auto s1 = rest.find('/');
          if (s1 == std::string_view::npos || s1 == 0) return std::nullopt;
          auto after = rest.substr(s1 + 1);
          auto s2 = after.find('/');
          auto rate = decimal<std::uint32_t>(after.substr(0, s2));
          if (!rate) return std::nullopt;
          // The channel count is optional and defaults to one: "L24/48000" is mono, "L24/48000/8"
          // has eight channels.
          std::uint64_t ch = 1;
          if (s2 != std::string_view::npos) {
            auto c = decimal<std::uint64_t>(after.substr(s2 + 1));
            if (!c) return std::nullopt;
            ch = *c;
          }
          d.encoding = rest.substr(0, s1);
          d.rate = *rate;
          d.channels = ch;
          mapped = true;
        } else if (name == "mediaclk") {
          if (!starts(value, "direct=")) return std::nullopt;
          value.remove_prefix(7);
          std::size_t n = 0;
          while (n < value.size() && value[n] >= '0' && value[n] <= '9') ++n;
          // Only the leading digits count, so "direct=963214424 rate=48000" is accepted; no digits
          // at all fails in decimal.
          auto off = decimal<std::uint32_t>(value.substr(0, n));
          if (!off) return std::nullopt;
          d.media_offset = *off;
        } else if (name == "ts-refclk") {
          d.ptp = refclk(value);  // the last clock line stands, a bad one included
        }
        break;
      }
      default:
        break;
    }
  }
done:
  // Written as a negated range so that NaN, which from_chars accepts as a number, fails it too. A
  // missing ptime line keeps the default of 1 and passes.
  if (!named || !connected || !media || !mapped || !(d.ptime > 0 && d.ptime <= 100))
    return std::nullopt;
  return d;
}

std::optional<Heard> read(std::span<const std::uint8_t> g, std::span<const std::uint32_t> own) {
  if (g.size() < consts::sap_header_len) return std::nullopt;
  // The message type and the reserved bit may be set; IPv6, encryption and compression may not.
  if ((g[0] & ~0x0Cu) != consts::sap_announce) return std::nullopt;
  // The second byte counts 32-bit words of authentication data: 3 moves the payload to byte 8 + 12
  // = 20. The check below must come before the subtraction, which would wrap on a shorter
  // datagram.
  const std::size_t start = consts::sap_header_len + 4u * g[1];
  if (g.size() <= start) return std::nullopt;
  std::string_view payload(reinterpret_cast<const char*>(g.data()) + start, g.size() - start);
  // The payload type is optional; a payload without it must begin with the SDP version line, which
  // rules out other types.
  if (starts(payload, consts::sap_payload_type))
    payload.remove_prefix(consts::sap_payload_type.size());
  else if (!starts(payload, "v=0"))
    return std::nullopt;
  if (!serde::utf8::valid(payload)) return std::nullopt;
  Heard h;
  h.origin = serde::be::read32(g, 4);
  if (std::find(own.begin(), own.end(), h.origin) != own.end()) return std::nullopt;
  h.deletion = (g[0] & consts::sap_deletion_bit) != 0;
  // A deletion needs a readable description too, because Table finds the entry to erase by its
  // group and port.
  auto d = parse(payload);
  if (!d) return std::nullopt;
  h.desc = std::move(*d);
  return h;
}

std::string leader_hex(const std::optional<Ptp>& ptp) {
  if (!ptp) return {};
  return fmt::format("{:02x}", fmt::join(ptp->id, ""));
}

// Group and port identify a stream, not the sender, so another origin announcing the same pair
// updates the entry in place.
bool Table::hear(const Heard& h, std::uint64_t now_ms) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.desc.group == h.desc.group && e.desc.port == h.desc.port;
  });
  if (h.deletion) {
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }
  if (it == entries_.end()) {
    // A full table turns new streams away but still updates and deletes those it has.
    if (entries_.size() >= consts::heard_max) return false;
    entries_.push_back(Entry{h.desc, h.origin, now_ms, consts::heard_interval_ms});
    return true;
  }
  bool changed = true;
  if (it->desc == h.desc) {
    changed = it->origin != h.origin;
    // Only a repeat from the same sender measures its interval: two senders alternating would
    // otherwise shrink it and let the stream expire between their announcements.
    if (!changed && now_ms >= it->last_seen_ms + consts::heard_measure_ms)
      it->interval_ms = now_ms - it->last_seen_ms;
  }
  // The time is refreshed even when no interval was measured, so the next measurement starts from
  // this announcement.
  it->desc = h.desc;
  it->origin = h.origin;
  it->last_seen_ms = now_ms;
  return changed;
}

// An entry last seen at 5000 with an interval of 5000 goes at 20000. The difference is unsigned,
// so `now_ms` must not be earlier than any time given to hear.
bool Table::expire(std::uint64_t now_ms) {
  return std::erase_if(entries_, [&](const Entry& e) {
           return now_ms - e.last_seen_ms >= 3 * e.interval_ms;
         }) > 0;
}

}  // namespace aoip::sdp
