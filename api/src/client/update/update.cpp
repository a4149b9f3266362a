/*
 * Carries an update from the manifest request to the relaunch. `check` only fetches and reads the
 * manifest; `download_and_install_with` takes such a manifest, decodes the key, checks the
 * manifest, downloads, verifies the bytes, makes a fresh folder and installs, in that order. The
 * first failing step returns its error text, so the continuation runs only after a successful
 * install.
 */
#include "api/src/client/update/update.hpp"

#include <cstdint>

#include "api/src/client/private_dir.hpp"
#include "api/src/client/update/http.hpp"
#include "platform/process/process.hpp"

#ifndef CV_RELEASE_PUBLIC_KEY
#define CV_RELEASE_PUBLIC_KEY ""
#endif

namespace api::client::update {

namespace fs = std::filesystem;

std::string_view release_key_b64() {
  return CV_RELEASE_PUBLIC_KEY;
}

Result<UpdateInfo> check(const Product& product) {
  const std::string url =
      server_url(product) + "/api/update/latest?platform=" + std::string(product.platform);
  auto body = http_get(http(), url, {.cap = kManifestCap, .too_big = "update manifest too large"});
  if (!body) return tl::make_unexpected(body.error());
  return read_update_info(*body);
}

Result<fs::path> private_temp_dir(std::string_view config_name) {
  auto parent = client::private_temp_dir(config_name);
  if (!parent) return tl::make_unexpected(std::string("no private temporary folder"));
  const std::string prefix = std::string(config_name) + "-dl-";
  std::error_code ec;
  // Clears what earlier downloads left: for the configuration name "corvalune", whatever starts
  // with "corvalune-dl-". Listing and removal errors are passed over, so a leftover does not by
  // itself stop an update. A folder still in use would be removed too, hence one installation at a
  // time.
  for (fs::directory_iterator it(*parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  auto dir = unique_private_dir(*parent, prefix);
  // The reason is taken from errno, so no other call may come between.
  if (!dir) return tl::make_unexpected(std::error_code(errno, std::generic_category()).message());
  return *dir;
}

Result<void> run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto done = platform::process::run_capture(std::move(argv));
  if (!done) return tl::make_unexpected(done.error());
  if (!done->exit.success()) return tl::make_unexpected(program + " failed: " + done->err);
  return {};
}

Result<void> download_and_install_with(const Product& product, const UpdateInfo& info,
                                       const Continuation& then, const Options& options) {
  // The key and the manifest's own checks come first: nothing is fetched for an update that
  // would be refused anyway.
  const auto key = verifying_key_from_b64(options.key_b64 ? *options.key_b64 : release_key_b64());
  if (!key) return tl::make_unexpected(std::string("no release public key baked into this build"));
  const auto running = platform_from_id(product.platform);
  if (!running)
    return tl::make_unexpected(std::string("update is for a different product or platform"));
  if (auto ok = verify_manifest(product.version_epoch, *running, info, *key); !ok)
    return tl::make_unexpected(ok.error());

  // The whole `filename` goes into the address, folders included; only its last component names
  // the local file.
  const std::string url = server_url(product) + "/api/download/" + std::string(product.platform) +
                          "/" + info.version_display + "/" + info.filename;
  const Http client{.connect = std::chrono::seconds(30),
                    .low_speed = std::chrono::seconds(30),
                    .error_status = true};
  // The signed size is both the cap and the announced length expected, so a wrong size ends with
  // the same text as in `verify`.
  auto bytes = http_get(client, url,
                        {.cap = info.size,
                         .too_big = "update size mismatch",
                         .length = info.size,
                         .wrong_length = "update size mismatch"});
  if (!bytes) return tl::make_unexpected(bytes.error());

  // Repeats the manifest checks and adds those on the bytes; the folder is made only once they
  // pass.
  auto name = verify(product.version_epoch, *running, info, *bytes, *key);
  if (!name) return tl::make_unexpected(name.error());
  auto dir = private_temp_dir(product.config_name);
  if (!dir) return tl::make_unexpected(dir.error());
  auto restart = install(*dir / *name, *bytes, options.install);
  if (!restart) return tl::make_unexpected(restart.error());
  return then(std::move(*restart));
}

}  // namespace api::client::update
