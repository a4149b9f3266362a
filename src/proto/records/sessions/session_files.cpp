/*
 * Checks names and paths for sessions and files, and turns free labels into file names. Text is
 * decoded to code points first, so trimming, limits and forbidden characters work on characters,
 * not bytes, and is encoded again at the end. file_name is the strict check beneath session_name
 * and session_path; file_safe replaces or drops what file_name would refuse by character.
 */
#include "src/proto/records/sessions/session_files.hpp"

#include "src/port/unicode.hpp"
#include "src/serde/utf8.hpp"

CV_SERDE_INSTANTIATE(proto::SessionInfo)
CV_SERDE_INSTANTIATE(proto::SessionEntry)
CV_SERDE_INSTANTIATE(proto::StripFileEntry)
CV_SERDE_INSTANTIATE(std::vector<proto::SessionEntry>)
CV_SERDE_INSTANTIATE(std::vector<proto::StripFileEntry>)

namespace proto {

namespace {

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = serde::utf8::decode(s, i, cp);
    // A malformed byte becomes one U+FFFD and is stepped over alone, so the loop always advances.
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string to_utf8(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) serde::utf8::encode(out, cps[i]);
  return out;
}

bool white(char32_t c) {
  return cv::unicode::white_space(c);
}

// Returns the half-open range without outer white space; for a text of nothing but white space
// both ends are equal.
std::pair<std::size_t, std::size_t> trimmed(const std::vector<char32_t>& cps) {
  std::size_t a = 0, b = cps.size();
  while (a < b && white(cps[a])) ++a;
  while (b > a && white(cps[b - 1])) --b;
  return {a, b};
}

bool forbidden(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool reserved(std::string_view name) {
  // Only the part before the first dot counts, so "con.tar.gz" is tested as "CON". Without a dot,
  // npos takes the whole name.
  auto dot = name.find('.');
  auto cps = code_points(name.substr(0, dot));
  auto [a, b] = trimmed(cps);
  std::string stem = to_utf8(cps, a, b);
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Exactly one digit may follow: "COM1" is reserved, "COM10" is not.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

Checked<std::string> file_name(std::string_view text, std::size_t max, std::string_view what) {
  const auto cps = code_points(text);
  const auto [a, b] = trimmed(cps);
  const std::size_t n = b - a;
  // The tests for n must come first: on an empty range cps[a] and cps[b - 1] would read outside
  // the text.
  bool bad = n == 0 || n > max || cps[a] == U'.' || cps[b - 1] == U'.';
  for (std::size_t i = a; !bad && i < b; ++i) bad = forbidden(cps[i]);
  if (bad) {
    std::string m(what);
    m.append(" is up to ").append(std::to_string(max));
    m.append(" characters, without / \\ : * ? \" < > | or a dot at either end");
    return tl::unexpected(std::move(m));
  }
  std::string name = to_utf8(cps, a, b);
  if (reserved(name)) return tl::unexpected(name + " is a reserved name on Windows");
  return name;
}

Checked<std::string> session_name(std::string_view text) {
  return file_name(text, 64, "a session name");
}

Checked<std::string> session_path(std::string_view path) {
  std::string out;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto name = session_name(part);
    // A leading, trailing or doubled slash yields an empty part, which is refused here, and so are
    // "." and ".." because of their dots.
    if (!name) return name;
    if (count++) out.push_back('/');
    out.append(*name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The final name counts too: eight parts pass and a ninth is refused. A bad part is reported
  // before the depth, since the loop checks names first.
  if (count > 8) return tl::unexpected(std::string("folders go up to 8 deep"));
  return out;
}

std::string file_safe(std::string_view label) {
  auto cps = code_points(label);
  auto [a, b] = trimmed(cps);
  std::vector<char32_t> kept(cps.begin() + static_cast<std::ptrdiff_t>(a),
                             cps.begin() + static_cast<std::ptrdiff_t>(b));
  for (auto& c : kept)
    if (forbidden(c)) c = U'_';
  // Dots at either end are dropped, not replaced, so "..a/b." gives "a_b" and "..." gives an empty
  // text.
  std::size_t from = 0, to = kept.size();
  while (from < to && kept[from] == U'.') ++from;
  while (to > from && kept[to - 1] == U'.') --to;
  return to_utf8(kept, from, to);
}

}  // namespace proto
