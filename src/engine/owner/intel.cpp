/*
 * Works out whether the separate aarch64 plug-in host can be started through an emulator, and
 * answers with either the paths to start it or a text saying why not. intel_probe collects the
 * surroundings, leaving the executable and emulator lookups as callbacks, decide_intel_host turns
 * them into a decision, and intel_choice then applies the user's setting to it.
 */
#include "src/engine/owner/intel.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace engine {

// The emulator takes -L as the prefix under which it looks for the aarch64 loader and libraries;
// the program to run comes after it.
std::vector<std::string> ForeignHost::command() const {
  return {emulator.string(), "-L", root.string(), host.string()};
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path) {
  while (true) {
    const auto colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    // An empty entry is the current folder, which a server's PATH should not reach into.
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      // Folders usually carry the execute bit too, so X_OK alone would accept a folder of that
      // name.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

IntelProbe intel_probe() {
  IntelProbe p;
  if (const char* v = std::getenv("CV_INTEL_HOST")) p.env = v;
  p.self = []() -> std::variant<std::filesystem::path, std::string> {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ec.message();
    return exe;
  };
  p.emulator = [] {
    const char* path = std::getenv("PATH");
    return find_on_path(kEmulator, path ? path : "");
  };
  std::error_code ec;
  // With the error_code overloads a failed check counts as absent instead of throwing.
  if (!std::filesystem::exists("/lib/ld-linux-aarch64.so.1", ec) &&
      std::filesystem::exists("/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1", ec))
    p.root = "/usr/aarch64-linux-gnu";
  return p;
}

IntelHost decide_intel_host(const IntelProbe& probe) {
  std::filesystem::path candidate;
  // A set path is final: if no regular file is there, the one beside the executable is not tried.
  if (probe.env) {
    candidate = *probe.env;
  } else {
    auto self =
        probe.self
            ? probe.self()
            : std::variant<std::filesystem::path, std::string>{std::string("no executable path")};
    if (auto* why = std::get_if<std::string>(&self)) return *why;
    candidate = std::get<std::filesystem::path>(self).parent_path() / kForeignHostFile;
  }
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string(kNoIntelHost);
  const auto emulator = probe.emulator ? probe.emulator() : std::nullopt;
  if (!emulator) return std::string(kNeedsEmulator);
  return ForeignHost{candidate, *emulator, probe.root};
}

IntelHost intel_choice(const IntelHost& host, bool intel_plugins) {
  // Tested first, so a host that is both switched off and unusable is reported as off.
  if (!intel_plugins) return std::string(kIntelOff);
  if (std::holds_alternative<std::string>(host)) return std::string(kIntelUnusable);
  return host;
}

}  // namespace engine
