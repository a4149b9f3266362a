#pragma once
// How busy each core was since the last look, how many performance cores the machine has and
// the automatic worker-thread count derived from them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

// One core's tick counters in the order user, system, idle, nice.
struct CoreTicks {
  std::uint64_t user = 0, system = 0, idle = 0, nice = 0;
  bool operator==(const CoreTicks&) const = default;
};

// The per-core records of a /proc/stat text, in the kernel's core order ("cpuN" lines; the
// summary line is skipped). Interrupt and steal time count as system, I/O wait as idle.
std::vector<CoreTicks> parse_proc_stat(std::string_view text);

class CoreLoad {
 public:
  // Percent busy per core since the previous take; empty on the first take, when the number
  // of cores changed or when the counters cannot be read. A core with no ticks reports 0.
  std::vector<std::uint8_t> take();
  // The same on counters read elsewhere (tests).
  std::vector<std::uint8_t> take(std::vector<CoreTicks> now);

 private:
  std::vector<CoreTicks> base_;
};

// The CPUs the calling thread may run on: its affinity mask, as a cpuset or taskset leaves it
// (threads start with their creator's); none when it cannot be read.
std::optional<std::vector<unsigned>> allowed_cpus();

// Performance cores among the CPUs `allowed` (none: every CPU): physical cores of every
// capacity level but the lowest (hybrid parts), or every physical core when all are alike or
// only the lowest level is allowed; read under `sys` (normally "/sys"). Falls back to the
// logical CPUs allowed when the topology cannot be read; none when nothing can be.
std::optional<unsigned> performance_cores(
    const std::filesystem::path& sys = "/sys",
    const std::optional<std::vector<unsigned>>& allowed = allowed_cpus());

// The automatic worker count for `cores` performance cores: two fewer, at most 8; 0 without a
// core count.
unsigned auto_threads_for(std::optional<unsigned> cores);

struct AutoThreads {
  std::optional<unsigned> cores;
  unsigned workers = 0;
  // The line to log once: "engine threads: Auto" with the counts, or why it is off.
  std::string text() const;
};
// Computed once per process, on the first call, from the cores it may run on.
const AutoThreads& auto_threads();

}  // namespace rt
