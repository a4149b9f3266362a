/*
 * Preferences pass between file text and record here, and a text that cannot be used yields
 * defaults instead of stopping start-up. read_prefs() settles which file name to read and leaves
 * the limits to parse_prefs(); prefs_text() only builds the text, so storing it is the caller's
 * part. memory_size() and auto_plugin_processes() share 0 as the sign for an unknown size.
 */
#include "src/engine/owner/prefs.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "api/src/client/write_atomic.hpp"
#include "src/engine/owner/log.hpp"
#include "src/serde/api.hpp"

namespace engine {

PrefsRead parse_prefs(std::string_view text) {
  auto read = serde::from_text<EnginePrefs>(text);
  if (!read) return {EnginePrefs{}, read.error()};
  EnginePrefs p = *read;
  // Only an upper limit: 12 becomes 8, 0 stays 0, and an absent value stays absent.
  if (p.engine_threads) p.engine_threads = std::min<std::uint8_t>(*p.engine_threads, 8);
  if (p.plugin_processes) p.plugin_processes = std::min<std::uint8_t>(*p.plugin_processes, 128);
  return {p, std::nullopt};
}

EnginePrefs read_prefs(const std::filesystem::path& dir) {
  auto file = dir / kPrefsFile;
  const auto old = dir / kOldPrefsFile;
  if (auto moved = api::client::adopt_old_name(file, old); !moved) {
    log().warn("{} not renamed to {}, read where it is: {}", old.string(), file.string(),
               moved.error().message());
    // The settings still load under the old name, and a later parse warning names the file really
    // read.
    file = old;
  } else if (*moved) {
    log().info("{} renamed to {}", old.string(), file.string());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return {};
  PrefsRead r = parse_prefs(s.str());
  if (r.error) log().warn("{} not read, the defaults instead: {}", file.string(), *r.error);
  return r.prefs;
}

std::optional<std::string> prefs_text(const EnginePrefs& prefs, std::string* error) {
  auto text = serde::to_text(prefs);
  if (!text) {
    if (error) *error = text.error();
    return std::nullopt;
  }
  return *text + "\n";
}

std::uint8_t auto_plugin_processes(std::uint64_t memory) {
  if (memory == 0) return 32;
  // Clamped before narrowing: 1024 GiB gives 2048, which would wrap to 0 in eight bits.
  return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(memory >> 29, 8, 64));
}

std::uint64_t memory_size() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace engine

CV_SERDE_INSTANTIATE(engine::EnginePrefs)
