/*
 * Cuts, joins and compares paths as text around the "/" character. parent_of and name_of return
 * views into the caller's characters, which must outlive them, while joined, crumbs and
 * normal_path return strings of their own. same_path compares through normal_path.
 */
#include "src/ui/file_browser/paths.hpp"

#include "src/proto/records/sessions/session_files.hpp"

namespace ui::file_browser {

std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joined(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

std::vector<std::pair<std::string, std::string>> crumbs(std::string_view folder) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string path;
  std::size_t start = 0;
  // The extra pass at start == size covers an empty folder and a trailing "/", whose empty part is
  // skipped. "a//b" gives ("a", "a") and ("b", "a/b").
  while (start <= folder.size()) {
    auto slash = folder.find('/', start);
    // The last part ends at the size, so start passes it and the loop stops.
    if (slash == std::string_view::npos) slash = folder.size();
    const auto part = folder.substr(start, slash - start);
    if (!part.empty()) {
      path = path.empty() ? std::string(part) : path + "/" + std::string(part);
      out.emplace_back(std::string(part), path);
    }
    start = slash + 1;
  }
  return out;
}

std::string normal_path(std::string_view path) {
  auto checked = proto::session_path(path);
  return checked ? std::move(*checked) : std::string(path);
}

bool same_path(std::string_view a, std::string_view b) {
  return normal_path(a) == normal_path(b);
}

}  // namespace ui::file_browser
