/*
 * Walks UTF-8 text character by character to cut, clean, split and lower-case names, and fills
 * message patterns. The scanning loops advance by the decoded length, and an ill-formed byte
 * counts as one step, so they always reach the end. Most go through next(), which reads such a
 * byte as U+FFFD; one_line() and lower() call the decoder directly because they must tell a bad
 * byte from a real U+FFFD.
 */
#include "src/proto/records/naming_text.hpp"

#include "src/port/unicode.hpp"
#include "src/serde/utf8.hpp"

namespace proto::text {

namespace {

// One character at s[i]: its code point and length; an ill-formed byte is U+FFFD of length 1.
std::size_t next(std::string_view s, std::size_t i, char32_t& cp) {
  const std::size_t len = serde::utf8::decode(s, i, cp);
  // The decoder reports an ill-formed sequence as length 0; returning that unchanged would leave
  // the callers' loops standing still.
  if (len != 0) return len;
  cp = 0xFFFD;
  return 1;
}

bool control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool letter_or_digit(char32_t cp) {
  using cv::unicode::Category;
  const auto c = cv::unicode::category(cp);
  return cv::unicode::alphabetic(cp) || c == Category::DecimalDigitNumber ||
         c == Category::LetterNumber || c == Category::OtherNumber;
}

}  // namespace

void cut_bytes(std::string& s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return;
  std::size_t keep = 0;
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = next(s, i, cp);
    // With max_bytes 2, "aü" keeps "a": the "ü" would end at byte 3, so the cut falls before it.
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
  // The cut comes last because the length has changed by then: removed controls free bytes, while
  // each ill-formed byte has grown to the three bytes of U+FFFD.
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
    if (!cv::unicode::white_space(cp)) return false;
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
  // A word that runs to the end of the name meets no separator, so it is added here.
  if (start != std::string_view::npos) out.emplace_back(name.substr(start));
  return out;
}

std::string lower(std::string_view s) {
  // Ill-formed bytes are kept, so that names differing only in them stay apart as keys: each
  // well-formed run is lowered on its own (an ill-formed byte ends final sigma's context anyway).
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0;
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t len = serde::utf8::decode(s, i, cp); len != 0) {
      i += len;
      continue;
    }
    // For "A\x80Z" this lowers "A", then copies the bad byte and starts the next run at "Z", which
    // is lowered after the loop.
    out += cv::unicode::to_lower(s.substr(run, i - run));
    out += s[i];
    run = ++i;
  }
  out += cv::unicode::to_lower(s.substr(run));
  return out;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Inserted text is not scanned again, so a "{}" inside an argument stays as it is. Once the
    // arguments run out, further "{}" are copied literally.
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
