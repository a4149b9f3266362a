/*
 * Builds the product's folder path from the environment, or from the password database when HOME
 * gives nothing, and creates it step by step. config_dir ties the parts together: base folder,
 * then identifier, then make_dirs.
 */
#include "api/src/client/product.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#ifndef CV_BUILD_EPOCH
#define CV_BUILD_EPOCH 0ULL
#endif
#ifndef CV_BUILD_VERSION
#define CV_BUILD_VERSION "0.0.0-0000"
#endif

namespace api::client {

namespace fs = std::filesystem;

const Product& corvalune() {
  static const Product product{
      .display_name = "Corvalune",
      .config_name = "corvalune",
      .server_var = "CORVALUNE_SERVER_URL",
      .version = CV_BUILD_VERSION,
      .version_epoch = CV_BUILD_EPOCH,
      .platform = "corvalune-linux",
  };
  return product;
}

std::string Product::identifier() const {
  std::string id = "io.corvalune.";
  for (char c : config_name) id.push_back(c == ' ' ? '-' : c);
  return id;
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // May be -1 when the system states no limit; 16384 is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small for the entry, so it doubles and the lookup repeats.
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE)
    buf.resize(buf.size() * 2);
  if (found && found->pw_dir && *found->pw_dir) return fs::path(found->pw_dir);
  return std::nullopt;
}

bool make_dirs(const fs::path& dir) {
  fs::path at;
  // For /a/b the steps are /, /a and /a/b; those that exist answer EEXIST and are passed over.
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also given for a plain file, so the last component must still prove to be a folder;
  // stat accepts a link to one.
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<fs::path> Product::config_dir() const {
  fs::path base;
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    auto home = home_dir();
    if (!home) return std::nullopt;
    base = *home / ".local" / "share";
  }
  fs::path dir = base / identifier();
  if (!make_dirs(dir)) return std::nullopt;
  return dir;
}

}  // namespace api::client
