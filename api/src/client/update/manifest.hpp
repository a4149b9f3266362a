#pragma once
// The update manifest the update server publishes for each build, and the compact text its
// manifest signature covers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/serde/api.hpp"
#include "src/serde/serde.hpp"

namespace api {

// The product-and-platform identifier of a build. The server publishes builds of several
// products; each identifier below is its text on the wire.
enum class Platform : unsigned char {
  Macos,                   // "macos"
  Windows,                 // "windows"
  TessarinePluginMacos,    // "tessarine-plugin-macos"
  TessarinePluginWindows,  // "tessarine-plugin-windows"
  QuellmarineMacos,        // "quellmarine-macos"
  QuellmarineWindows,      // "quellmarine-windows"
  CorvaluneMacos,          // "corvalune-macos"
  CorvaluneWindows,        // "corvalune-windows"
  CorvaluneLinux,          // "corvalune-linux": this build
};

std::string_view platform_id(Platform platform);
std::optional<Platform> platform_from_id(std::string_view id);

// Read and written as the identifier text; an unknown one is refused as an unknown variant.
bool serde_read(serde::Reader& r, Platform& v);
void serde_write(serde::Writer& w, const Platform& v);

// The manifest. Unknown keys are skipped. `manifest_signature` and `platform` are required:
// without them nothing binds the version claim to the release key, and an old signed image
// could be offered as new.
struct UpdateInfo {
  std::uint64_t version_epoch = 0;  // build time of the published build, seconds since 1970
  std::string version_display;      // its version text; part of the download path
  std::string filename;             // the image's name; part of the download path
  std::uint64_t size = 0;           // exact size of the image in bytes
  std::string sha256;               // 64 lower-case hexadecimal digits
  std::string signature;            // Base64 Ed25519 signature of the raw SHA-256 digest
  std::optional<std::string> notes;
  std::string manifest_signature;  // Base64 Ed25519 signature of `signed_manifest_text`
  Platform platform = Platform::CorvaluneLinux;
  bool operator==(const UpdateInfo&) const = default;
};
CV_RECORD(UpdateInfo, version_epoch, version_display, filename, size, sha256, signature, notes,
          manifest_signature, platform)
CV_DEFAULT_FIELDS(UpdateInfo, notes)

serde::Result<UpdateInfo> read_update_info(std::string_view json);

// Compact JSON of platform, version_epoch, version_display, filename, size and sha256, in
// that order: the bytes `manifest_signature` signs.
std::string signed_manifest_text(const UpdateInfo& info);

}  // namespace api

CV_SERDE_EXTERN(api::UpdateInfo)
