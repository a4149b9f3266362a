#include "src/proto/records/naming_text.hpp"

#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "src/serde/utf8.hpp"

namespace proto::text {

namespace {

// One character at s[i]: its code point and length; an ill-formed byte is U+FFFD of length 1.
std::size_t next(std::string_view s, std::size_t i, char32_t& cp) {
  const std::size_t len = serde::utf8::decode(s, i, cp);
  if (len != 0) return len;
  cp = 0xFFFD;
  return 1;
}

bool control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool letter_or_digit(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

void cut_bytes(std::string& s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return;
  std::size_t keep = 0;
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = next(s, i, cp);
    if (i + len > max_bytes) break;
    i += len;
    keep = i;
  }
  s.resize(keep);
}

void one_line(std::string& s, std::size_t max_bytes) {
  if (s.empty()) return;
  std::string out;
  out.reserve(s.size());
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = serde::utf8::decode(s, i, cp);
    if (len == 0) {
      serde::utf8::encode(out, 0xFFFD);
      ++i;
      continue;
    }
    if (!control(cp)) out.append(s, i, len);
    i += len;
  }
  cut_bytes(out, max_bytes);
  s = std::move(out);
}

bool has_control(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    i += next(s, i, cp);
    if (control(cp)) return true;
  }
  return false;
}

bool blank(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    i += next(s, i, cp);
    if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) return false;
  }
  return true;
}

std::vector<std::string> words(std::string_view name) {
  std::vector<std::string> out;
  std::size_t start = std::string_view::npos;
  char32_t cp = 0;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t len = next(name, i, cp);
    if (letter_or_digit(cp)) {
      if (start == std::string_view::npos) start = i;
    } else if (start != std::string_view::npos) {
      out.emplace_back(name.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.emplace_back(name.substr(start));
  return out;
}

std::string lower(std::string_view s) {
  struct Close {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  // The root locale: the mapping must not depend on where the console runs.
  static const std::unique_ptr<UCaseMap, Close> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, Close>(ucasemap_open("", 0, &err));
  }();
  std::string out(s.size() + 16, '\0');
  for (int attempt = 0; attempt < 2 && map; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                           s.data(), static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Without ICU's mapping, ASCII at least still folds.
  out.assign(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
      out.append(*arg++);
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

}  // namespace proto::text
