#pragma once
// The product record: what the per-user services need to know of the program they serve,
// and the one place that decides where its files live.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace api::client {

struct Product {
  std::string_view display_name;
  std::string_view config_name;  // the last word of the reverse-DNS folder name
  std::string_view server_var;   // environment variable that overrides the update server
  std::string_view version;      // year.month.day-hourminute of the build
  std::uint64_t version_epoch = 0;
  std::string_view platform;

  // "io.corvalune." followed by the configuration folder name, spaces made hyphens.
  std::string identifier() const;

  // $XDG_DATA_HOME (else ~/.local/share) joined with the identifier; created with mode 0700
  // when missing. Nothing when there is no home folder or the folder cannot be made.
  std::optional<std::filesystem::path> config_dir() const;
};

// The console's own record.
const Product& corvalune();

// HOME when set and not empty, else the password database's home; nothing without either.
std::optional<std::filesystem::path> home_dir();

// Creates `dir` and its missing parents with mode 0700 (before the file-creation mask); an
// existing folder is fine. False when a component cannot be made or is not a folder.
bool make_dirs(const std::filesystem::path& dir);

}  // namespace api::client
