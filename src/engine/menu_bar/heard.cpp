/*
 * Turns names and addresses heard on the network into menu entries. A raw name goes through
 * clean_name, note files the entry in a bounded list, and shown picks, sorts and formats the fresh
 * ones. note and shown take no lock, so a caller passing the entries of heard() must hold its
 * mutex.
 */
#include "src/engine/menu_bar/heard.hpp"

#include <algorithm>

#include "src/port/unicode.hpp"

namespace engine::menu_bar {

HeardList& heard() {
  // Threads that outlive main use it: never destroyed.
  static HeardList* list = new HeardList;
  return *list;
}

namespace {

// Decodes one UTF-8 code point at `i`; sets `len` to the bytes taken. -1 for a byte that
// starts no valid sequence (then `len` is 1).
long decode(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  std::size_t n;
  long cp;
  long min;
  if ((b & 0xE0) == 0xC0) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is invalid; len is still 1, so decoding resumes at
  // the next byte.
  if (i + n > s.size()) return -1;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end: C0 80 decodes to 0, below
  // the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = n;
  return cp;
}

bool control(long cp) {
  return cp < 0 || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string clean_name(std::string_view raw) {
  std::string out;
  std::size_t chars = 0;
  bool visible = false;
  for (std::size_t i = 0, len = 0; i < raw.size() && chars < kMaxNameChars; i += len) {
    const long cp = decode(raw, i, len);
    // Dropped characters don't count towards the limit: two controls and 70 letters still give 64
    // letters.
    if (control(cp)) continue;
    out.append(raw.substr(i, len));
    ++chars;
    visible = visible || !cv::unicode::white_space(static_cast<char32_t>(cp));
  }
  return visible ? out : std::string();
}

void note(std::vector<Heard>& list, Heard h) {
  for (auto& e : list) {
    if (e.name == h.name && e.port == h.port) {
      e = std::move(h);
      return;
    }
  }
  if (list.size() >= kMaxHeard) {
    // min_element keeps the first of equally old ones.
    auto oldest = std::min_element(list.begin(), list.end(),
                                   [](const Heard& a, const Heard& b) { return a.seen < b.seen; });
    list.erase(oldest);
  }
  list.push_back(std::move(h));
}

bool fresh(Clock::time_point seen, Clock::time_point now) {
  if (now <= seen) return true;
  // The cast truncates to whole seconds: 4900 ms becomes 4 and is fresh, 5000 ms becomes 5 and is
  // not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - seen) < kFresh;
}

std::vector<Shown> shown(const std::vector<Heard>& list, Clock::time_point now) {
  // Pointers into `list`, valid because it stays unchanged during the call.
  std::vector<const Heard*> picked;
  for (const auto& e : list)
    if (fresh(e.seen, now)) picked.push_back(&e);
  std::stable_sort(picked.begin(), picked.end(), [](const Heard* a, const Heard* b) {
    if (a->name != b->name) return a->name < b->name;  // std::string compares bytes as char
    return a->addr < b->addr;
  });
  std::vector<Shown> out;
  for (const Heard* e : picked) {
    // A URL needs brackets around an IPv6 address to set its colons apart from the port's; the
    // title goes without.
    const std::string host = e->addr.v6 ? "[" + e->addr.text() + "]" : e->addr.text();
    out.push_back(
        {e->name + " (" + e->addr.text() + ")", "http://" + host + ":" + std::to_string(e->port)});
  }
  return out;
}

}  // namespace engine::menu_bar
