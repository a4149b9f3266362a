// The browser application's static files: which file a path names, how it is typed and
// cached, and reading it only from inside the static folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace web {

// The marker the page build puts into the names of content-hashed files.
inline constexpr std::string_view kHashMarker = "-cvh";

// The relative path a request target names: query dropped, leading "/" removed, "" → index.html,
// the rest as written ("a//b", "a/./b", "app.js/"). None when a component is not a plain name (a
// leading "." or ".."; a "." after the first component counts as none).
std::optional<std::string> relative_path(std::string_view target);

std::string_view content_type(std::string_view relative);
std::string_view cache_control(std::string_view relative);

// The static folder. Files are opened beneath a descriptor of it, so no link or ".." leads
// out of it.
class Folder {
 public:
  // Reads from an open file as read(2) does; tests hand in one that fails part-way.
  using ReadFn = std::function<ssize_t(int fd, void* buf, std::size_t n)>;

  // An empty name counts as unset: the caller chooses a folder instead. Relative names are made
  // absolute once, against the working directory at the call.
  explicit Folder(std::string path, ReadFn read = {});
  const std::string& path() const { return path_; }
  // The whole file, or the errno of the failure: a read that fails after some bytes is a
  // failure too, never the part read.
  tl::expected<std::string, int> read(const std::string& relative) const;

 private:
  std::string path_;
  ReadFn read_;
};

// What a static-file request answers.
struct FileAnswer {
  int status = 200;
  std::string content_type;
  std::string cache_control;
  std::string body;
};
FileAnswer answer_file(const Folder& folder, std::string_view target);

// The static folder: CV_WEB_DIR when set and not empty, else a "Resources/web" or "web" folder
// holding index.html beside the executable or up to six folders above it, else the installed
// <prefix>/share/corvalune/web when it holds index.html, else "web".
std::string choose_folder(std::optional<std::string> env, std::optional<std::string> exe);

}  // namespace web
