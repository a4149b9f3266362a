/*
 * Reads manifest JSON into an `UpdateInfo` and rebuilds from it the text that `manifest_signature`
 * covers. Platforms travel as identifier text in both, and one table serves both directions of
 * that conversion, so a platform is signed in the spelling it was read in.
 */
#include "api/src/client/update/manifest.hpp"

#include <array>

namespace api {

namespace {

// Indexed by the enumerator's value, so the order must match `Platform`: value 8,
// `CorvaluneLinux`, picks the ninth entry. `platform_id` does no range check.
constexpr std::array<std::string_view, 9> kIds = {
    "macos",
    "windows",
    "tessarine-plugin-macos",
    "tessarine-plugin-windows",
    "quellmarine-macos",
    "quellmarine-windows",
    "corvalune-macos",
    "corvalune-windows",
    "corvalune-linux",
};

// Its fields in CV_RECORD order are the signed bytes; moving, adding or renaming one makes
// signatures already issued fail.
struct SignedManifest {
  Platform platform = Platform::CorvaluneLinux;
  std::uint64_t version_epoch = 0;
  std::string version_display;
  std::string filename;
  std::uint64_t size = 0;
  std::string sha256;
};
CV_RECORD(SignedManifest, platform, version_epoch, version_display, filename, size, sha256)

}  // namespace

std::string_view platform_id(Platform platform) {
  return kIds[static_cast<std::size_t>(platform)];
}

std::optional<Platform> platform_from_id(std::string_view id) {
  for (std::size_t i = 0; i < kIds.size(); ++i)
    if (kIds[i] == id) return static_cast<Platform>(i);
  return std::nullopt;
}

bool serde_read(serde::Reader& r, Platform& v) {
  std::string_view name;
  bool payload = false;
  if (!r.enum_begin(name, payload)) return false;
  const auto found = platform_from_id(name);
  if (!found) return r.fail(serde::detail::unknown_variant_text(name, kIds.data(), kIds.size()));
  v = *found;
  // An identifier carries no data, so a payload that comes with it must be a unit.
  if (payload && !r.unit_payload()) return false;
  return r.enum_end();
}

void serde_write(serde::Writer& w, const Platform& v) {
  w.unit_variant(platform_id(v));
}

serde::Result<UpdateInfo> read_update_info(std::string_view json) {
  return serde::from_json<UpdateInfo>(json);
}

std::string signed_manifest_text(const UpdateInfo& info) {
  return serde::to_json(SignedManifest{
      .platform = info.platform,
      .version_epoch = info.version_epoch,
      .version_display = info.version_display,
      .filename = info.filename,
      .size = info.size,
      .sha256 = info.sha256,
  });
}

}  // namespace api

CV_SERDE_INSTANTIATE(api::UpdateInfo)
