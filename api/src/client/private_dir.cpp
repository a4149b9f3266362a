/*
 * Makes folders with mkdir at mode 0700 and lets its result decide, so there is no gap between a
 * test for existence and the creation.
 */
#include "api/src/client/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace api::client {

namespace fs = std::filesystem;

bool own_private_dir(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder fails the test below.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Only group and other bits matter: 0755 & 077 is 055, so the mode is tightened.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::optional<fs::path> private_temp_dir(std::string_view name) {
  fs::path dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
    dir = fs::path(run) / std::string(name);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp && *tmp == '/' ? fs::path(tmp) : fs::path("/tmp");
    dir = base / (std::string(name) + "-" + std::to_string(::geteuid()));
  }
  // An existing entry may be anything, so it still has to pass own_private_dir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!own_private_dir(dir)) return std::nullopt;
  return dir;
}

std::optional<fs::path> unique_private_dir(const fs::path& parent, std::string_view prefix) {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  for (int attempt = 0; attempt < 16; ++attempt) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(gen()));
    fs::path dir = parent / (std::string(prefix) + hex);
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    // Only a name already taken is worth another random try.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace api::client
