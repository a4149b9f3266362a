/*
 * Decides whether an image may be installed. `verify` starts with `verify_manifest`, so the size
 * and digest it compares against are already covered by the manifest signature, and it ends with
 * the local name from `local_file_name`. The first failed check decides the error text.
 */
#include "api/src/client/update/verify.hpp"

namespace api::client::update {

Result<void> verify_manifest(std::uint64_t running_epoch, Platform running, const UpdateInfo& info,
                             const VerifyingKey& key) {
  // An equal epoch is refused too, so the running build is not installed again: with 1000 running,
  // 1001 is the lowest accepted.
  if (info.version_epoch <= running_epoch)
    return tl::make_unexpected(std::string("update is not newer than this version"));
  if (info.platform != running)
    return tl::make_unexpected(std::string("update is for a different product or platform"));
  if (!verify_signature(signed_manifest_text(info), info.manifest_signature, key))
    return tl::make_unexpected(std::string("update manifest signature verification failed"));
  return {};
}

Result<std::string> verify(std::uint64_t running_epoch, Platform running, const UpdateInfo& info,
                           std::string_view bytes, const VerifyingKey& key) {
  if (auto ok = verify_manifest(running_epoch, running, info, key); !ok)
    return tl::make_unexpected(ok.error());
  if (bytes.size() != info.size) return tl::make_unexpected(std::string("update size mismatch"));
  const Digest digest = sha256_bytes(bytes);
  if (hex(digest) != info.sha256)
    return tl::make_unexpected(std::string("update checksum mismatch"));
  if (!verify_digest(digest, info.signature, key))
    return tl::make_unexpected(std::string("update signature verification failed"));
  auto name = local_file_name(info.filename);
  if (!name) return tl::make_unexpected(std::string("update has no usable file name"));
  return *name;
}

std::optional<std::string> local_file_name(std::string_view filename) {
  // Components as a path reads them: empty ones (repeated or trailing separators) and "."
  // fall away.
  std::string_view last;
  // "a//b/." yields "a", an empty part, "b" and "."; the empty part and the dot are passed over,
  // so `last` ends as "b".
  while (!filename.empty()) {
    const auto slash = filename.find('/');
    const auto part = filename.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    filename.remove_prefix(slash + 1);
  }
  // The caller joins the result to the download folder, so a name that leads out of it is refused:
  // "a/.." ends on ".." and gives nothing.
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

}  // namespace api::client::update
