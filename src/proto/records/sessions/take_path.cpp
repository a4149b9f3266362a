/*
 * Checks a path component by component and rebuilds it from the checked names.
 */
#include "src/proto/records/sessions/take_path.hpp"

#include "src/proto/records/sessions/session_files.hpp"

namespace proto {

serde::Result<std::string> take_path(std::string_view path) {
  std::string out;
  std::size_t parts = 0;
  for (std::size_t start = 0;; ++parts) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto name = file_name(part, kTakeNameChars, "a take's name");
    if (!name) return tl::unexpected(std::move(name.error()));
    if (parts > 0) out.push_back('/');
    out.append(*name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The break skips the last ++parts, so "a/b" ends with parts at 1 and counts as 2. Checking
  // depth last lets a bad name be reported first.
  if (parts + 1 > kTakeDepth) return tl::unexpected(std::string("folders go up to 8 deep"));
  return out;
}

}  // namespace proto
