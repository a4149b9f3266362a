/*
 * Finds bundles on disk, settles for each one whether the list file still answers for it or a
 * child has to be asked, and rewrites that file from the successes. `spawn` hands its inputs to a
 * detached thread, which fills in the folders, runs `scan_with` and posts the final report;
 * `scan_with` itself posts at most the early one. Keys and times are gathered for the whole sorted
 * list before the first child starts, and one lookup serves both the early report and the result,
 * so the two agree. What passes from one scan to the next is the list file.
 */
#include "src/engine/scan/scan.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <spdlog/spdlog.h>

#include "api/src/client/mtime.hpp"
#include "api/src/client/write_atomic.hpp"
#include "platform/bundle/folders.hpp"
#include "src/engine/scan/child.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/serde/api.hpp"

namespace engine::scan {

namespace fs = std::filesystem;

namespace {

// The list file: a bundle's key → (its mtime when scanned, the plug-ins it holds).
using Cache = std::map<std::string, std::tuple<std::uint64_t, std::vector<proto::ScannedPlugin>>>;

spdlog::logger& log() {
  if (auto target = spdlog::get("corvalune::engine")) return *target;
  return *spdlog::default_logger_raw();
}

// The `error_code` overload reports a missing link through `ec`; an exception here, during static
// initialization, would end the process.
std::string read_own_program() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Taken while the process starts, before anything could replace the file.
const std::string g_own_program = read_own_program();

// The extension is the text after the last dot, that dot not being the name's first byte.
bool is_bundle_name(const std::string& name) {
  // `Top.vst3` passes with its dot at 3. `.vst3` has its dot at 0 and is refused, and `A.vst3.bak`
  // is judged by `bak`.
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "vst3") == 0;
}

// A file that is missing, fails while being read or does not parse gives an empty cache, so the
// scan goes on and finds no hits.
Cache read_cache(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  auto cache = serde::from_text<Cache>(text);
  return cache ? std::move(*cache) : Cache{};
}

struct Found {
  fs::path path;
  std::string key;
  std::uint64_t mtime = 0;
  bool intel = false;
};

}  // namespace

const std::string& own_program() {
  return g_own_program;
}

void bundles(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& entry = it->path();
    if (is_bundle_name(entry.filename().string())) {
      out.push_back(entry);
      // A bundle is never descended into, so a bundle nested inside another is not listed.
      continue;
    }
    std::error_code dir_ec;
    // With depth 2, `folder`, `folder/a` and `folder/a/b` are listed but `folder/a/b/c` is not.
    // Links to folders are followed, and the depth also ends a loop of links. An entry whose type
    // cannot be read counts as no folder.
    if (depth > 0 && fs::is_directory(entry, dir_ec)) bundles(entry, depth - 1, out);
  }
}

void sort_bundles(std::vector<fs::path>& list) {
  // path::compare goes component by component, each as bytes.
  std::sort(list.begin(), list.end(),
            [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
}

std::uint64_t mtime(const fs::path& bundle) {
  std::uint64_t latest = api::client::mtime_of(bundle.string());
  const fs::path contents = bundle / "Contents";
  latest = std::max(latest, api::client::mtime_of((contents / "Info.plist").string()));
  // Both CPUs' folders: a bundle of the other CPU's code changes there.
  const std::string stem = bundle.stem().string();
  // For `A.vst3` the first round looks at `Contents/x86_64-linux` and
  // `Contents/x86_64-linux/A.so`.
  for (const char* arch : {"x86_64-linux", "aarch64-linux"}) {
    latest = std::max(latest, api::client::mtime_of((contents / arch).string()));
    latest = std::max(latest, api::client::mtime_of((contents / arch / (stem + ".so")).string()));
  }
  return latest;
}

std::string key_of(const fs::path& bundle) {
  return proto::utf8_lossy(bundle.native());
}

std::vector<proto::ScannedBundle> scan_with(const Inputs& setup, const Post& post) {
  // A rescan works by starting from an empty cache: every lookup misses, which also rules out the
  // early report.
  const Cache cached = setup.rescan ? Cache{} : read_cache(setup.file);

  std::vector<fs::path> paths;
  for (const auto& folder : setup.folders) bundles(folder, 2, paths);
  sort_bundles(paths);
  std::vector<Found> found;
  found.reserve(paths.size());
  for (auto& p : paths) {
    Found f;
    f.key = key_of(p);
    // Taken before the child runs: a bundle replaced during its scan is stored with the older time
    // and so is asked again next time.
    f.mtime = mtime(p);
    f.intel = platform::bundle::intel_only(p);
    // Moved last, because the key, the time and the CPU check above all read `p`.
    f.path = std::move(p);
    found.push_back(std::move(f));
  }

  const bool host_runs = std::holds_alternative<HostCommand>(setup.intel);
  // Null means no usable entry; otherwise the pointer leads into `cached`, which outlives every
  // use. Times must be equal, not merely no newer: stored 100 against 90 on disk is a miss, so a
  // restored older bundle is asked too. A foreign bundle without a host misses even when listed,
  // so that it gets the current reason.
  const auto hit = [&](const Found& f) -> const std::vector<proto::ScannedPlugin>* {
    if (f.intel && !host_runs) return nullptr;
    const auto it = cached.find(f.key);
    if (it == cached.end() || std::get<0>(it->second) != f.mtime) return nullptr;
    return &std::get<1>(it->second);
  };

  std::size_t hits = 0;
  for (const auto& f : found) hits += hit(f) != nullptr;
  // Posted only for a mix, such as 2 hits out of 3 bundles. With no hits there is nothing to show,
  // and with all hits no child delays the result.
  if (hits > 0 && hits < found.size() && post) {
    Report early{.scanning = true};
    for (const auto& f : found)
      if (const auto* plugins = hit(f))
        early.bundles.push_back({f.key, proto::scan_result::Ok{*plugins}, f.intel});
    post(std::move(early));
  }

  const auto start = std::chrono::steady_clock::now();
  // Built from nothing rather than by editing `cached`, so bundles that are gone or failed drop
  // out, and a failure is tried again by the next scan.
  Cache fresh;
  std::size_t asked = 0;
  std::vector<proto::ScannedBundle> out;
  out.reserve(found.size());
  for (const auto& f : found) {
    proto::ScanResult result;
    if (const auto* plugins = hit(f)) {
      result = proto::scan_result::Ok{*plugins};
    } else if (f.intel && !host_runs) {
      result = proto::scan_result::Err{std::get<std::string>(setup.intel)};
    } else {
      ++asked;
      result = ask(f.intel ? std::get<HostCommand>(setup.intel).argv
                           : std::vector<std::string>{setup.program},
                   f.path, setup.deadline);
    }
    // Must come before `result` is moved into `out` below.
    if (const auto* err = std::get_if<proto::scan_result::Err>(&result))
      log().warn("plugin bundle not read: {} bundle={}", err->text, f.key);
    else
      fresh[f.key] = {f.mtime, std::get<proto::scan_result::Ok>(result).plugins};
    out.push_back({f.key, std::move(result), f.intel});
  }

  // Failing to serialize or to write costs only the cache: it is logged and the result is returned
  // all the same.
  if (auto text = serde::to_text(fresh, serde::Layout::Compact); !text) {
    log().warn("plugin cache not serialized: {}", text.error());
  } else if (auto w = api::client::write_atomic(setup.file, *text); !w) {
    log().warn("plugin cache not written: {}", w.error().message());
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  log().info("plugins listed bundles={} scanned={} ms={}", found.size(), asked, ms);
  return out;
}

tl::expected<void, std::string> spawn(const fs::path& config, bool rescan, IntelHost intel,
                                      Post post, std::string program,
                                      std::chrono::milliseconds deadline) {
  Inputs setup{.file = config / kListFile,
               .rescan = rescan,
               .folders = {},
               .intel = std::move(intel),
               .program = std::move(program),
               .deadline = deadline};
  try {
    std::thread([setup = std::move(setup), post = std::move(post)]() mutable {
      Report final{.scanning = false};
      try {
        // Looked up on the scan's thread and inside the `try`, so an exception from it also ends
        // in a final report marked `failed`.
        setup.folders = platform::bundle::folders();
        final.bundles = scan_with(setup, post);
      } catch (const std::exception& e) {
        // A fault of ours: the owner must still hear that the scan ended, or every later
        // Rescan would be ignored; it keeps the list it has.
        log().error("plugin scan failed: {}", e.what());
        final.failed = true;
      }
      post(std::move(final));
    }).detach();
  } catch (const std::system_error& e) {
    return tl::make_unexpected(e.code().message());
  }
  return {};
}

}  // namespace engine::scan
