#pragma once
// Whether the Intel plug-in host can be used here, decided once at start-up, and the choice
// handed to the plug-in scan and the sandbox pool from it and the user's setting.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace engine {

// The host's path, or why there is none.
using IntelHost = std::variant<std::filesystem::path, std::string>;

inline constexpr std::string_view kNoIntelHost = "this build of Corvalune has no Intel host";
inline constexpr std::string_view kNeedsRosetta =
    "they need Rosetta: run `softwareupdate --install-rosetta --agree-to-license` in Terminal, "
    "then restart the engine";
inline constexpr std::string_view kIntelOff =
    "Intel only: turn on Intel Plugins (Settings › General › Engine)";
inline constexpr std::string_view kIntelUnusable =
    "Intel only: can't run on this Mac (Settings › General › Engine)";

struct IntelProbe {
  // `CV_INTEL_HOST`, when set.
  std::optional<std::string> env;
  // The running executable, or the system's reason it cannot be found.
  std::function<std::variant<std::filesystem::path, std::string>()> self;
  // Whether the translation runtime is installed. Empty: it is not; this system has no such
  // runtime, and only tests set one.
  std::function<bool()> translator;
};

// The probe of this process: the environment, /proc/self/exe, and no translator.
IntelProbe intel_probe();

IntelHost decide_intel_host(const IntelProbe& probe);

// The host's path when the plug-ins are on and the host is usable; else the text why not.
IntelHost intel_choice(const IntelHost& host, bool intel_plugins);

}  // namespace engine
