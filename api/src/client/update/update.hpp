#pragma once
// The update client: asks the update server whether a newer build exists, downloads its
// signed image, proves it is the published build for this product and platform, installs it
// in place of the running install folder and hands back the relaunch.
//
// Every call blocks (network and disk): the desktop UI runs them on a worker, never on its
// own thread, and one installation at a time.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/src/client/product.hpp"
#include "api/src/client/update/install.hpp"
#include "api/src/client/update/manifest.hpp"
#include "api/src/client/update/verify.hpp"

namespace api::client::update {

// The manifest body is read up to this size; a longer answer is refused.
inline constexpr std::size_t kManifestCap = 64 * 1024;

// The release public key this build trusts (44 Base64 characters); empty when the build was
// configured without one, and then no update installs.
std::string_view release_key_b64();

// GET <server>/api/update/latest?platform=<platform> (15 s in all); the body read as a
// manifest whatever the status.
Result<UpdateInfo> check(const Product& product);

// A new folder for one download: in the user's private temporary folder, named by the
// configuration folder name, "-dl-" and 16 hexadecimal digits, mode 0700. Folders of that
// name left by earlier downloads are removed first.
Result<std::filesystem::path> private_temp_dir(std::string_view config_name);

// Runs a program to its end: "<program>: <reason>" when it cannot start, "<program> failed: "
// and its standard error when it does not succeed.
Result<void> run(const std::string& program, const std::vector<std::string>& args);

struct Options {
  // The release key as text; the built-in one when not given.
  std::optional<std::string> key_b64;
  InstallOptions install;
};

using Continuation = std::function<Result<void>(Restart)>;

// Downloads the image `info` names from <server>/api/download/<platform>/<version>/<file>,
// verifies and installs it, then hands the Restart to `then`. The manifest is checked (newer,
// this platform, signed) before anything is requested; the download stops as soon as more
// than `size` bytes arrive, or when the announced length differs.
Result<void> download_and_install_with(const Product& product, const UpdateInfo& info,
                                       const Continuation& then, const Options& options = {});

}  // namespace api::client::update
