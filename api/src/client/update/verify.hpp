#pragma once
// The checks that prove a downloaded image is the published build for this product and
// platform, and newer than the running one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/src/client/update/crypto.hpp"
#include "api/src/client/update/manifest.hpp"
#include "src/serde/result.hpp"

namespace api::client::update {

using serde::Result;

// The manifest's own checks, in order: newer than `running_epoch`, for `running` platform,
// and its manifest signature good under `key`. Run before anything is downloaded, and again
// by `verify`.
Result<void> verify_manifest(std::uint64_t running_epoch, Platform running, const UpdateInfo& info,
                             const VerifyingKey& key);

// The manifest's checks, then the image's: exact size, SHA-256 equal to `sha256` (same
// characters), the release signature over the digest. The result is the local file name.
Result<std::string> verify(std::uint64_t running_epoch, Platform running, const UpdateInfo& info,
                           std::string_view bytes, const VerifyingKey& key);

// The last path component of a manifest's `filename` ("a/b/c.tar" gives "c.tar"); nothing
// when there is none (empty, only separators or dots, or ending in "..").
std::optional<std::string> local_file_name(std::string_view filename);

}  // namespace api::client::update
