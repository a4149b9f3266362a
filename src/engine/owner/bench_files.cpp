/*
 * Reads benchmark records back from disk, treating them as untrusted by size and content. A file
 * goes through a size check, then the parser, then cuts that bring its lists and set-up within
 * bounds; a failure before the cuts yields none, with no reason given. The folder load fills the
 * record first, and closing an interrupted soak works on that filled record.
 */
#include "src/engine/owner/bench_files.hpp"

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "src/engine/benchmark/runner.hpp"
#include "src/serde/api.hpp"
#include "src/serde/utf8.hpp"

namespace engine {

namespace {

// The size is asked for before opening, so an oversized file is never read into memory. A size
// equal to `max` passes.
std::optional<std::string> read_small(const std::filesystem::path& file, std::uintmax_t max) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > max) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace

std::optional<proto::BenchResult> load_bench(const std::filesystem::path& file) {
  const auto text = read_small(file, kBenchFileMax);
  // The reader takes the bytes of a comment as they come: the file as a whole must be text.
  if (!text || !serde::utf8::valid(*text)) return std::nullopt;
  auto r = serde::from_text<proto::BenchResult>(*text);
  if (!r) return std::nullopt;
  // A file edited by hand, or left by another build, still holds what a run could have made.
  if (r->ladder.size() > kLadderRowsMax) r->ladder.resize(kLadderRowsMax);
  // Cut before clamping, so the clamp walks at most 128 rows; the first ones stay.
  if (r->spec.plugins.size() > kSpecRowsMax) r->spec.plugins.resize(kSpecRowsMax);
  benchmark::cap_bench_kinds(r->spec);
  if (r->soak) {
    if (r->soak->events.size() > proto::kMaxSoakEvents)
      r->soak->events.resize(proto::kMaxSoakEvents);
    if (r->soak->snaps.size() > proto::kMaxSoakSnaps) r->soak->snaps.resize(proto::kMaxSoakSnaps);
  }
  return std::move(*r);
}

std::optional<proto::BenchSpec> load_spec(const std::filesystem::path& file) {
  const auto text = read_small(file, kSpecFileMax);
  if (!text) return std::nullopt;
  auto r = serde::from_text<proto::BenchSpec>(*text);
  if (!r) return std::nullopt;
  if (r->plugins.size() > kSpecRowsMax) r->plugins.resize(kSpecRowsMax);
  benchmark::cap_bench_kinds(*r);
  return std::move(*r);
}

// A file that yields none clears its field, whatever `b` held before.
void load_bench_files(const std::filesystem::path& dir, proto::Benchmark& b) {
  b.result = load_bench(dir / kBenchFile);
  b.soak = load_bench(dir / kSoakFile);
  b.last_spec = load_spec(dir / kSpecFile);
}

// Writing Stopped makes a second call answer none. Only `b` changes, not the file.
std::optional<std::uint32_t> close_interrupted_soak(proto::Benchmark& b) {
  if (!b.soak || !b.soak->soak) return std::nullopt;
  proto::BenchSoak& soak = *b.soak->soak;
  if (!std::holds_alternative<proto::soak_end::Running>(soak.end)) return std::nullopt;
  soak.end = proto::soak_end::Stopped{"the engine restarted"};
  // Widened before multiplying: 500,000,000 takes give 5,000,000,000, which is then held at
  // 4,294,967,295 instead of wrapping.
  const std::uint64_t held = static_cast<std::uint64_t>(soak.takes) * 10;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(held, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace engine
