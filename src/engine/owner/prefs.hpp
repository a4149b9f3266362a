#pragma once
// The engine preferences: the three engine settings that outlive sessions, kept in the file
// `engine.txt` of the configuration folder and written whenever a command changes one of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "src/serde/serde.hpp"

namespace engine {

struct EnginePrefs {
  std::optional<std::uint8_t> engine_threads;    // absent: automatic
  std::optional<std::uint8_t> plugin_processes;  // absent: automatic
  bool intel_plugins = false;
  bool operator==(const EnginePrefs&) const = default;
};
CV_RECORD(EnginePrefs, engine_threads, plugin_processes, intel_plugins)
CV_DEFAULTS(EnginePrefs)

inline constexpr std::string_view kPrefsFile = "engine.txt";
// The name earlier versions gave the file; read once when the file is missing.
inline constexpr std::string_view kOldPrefsFile = "engine";

// The record from the file's text: defaults for a missing field, other fields ignored, at
// most 8 engine threads and 128 plug-in processes. A text that does not parse gives the
// defaults and the parser's reason ("L:C: …").
struct PrefsRead {
  EnginePrefs prefs;
  std::optional<std::string> error;
};
PrefsRead parse_prefs(std::string_view text);

// Reads `dir`/engine.txt: a missing or unreadable file gives the defaults silently, an invalid
// one the defaults and a warning naming the file. A file under the old name is renamed first.
EnginePrefs read_prefs(const std::filesystem::path& dir);

// The file's text, or the reason it cannot be written.
std::optional<std::string> prefs_text(const EnginePrefs& prefs, std::string* error = nullptr);

// How many plug-in host processes run by default for a machine with `memory` bytes: one per
// 512 MiB, from 8 to 64; 32 when the size is not known (0).
std::uint8_t auto_plugin_processes(std::uint64_t memory);

// The machine's memory in bytes from sysconf, 0 when it does not tell.
std::uint64_t memory_size();

}  // namespace engine

CV_SERDE_EXTERN(engine::EnginePrefs)
