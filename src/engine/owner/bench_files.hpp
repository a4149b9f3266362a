#pragma once
// The benchmark records kept in the configuration folder and read back at start-up: the last
// result, the last soak and the benchmark set-up the user chose; and the soak a restart cut
// short, closed once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "src/proto/records/reports/bench_run.hpp"

namespace engine {

inline constexpr std::string_view kBenchFile = "benchmark.txt";
inline constexpr std::string_view kSoakFile = "benchmark-soak.txt";
inline constexpr std::string_view kSpecFile = "benchmark-spec.txt";
inline constexpr std::uintmax_t kBenchFileMax = 1u << 20;
inline constexpr std::uintmax_t kSpecFileMax = 1u << 16;
inline constexpr std::size_t kSpecRowsMax = 128;
inline constexpr std::size_t kLadderRowsMax = 64;

inline constexpr std::string_view kSoakRestarted =
    "The engine restarted during a soak: every output is muted (Mute All). The soak's record up "
    "to then is in Settings › Performance › Benchmark.";

// A result file; none when missing, over 1 MiB, not UTF-8 or not one result. Never logged.
// What it holds is brought within a run's bounds: at most 64 ladder rows, a set-up clamped as
// a start clamps it (at most 128 plug-in rows), at most 512 soak events and 96 snapshots.
std::optional<proto::BenchResult> load_bench(const std::filesystem::path& file);
// The benchmark set-up file; none when missing, over 64 KiB or not a set-up; at most
// its first 128 plug-in rows, clamped as a start clamps it.
std::optional<proto::BenchSpec> load_spec(const std::filesystem::path& file);

// The three records of the folder into `b`.
void load_bench_files(const std::filesystem::path& dir, proto::Benchmark& b);

// A soak still marked running is closed as stopped by the restart; answers the takes held
// (× 10 s, saturating) when it was, none otherwise.
std::optional<std::uint32_t> close_interrupted_soak(proto::Benchmark& b);

}  // namespace engine
