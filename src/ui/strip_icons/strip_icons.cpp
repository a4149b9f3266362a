/*
 * Ranks catalogue icons against a strip's name by comparing words. Both sides are cut into
 * lower-case words; the strip's side also gains joined and numbered forms, the icon's side the
 * entries of an extra table. Each strip word adds its best match to an icon's total, and
 * suggestions are the highest totals above zero.
 */
#include "src/ui/strip_icons/strip_icons.hpp"

#include <algorithm>

#include "src/port/unicode.hpp"
#include "src/serde/utf8.hpp"

namespace ui::strip_icons {

namespace {

// Pieces between characters that are not Unicode letters or numbers.
std::vector<std::string> pieces(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = serde::utf8::decode(s, i, c);
    if (n != 0 && cv::unicode::alphanumeric(c)) {
      cur.append(s.substr(i, n));
    } else if (!cur.empty()) {  // an ill-formed byte separates too
      out.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is emptied before reuse.
      cur.clear();
    }
    // A failed decode gives length 0; stepping one byte keeps the loop moving.
    i += n == 0 ? 1 : n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Counts code points by skipping UTF-8 continuation bytes, so a two-byte letter counts as one.
std::size_t chars(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool stop_word(const std::string& w) {
  return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), w) != STOP_WORDS.end();
}

// name_words with the shortest length kept (1 for the short words, 2 for match words).
std::vector<std::string> words_of(std::string_view text, std::size_t shortest) {
  // Trailing digits go before the length test: "Gtr2" gives "gtr", while "808" vanishes.
  std::vector<std::string> out;
  for (auto p : pieces(text)) {
    while (!p.empty() && ascii_digit(p.back())) p.pop_back();
    auto w = cv::unicode::to_lower(p);
    if (!w.empty() && chars(w) >= shortest && !stop_word(w)) out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> strip_words(std::string_view name) {
  auto out = words_of(name, 2);
  const auto short_words = words_of(name, 1);
  // "E Gtr" also yields "egtr", unless either is a stop word; a single word would only repeat
  // itself.
  if (short_words.size() >= 2) {
    std::string joined;
    for (const auto& w : short_words) joined += w;
    out.push_back(std::move(joined));
  }
  // Keeps "tom2" beside "tom", but skips pure numbers. Pieces are never empty, so back() is valid.
  for (const auto& p : pieces(name))
    if (ascii_digit(p.back()) &&
        std::any_of(p.begin(), p.end(), [](char c) { return !ascii_digit(c); }))
      out.push_back(cv::unicode::to_lower(p));
  return out;
}

std::vector<std::string> icon_words(const Icon& icon) {
  auto out = name_words(icon.name);
  for (const auto& row : EXTRA_WORDS)
    if (row.id == icon.id) {
      std::string_view w = row.words;
      while (!w.empty()) {
        const auto sp = w.find(' ');
        // A space at the front means an empty word, which is dropped.
        if (sp != 0) out.emplace_back(w.substr(0, sp));
        if (sp == std::string_view::npos) break;
        w.remove_prefix(sp + 1);
      }
    }
  return out;
}

// Built once: the catalogue is constant.
const std::vector<std::string>& words_of_icon(const Icon& icon) {
  // Indexed by icon id, so every id in the catalogue must be below ICON_COUNT.
  static const auto all = [] {
    std::vector<std::vector<std::string>> w(ICON_COUNT);
    for (const auto& cat : CATEGORIES)
      for (const auto& i : cat.icons) w[i.id] = icon_words(i);
    return w;
  }();
  return all[icon.id];
}

bool starts(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Not symmetric: a is the strip's word, b the icon's. Against "bass" and "drum", "bassdrum" scores
// 50 and 40.
int match(std::string_view a, std::string_view b) {
  if (a == b) return 100;
  if (starts(b, a)) return 60;
  if (b.size() < 3) return 0;
  if (a.size() >= b.size() && starts(a, b)) return 50;
  // Without the size test the unsigned subtraction would wrap and substr would throw.
  if (a.size() >= b.size() && a.substr(a.size() - b.size()) == b) return 40;
  // Three-letter abbreviations match when their letters occur in order: "gtr" finds g, t, r in
  // "guitar" and scores 20.
  if (a.size() == 3 && a[0] == b[0]) {
    std::size_t at = 0;
    for (char c : a) {
      at = b.find(c, at);
      if (at == std::string_view::npos) return 0;
      ++at;
    }
    return 20;
  }
  return 0;
}

// Taking the best match per strip word keeps an icon from gaining by merely having more words.
int score_words(const std::vector<std::string>& strip, const std::vector<std::string>& icon) {
  int total = 0;
  for (const auto& a : strip) {
    int best = 0;
    for (const auto& b : icon) best = std::max(best, match(a, b));
    total += best;
  }
  return total;
}

}  // namespace

std::optional<std::pair<std::size_t, const Icon*>> find(std::uint8_t id) {
  for (std::size_t c = 0; c < CATEGORIES.size(); ++c)
    for (const auto& icon : CATEGORIES[c].icons)
      if (icon.id == id) return std::pair{c, &icon};
  return std::nullopt;
}

std::vector<std::string> name_words(std::string_view text) {
  return words_of(text, 2);
}

int score(const Icon& icon, std::string_view name) {
  return score_words(strip_words(name), words_of_icon(icon));
}

std::vector<const Icon*> suggest(std::string_view name) {
  const auto words = strip_words(name);
  // A name of digits alone, such as "12", leaves no words and so gets no suggestions.
  if (words.empty()) return {};
  std::vector<std::pair<int, const Icon*>> found;
  for (const auto& cat : CATEGORIES)
    for (const auto& icon : cat.icons)
      if (const int s = score_words(words, words_of_icon(icon)); s > 0)
        found.emplace_back(s, &icon);
  // Stable, so icons with equal scores stay in catalogue order, which also decides who makes the
  // cut at 12.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<const Icon*> out;
  for (std::size_t i = 0; i < found.size() && i < 12; ++i) out.push_back(found[i].second);
  return out;
}

}  // namespace ui::strip_icons
