#pragma once
// Whether the host for plug-ins built only for the other processor can be used here, decided
// once at start-up, and the choice handed to the plug-in scan and the sandbox pool from it and
// the user's setting. On this x86-64 build the other processor is aarch64: its host is our own
// aarch64 build of the plug-in host, run under the user-mode emulator qemu-aarch64. The names
// keep "Intel" where the settings and the model keep it (the stored keys).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace engine {

// The foreign host's file, beside the engine's executable.
inline constexpr std::string_view kForeignHostFile = "corvalune-foreign-host";
// The emulator, found on the PATH (binfmt_misc is not relied on: it is often not mounted).
inline constexpr std::string_view kEmulator = "qemu-aarch64";

// How the foreign host runs: the emulator, the root it finds the arm64 libraries under, and
// the host's file.
struct ForeignHost {
  std::filesystem::path host;
  std::filesystem::path emulator;
  std::filesystem::path root;
  // The command line before the host's own arguments.
  std::vector<std::string> command() const;
  bool operator==(const ForeignHost&) const = default;
};

// The host, or why there is none.
using IntelHost = std::variant<ForeignHost, std::string>;

inline constexpr std::string_view kNoIntelHost = "this build of Corvalune has no aarch64 host";
inline constexpr std::string_view kNeedsEmulator =
    "they need qemu-aarch64: install the Debian package qemu-user (`sudo apt-get install "
    "qemu-user`), then restart the engine";
inline constexpr std::string_view kIntelOff =
    "aarch64 only: turn on aarch64 Plugins (Settings › General › Engine)";
inline constexpr std::string_view kIntelUnusable =
    "aarch64 only: can't run on this computer (Settings › General › Engine)";

struct IntelProbe {
  // `CV_INTEL_HOST`, when set.
  std::optional<std::string> env;
  // The running executable, or the system's reason it cannot be found.
  std::function<std::variant<std::filesystem::path, std::string>()> self;
  // The emulator's path; none when it cannot be found.
  std::function<std::optional<std::filesystem::path>()> emulator;
  // Where the arm64 dynamic loader and libraries are found: "/" with Debian's multiarch
  // packages, else the cross toolchain's folder.
  std::filesystem::path root = "/";
};

// The probe of this process: the environment, /proc/self/exe, the PATH.
IntelProbe intel_probe();

// The first executable file named `name` in the colon-separated `path`.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path);

IntelHost decide_intel_host(const IntelProbe& probe);

// The host when the plug-ins are on and the host is usable; else the text why not.
IntelHost intel_choice(const IntelHost& host, bool intel_plugins);

}  // namespace engine
