#pragma once
// The developer role `--bench-ipc`: times the hand-off of `cycle.hpp` between an audio output
// callback and child processes of this executable over a fixed table of 20 cases, and logs a
// line per case and a summary. A process with `--child` beside it is one of the children.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace engine::bench {

struct Case {
  const char* mode;  // "plain", "rt" or "rtwg"
  std::uint32_t block;
  std::size_t children;
  bool broadcast;
};
inline constexpr Case kCases[20] = {
    {"plain", 32, 1, false},  {"rt", 32, 1, false},   {"rtwg", 32, 1, false},
    {"plain", 64, 1, false},  {"rt", 64, 1, false},   {"rtwg", 64, 1, false},
    {"plain", 128, 1, false}, {"rt", 128, 1, false},  {"rtwg", 128, 1, false},
    {"plain", 256, 1, false}, {"rt", 256, 1, false},  {"rtwg", 256, 1, false},
    {"rtwg", 32, 8, false},   {"rtwg", 32, 8, true},  {"rtwg", 32, 32, false},
    {"rtwg", 32, 32, true},   {"rtwg", 64, 8, false}, {"rtwg", 64, 8, true},
    {"rtwg", 64, 32, false},  {"rtwg", 64, 32, true}};

// One case: its result line, or why it failed. `exe` is the program the children run.
tl::expected<std::string, std::string> bench_case(const std::optional<std::string>& device,
                                                  const Case& c, std::uint64_t seconds,
                                                  const std::string& exe);

// The child path; returns its exit status (it ends by itself when its standard input does).
int child(std::span<const std::string> args);

// The role: the child path with `--child`, else every case and the summary (status 0).
int run(std::span<const std::string> args);

}  // namespace engine::bench
