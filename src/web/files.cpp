#include "src/web/files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

namespace web {

std::optional<std::string> relative_path(std::string_view target) {
  if (const auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.empty()) return std::string("index.html");
  // Components as paths split them: repeated "/" collapse, a "." after the first is dropped.
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= target.size()) {
    const auto slash = target.find('/', at);
    const auto part = target.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  for (const auto p : parts)
    if (p.front() == '.') return std::nullopt;
  // The text itself, not the components joined again: a trailing "/" or "/." names no file.
  return std::string(target);
}

std::string_view content_type(std::string_view relative) {
  const auto dot = relative.rfind('.');
  const auto ext = dot == std::string_view::npos ? std::string_view{} : relative.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "application/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ttf") return "font/ttf";
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "wasm") return "application/wasm";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::string_view cache_control(std::string_view relative) {
  if (relative.starts_with("assets/") && relative.find(kHashMarker) != std::string_view::npos)
    return "public, max-age=31536000, immutable";
  return "no-cache";
}

Folder::Folder(std::string path, ReadFn read) : read_(std::move(read)) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path.empty() ? std::filesystem::path("web") : std::filesystem::path(path), ec);
  path_ = ec ? path : abs.string();
}

tl::expected<std::string, int> Folder::read(const std::string& relative) const {
  // The folder is found anew by its absolute name at each read: a folder made or swapped in
  // after the start (a rebuild of the page) is served as it is now.
  const int dir = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return tl::unexpected(errno);
  open_how how{};
  // A named pipe would wait for a writer at its open: nothing waits, and only a regular file
  // is read.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) return tl::unexpected(open_error);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return tl::unexpected(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return tl::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::string body;
  body.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < body.size()) {
    const auto n = read_ ? read_(fd, body.data() + got, body.size() - got)
                         : ::read(fd, body.data() + got, body.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return tl::unexpected(err);
    }
    if (n == 0) break;  // the file got shorter since its size was taken
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  body.resize(got);
  return body;
}

FileAnswer answer_file(const Folder& folder, std::string_view target) {
  const auto rel = relative_path(target);
  if (!rel) return {404, "", "", ""};
  if (auto body = folder.read(*rel))
    return {200, std::string(content_type(*rel)), std::string(cache_control(*rel)), std::move(*body)};
  const auto slash = rel->rfind('/');
  const auto last = slash == std::string::npos ? std::string_view(*rel) : std::string_view(*rel).substr(slash + 1);
  if (last.find('.') != std::string_view::npos) return {404, "", "", ""};
  if (auto page = folder.read("index.html")) return {200, "text/html; charset=utf-8", "no-cache", std::move(*page)};
  return {404, "text/plain; charset=utf-8", "", "This build has no web remote"};
}

std::string choose_folder(std::optional<std::string> env, std::optional<std::string> exe) {
  if (env && !env->empty()) return *env;
  if (exe) {
    std::filesystem::path p(*exe);
    for (int i = 0; i < 7 && !p.empty(); ++i) {
      for (const auto* sub : {"Resources/web", "web"}) {
        std::error_code ec;
        const auto candidate = p / sub;
        if (std::filesystem::is_regular_file(candidate / "index.html", ec)) return candidate.string();
      }
      if (p == p.parent_path()) break;
      p = p.parent_path();
    }
  }
#ifdef CV_WEB_INSTALL_DIR
  // An installed console keeps its page under the installation prefix.
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::path(CV_WEB_INSTALL_DIR) / "index.html", ec))
    return CV_WEB_INSTALL_DIR;
#endif
  return "web";
}

}  // namespace web
