/*
 * Turns device ids and hardware ports into labels, reading from a NamingView that borrows its
 * records from the mixer state. port_label tries the aliases, then the network streams, and falls
 * back to device_short, which takes the fewest leading words that no other device in use shares
 * and asks same_name_ordinal for a number when the words run out. Both rely on one order, master
 * first and then followers, so a number can change when that order does. Separately, mono_ports
 * flattens a selection into single channels, and reads_as_name tells a name from a value with a
 * unit.
 */
#include "src/proto/records/devices/naming.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "src/port/unicode.hpp"
#include "src/proto/records/devices/aoip_port.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/serde/utf8.hpp"

namespace proto {

namespace {

// The standard library has no hash for a pair. Colliding keys cost time but not correctness, since
// the set also compares the pairs.
struct MonoHash {
  std::size_t operator()(const std::pair<std::string_view, std::uint16_t>& c) const noexcept {
    return std::hash<std::string_view>{}(c.first) * 31 + c.second;
  }
};

constexpr std::string_view kEnDash = "\u2013";

// The master first, then the followers in list order.
std::vector<const DeviceInfo*> in_use(const NamingView& v) {
  std::vector<const DeviceInfo*> out;
  out.reserve(v.secondaries.size() + 1);
  if (v.master) out.push_back(v.master);
  for (const auto& s : v.secondaries) out.push_back(&s.device);
  return out;
}

// Comparing word lists makes case and separators irrelevant: "ALPHA-BOX" and "Alpha Box" both give
// alpha, box.
std::vector<std::string> lower_words(std::string_view name) {
  auto w = text::words(name);
  for (auto& x : w) x = text::lower(x);
  return w;
}

std::string joined(const std::vector<std::string>& words, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && i < words.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

std::string numbered(std::string_view name, std::string_view kind, std::uint32_t n, bool pair) {
  std::string out(name);
  out.append(" ").append(kind).append(" ").append(std::to_string(n));
  if (pair) out.append(kEnDash).append(std::to_string(n + 1));
  return out;
}

}  // namespace

std::optional<std::uint32_t> same_name_ordinal(const NamingView& view, std::string_view id) {
  const auto use = in_use(view);
  const auto self =
      std::find_if(use.begin(), use.end(), [&](const DeviceInfo* d) { return d->id == id; });
  if (self == use.end()) return std::nullopt;
  const auto words = lower_words((*self)->name);
  std::vector<const std::string*> same;
  for (const DeviceInfo* d : use)
    if (lower_words(d->name) == words) same.push_back(&d->id);
  if (same.size() < 2) return std::nullopt;
  for (std::size_t i = 0; i < same.size(); ++i)
    if (*same[i] == id) return static_cast<std::uint32_t>(i + 1);
  return std::nullopt;
}

std::string device_short(const NamingView& view, std::string_view id) {
  const auto use = in_use(view);
  // Devices in use are searched first, so their record wins over one with the same id in
  // view.devices.
  const DeviceInfo* record = nullptr;
  for (const DeviceInfo* d : use)
    if (d->id == id) {
      record = d;
      break;
    }
  if (!record)
    for (const auto& d : view.devices)
      if (d.id == id) {
        record = &d;
        break;
      }
  if (!record) return std::string(id);

  const auto words = text::words(record->name);
  const std::size_t k = words.size();
  if (k > 0) {
    std::vector<std::vector<std::string>> others;
    for (const DeviceInfo* d : use)
      if (d->id != id) others.push_back(lower_words(d->name));
    if (others.empty()) return words.front();
    std::vector<std::string> lower;
    for (const auto& w : words) lower.push_back(text::lower(w));
    // With "Desk-828 (USB)" against "Desk Mini", c = 1 conflicts on desk and c = 2 does not, which
    // gives "Desk 828".
    for (std::size_t c = 1; c <= k; ++c) {
      const bool conflict = std::any_of(others.begin(), others.end(), [&](const auto& o) {
        // The size test keeps std::equal from reading past the end of a shorter name, which cannot
        // conflict at this length.
        return o.size() >= c && std::equal(lower.begin(), lower.begin() + c, o.begin());
      });
      if (!conflict) return joined(words, c);
    }
  }
  // Reached when the whole name is a prefix of another device's name, or has no words. A number
  // follows only for equal word lists; "Alpha Box" beside "Alpha Box USB" stays as it is.
  std::string all = joined(words, k);
  if (auto o = same_name_ordinal(view, id)) all.append(" ").append(std::to_string(*o));
  return all;
}

std::string port_label(const NamingView& view, std::string_view kind, const HwPort& port) {
  const bool input = kind == "In";
  const bool pair = port.width == Width::Stereo;
  // Held in 32 bits, so channel 65535 becomes 65536 instead of wrapping to 0.
  const std::uint32_t b = std::uint32_t{port.channel} + 1;
  for (const auto& alias : view.aliases) {
    const auto& range = input ? alias.inputs : alias.outputs;
    if (alias.device != port.device || !range) continue;
    if (b < range->first || b > range->second) continue;
    // Counts from the alias's own first channel: with a range of 3 to 6, b = 4 is its channel 2.
    const std::uint32_t n = b - range->first + 1;
    // A pair that runs past the alias is named by no alias at all.
    if (pair && b + 1 > range->second) break;
    return numbered(alias.name, kind, n, pair);
  }
  if (view.endpoints)
    if (auto labels = aoip_port(*view.endpoints, port, input))
      return labels->first + " \u00b7 " + labels->second;
  return numbered(device_short(view, port.device), kind, b, pair);
}

std::vector<HwPort> mono_ports(std::span<const HwPort> ports) {
  std::vector<HwPort> out;
  // Seen channels by hash, so a long selection is not searched once per port.
  std::unordered_set<std::pair<std::string_view, std::uint16_t>, MonoHash> seen;
  // The keys in seen are views of the device strings in ports, not of the copies in out, which can
  // move when out grows. The cap is tested before the insert, so a full list takes nothing more.
  auto add = [&](const std::string& device, std::uint16_t channel) {
    if (out.size() >= kMaxMonoPorts || !seen.emplace(device, channel).second) return;
    out.push_back(HwPort{device, channel, Width::Mono});
  };
  for (const auto& p : ports) {
    if (out.size() >= kMaxMonoPorts) break;
    if (p.device.size() > kDeviceIdBytes) continue;
    add(p.device, p.channel);
    // Channel 65535 has no right-hand neighbour; without the test the cast would turn 65536 into
    // channel 0.
    if (p.width == Width::Stereo && p.channel < 65535)
      add(p.device, static_cast<std::uint16_t>(p.channel + 1));
  }
  return out;
}

std::string no_audio_why(bool group_set, std::string_view tail) {
  std::string out = group_set ? "a control strip" : "a template";
  out.append(" ").append(tail);
  return out;
}

bool reads_as_name(std::string_view s) {
  static constexpr std::array<std::string_view, 47> kUnits = {
      "db",        "dbfs",   "dbu",      "dbv",         "dbr",          "dbtp",    "lu",
      "lufs",      "hz",     "khz",      "ms",          "us",           "\u00b5s", "sec",
      "secs",      "second", "seconds",  "millisecond", "milliseconds", "min",     "st",
      "semi",      "semis",  "semitone", "semitones",   "ct",           "cent",    "cents",
      "oct",       "octave", "octaves",  "bpm",         "bar",          "bars",    "beat",
      "beats",     "deg",    "degree",   "degrees",     "pct",          "percent", "hertz",
      "kilohertz", "smp",    "sample",   "samples",     "inf"};
  auto ascii_iequal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  auto letter = [](char32_t cp) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
    // No code point from 0x80 to 0xA9 is a letter, so the Unicode lookup starts at 0xAA.
    return cp >= 0xAA && cv::unicode::alphabetic(cp);
  };
  // Takes the length in code points, not bytes, so a lone "é" is one letter although it fills two
  // bytes.
  auto leftover = [&](std::string_view run, std::size_t chars) {
    if (chars < 2) return false;
    return std::none_of(kUnits.begin(), kUnits.end(),
                        [&](std::string_view u) { return ascii_iequal(run, u); });
  };
  std::size_t start = 0, chars = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = serde::utf8::decode(s, i, cp);
    // An undecodable byte becomes U+FFFD, which is no letter and ends the run; a length of 1 keeps
    // the loop moving.
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    if (letter(cp)) {
      if (chars++ == 0) start = i;
    } else if (chars > 0) {
      if (leftover(s.substr(start, i - start), chars)) return true;
      chars = 0;
    }
    i += len;
  }
  // The loop tests a run when a non-letter follows it, so a run that reaches the end of the text
  // is tested here.
  return chars > 0 && leftover(s.substr(start), chars);
}

NamingView naming_of(const MixerState& state) {
  NamingView v;
  // Points into state rather than copying; null stands for no selected device.
  v.master = state.device ? &*state.device : nullptr;
  v.secondaries = state.secondaries;
  v.devices = state.devices;
  v.aliases = state.aliases;
  v.endpoints = &state.endpoints;
  return v;
}

}  // namespace proto
