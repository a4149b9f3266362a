#pragma once
// Installing a verified update image: the image is a tar archive of an install folder's
// contents (the folder holding the `corvalune` executable and the `.corvalune-install`
// marker). It is unpacked beside the running install folder and swapped in by two renames,
// with the old folder kept aside until the new one is in place.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "src/serde/result.hpp"

namespace api::client::update {

using serde::Result;

inline constexpr std::string_view kInstallMarker = ".corvalune-install";
inline constexpr std::string_view kProgram = "corvalune";

// A finished installation: the install folder now holds the new build.
struct Restart {
  std::filesystem::path dir;

  std::filesystem::path program() const { return dir / kProgram; }
  // Starts the new program in a session of its own, a second from now so that this process
  // has ended by then; returns its process id.
  Result<pid_t> launch() const;
  // `launch`, then ends this process at once with status 0. Returns only the reason it could
  // not start the new program.
  std::string run() const;
};

struct InstallOptions {
  // The running program; empty means the one this process runs (/proc/self/exe).
  std::filesystem::path executable;
  // Renames a folder (::rename when empty); replaced in tests to make a swap fail.
  std::function<int(const char* from, const char* to)> rename;
};

// The install folder that holds `executable`: its folder, which must carry the marker file
// and have a parent.
Result<std::filesystem::path> install_dir_of(const std::filesystem::path& executable);

// Unpacks the tar archive at `archive` (optionally compressed) into the existing folder
// `into`. Entries are files, folders and links with relative names that stay inside `into`;
// anything else refuses the whole archive.
Result<void> extract_tar(const std::filesystem::path& archive, const std::filesystem::path& into);

// Writes `bytes` to `image` (a file in a private folder), unpacks it into "<dir>.new" (0700
// while filling), swaps it in for the running install folder with "<dir>.old" as backup, and
// removes the image and, when empty, its folder. A failed second rename moves the backup back.
Result<Restart> install(const std::filesystem::path& image, std::string_view bytes,
                        const InstallOptions& options = {});

}  // namespace api::client::update
