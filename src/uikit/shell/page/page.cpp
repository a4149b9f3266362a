/*
 * Builds the page's HTML and turns request paths into files and content types. A path passes
 * through file_for, which picks a location by fixed name or allowed folder, then read_file loads
 * it, and content_type labels it from the same request path. The functions share no mutable state.
 */
#include "src/uikit/shell/page/page.hpp"

#include <fstream>
#include <sstream>

namespace ui::shell::page {

// html places this inside a double-quoted attribute, so it must contain no double quotes.
const char* const CSP =
    "default-src 'none'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'";

// Head and title are inserted exactly as given. Deferred scripts run in document order, so the
// transport script runs before the runtime; an empty name leaves its tag out.
std::string html(const std::string& head, const std::string& title,
                 const std::string& transport_script) {
  std::string h = "<!doctype html><html><head><meta charset=\"utf-8\">";
  h += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  h += CSP;
  h += "\"><title>" + title + "</title>" + head;
  if (!transport_script.empty()) h += "<script defer src=\"" + transport_script + "\"></script>";
  h += "<script defer src=\"cv/runtime.js\"></script></head>";
  h += "<body><div id=\"cv-root\"></div></body></html>";
  return h;
}

std::string content_type(std::string_view path) {
  auto ends = [&](std::string_view e) {
    // The length test comes first because the subtraction would wrap for a path shorter than the
    // ending.
    return path.size() >= e.size() && path.substr(path.size() - e.size()) == e;
  };
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

bool plain_path(std::string_view p) {
  if (p.empty() || p.find('\\') != std::string_view::npos || p.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  // Using <= lets a trailing slash produce a last, empty segment: for "a/" the second pass starts
  // at 2, equal to the size, and is rejected.
  while (start <= p.size()) {
    auto end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    auto seg = p.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('%') != std::string_view::npos)
      return false;
    start = end + 1;
  }
  return true;
}

// Fixed names are compared whole and need no path check. "assets/app.css" becomes
// resources/src/ui/assets/app.css. The file may not exist; read_file finds that out.
std::optional<std::filesystem::path> file_for(std::string_view rest,
                                              const std::filesystem::path& page_dir,
                                              const std::filesystem::path& resources) {
  if (rest == "cv/runtime.js") return page_dir / "cv-runtime.js";
  if (rest == "cv/http-transport.js") return page_dir / "http-transport.js";
  if (rest == "cv/gtk-transport.js") return page_dir / "gtk-transport.js";
  if (plain_path(rest) && rest.rfind("shared-ui/assets/", 0) == 0)
    return resources / std::string(rest);
  // The application's own stylesheets.
  if (plain_path(rest) && rest.rfind("assets/", 0) == 0)
    return resources / "src/ui" / std::string(rest);
  return std::nullopt;
}

// None means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace ui::shell::page
