#pragma once
// Where VST3 plug-ins live on this system, and whether a bundle's code is for the other CPU
// (it then runs only in the foreign-architecture host).

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform::bundle {

// /usr/lib/vst3, /usr/local/lib/vst3, then $HOME/.vst3 when HOME is set.
std::vector<std::filesystem::path> folders();

// ELF machine numbers of the two CPUs a bundle may hold code for.
inline constexpr std::uint16_t kMachineX86_64 = 62;    // EM_X86_64
inline constexpr std::uint16_t kMachineAarch64 = 183;  // EM_AARCH64

// The machine this build runs on.
#if defined(__aarch64__)
inline constexpr std::uint16_t kNativeMachine = kMachineAarch64;
#else
inline constexpr std::uint16_t kNativeMachine = kMachineX86_64;
#endif
inline constexpr std::uint16_t other_machine(std::uint16_t native) {
  return native == kMachineX86_64 ? kMachineAarch64 : kMachineX86_64;
}

// True when the regular files directly in the bundle's `Contents/*-linux/` folders hold code
// for the CPU other than `native` and none for `native`: at least one 64-bit ELF file of
// the other machine and no 64-bit ELF file of any other machine. Reads files only.
bool foreign_only(const std::filesystem::path& bundle, std::uint16_t native);

// The bundle needs the foreign-architecture host: `foreign_only` for this build's machine.
bool intel_only(const std::filesystem::path& bundle);

}  // namespace platform::bundle
