// The benchmark files as the engine reads them back at start: what is refused whole, and
// what is cut back to the bounds a run keeps.

#include "src/engine/owner/bench_files.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "src/serde/api.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;

// The process id keeps test processes running side by side out of each other's folder. Within one
// process the tests share the name, so each must destroy its folder before the next begins.
// Removal takes an error code because a throw from a destructor would end the program.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("cv-bench-files-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The result is dereferenced unchecked, so callers must pass values that can be written as text.
std::string text_of(const proto::BenchResult& r) {
  return *serde::to_text(r, serde::Layout::Compact);
}

// The base the other builders extend. It sits within all bounds, so it must come back from a load
// unchanged.
proto::BenchResult small() {
  proto::BenchResult r;
  r.at = 1'700'000'000;
  r.machine = "studio";
  r.max_k = 64;
  r.recommended = 48;
  return r;
}

// A soak whose record ran past what a run keeps: `events` events, `snaps` snapshots.
proto::BenchResult soak_of(std::size_t events, std::size_t snaps) {
  proto::BenchResult r = small();
  r.soak.emplace();
  r.soak->k = 16;
  r.soak->end = proto::soak_end::Completed{};
  // A count with no events behind it, so a load that added the cut events to it would show.
  r.soak->more_events = 7;
  for (std::size_t i = 0; i < events; ++i)
    r.soak->events.push_back({static_cast<std::uint32_t>(i), proto::soak_what::Slip{}, 1, "Card"});
  for (std::size_t i = 0; i < snaps; ++i)
    r.soak->snaps.push_back({static_cast<std::uint32_t>(60 * (i + 1)), {}, std::nullopt});
  return r;
}

proto::BenchResult ladder_of(std::size_t rows) {
  proto::BenchResult r = small();
  for (std::size_t i = 0; i < rows; ++i)
    r.ladder.push_back({static_cast<std::uint16_t>(8 * i), i % 2 == 0, {}});
  return r;
}

// The set-up starts out of range in several fields at once: soak length, delay, count and block
// size. The rows are identical, so one clamped row stands for all of them.
proto::BenchResult rows_of(std::size_t rows) {
  proto::BenchResult r = small();
  r.spec.soak_k = 7;
  r.spec.soak_secs = 0;
  proto::BenchPlugin row;
  row.kind = proto::insert::TestDelay{5'000'000};
  row.count = 0;
  row.plugin_block = 8;
  r.spec.plugins.assign(rows, row);
  return r;
}

// Cuts the expected value by its own limits, given as plain numbers by the caller, so a changed
// constant in the loader makes the cases fail. Lists already short enough are left alone.
proto::BenchResult first_of(proto::BenchResult r, std::size_t ladder, std::size_t events,
                            std::size_t snaps) {
  if (r.ladder.size() > ladder) r.ladder.resize(ladder);
  if (r.soak && r.soak->events.size() > events) r.soak->events.resize(events);
  if (r.soak && r.soak->snaps.size() > snaps) r.soak->snaps.resize(snaps);
  return r;
}

// `text` must not be longer than `bytes`: the subtraction would wrap to a huge count and append
// would throw. Trailing spaces are accepted by the reader, so only the file's size decides the
// outcome.
std::string padded(std::string text, std::size_t bytes) {
  text.append(bytes - text.size(), ' ');
  return text;
}

TEST(BenchFiles, ResultFilesAreRefusedOrCutToARunsBounds) {
  // Starts at 128 rows, since 200 go in and the cut comes first; the loop then writes in the
  // values the clamp should leave.
  proto::BenchResult capped = rows_of(128);
  for (auto& row : capped.spec.plugins) {
    row.kind = proto::insert::TestDelay{proto::kMaxTestDelay};
    row.count = 1;             // a row runs at least once
    row.plugin_block.reset();  // 8 frames: the session's own block
  }
  // The clamp turns the 7 into 0 and the 0 seconds into 60.
  capped.spec.soak_k = 0;
  capped.spec.soak_secs = 60;
  const struct {
    const char* what;
    std::optional<std::string> file;  // none: no file
    std::optional<proto::BenchResult> want;
  } cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"1 MiB exactly", padded(text_of(small()), 1048576), small()},
      {"one byte over 1 MiB", padded(text_of(small()), 1048577), std::nullopt},
      {"white space after the value", text_of(small()) + "\n\n  \n", small()},
      {"a second value after the first", text_of(small()) + "\n" + text_of(small()), std::nullopt},
      {"not a result", "(plugins: [], mode: Quick)", std::nullopt},
      {"not text", std::string("\xff\xfe(at: 1)", 9), std::nullopt},
      {"a comment that is not UTF-8", "/*\xff*/" + text_of(small()), std::nullopt},
      {"a comment", "/* kept */" + text_of(small()), small()},
      {"nested past 128 levels", std::string(200, '[') + std::string(200, ']'), std::nullopt},
      {"600 events", text_of(soak_of(600, 3)), first_of(soak_of(600, 3), 64, 512, 96)},
      {"512 events and 96 snapshots", text_of(soak_of(512, 96)), soak_of(512, 96)},
      {"120 snapshots", text_of(soak_of(0, 120)), first_of(soak_of(0, 120), 64, 512, 96)},
      {"70 ladder rows", text_of(ladder_of(70)), first_of(ladder_of(70), 64, 512, 96)},
      {"64 ladder rows", text_of(ladder_of(64)), ladder_of(64)},
      {"200 plug-in rows out of range", text_of(rows_of(200)), capped},
  };
  TempDir dir;
  const fs::path file = dir.path / std::string(kBenchFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the previous case's file would remain, and a case with no file would read it.
    fs::remove(file);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // load. Binary mode keeps the length exact, which the two cases around 1 MiB depend on.
    if (c.file) std::ofstream(file, std::ios::binary) << *c.file;
    const auto got = load_bench(file);
    EXPECT_EQ(got.has_value(), c.want.has_value());
    // Skips the comparison when either side is none; a mismatch was already reported above, and
    // the remaining cases still run.
    if (!got || !c.want) continue;
    EXPECT_EQ(*got, *c.want);
    if (got->soak) {
      EXPECT_EQ(got->soak->more_events, 7u);  // what was only counted stays so
    }
  }
}

// The set-up file is clamped as a start clamps one.
TEST(BenchFiles, TheSetUpIsClampedAsAStartClampsIt) {
  TempDir dir;
  const fs::path file = dir.path / std::string(kSpecFile);
  // Row 0 keeps the builder's count of 0 and block of 8, row 1 gets a count that is too high, and
  // row 2 a block that is allowed.
  proto::BenchSpec spec = rows_of(3).spec;
  spec.plugins[1].count = 100;
  spec.plugins[2].plugin_block = 512;
  std::ofstream(file) << *serde::to_text(spec, serde::Layout::Compact);
  const auto got = load_spec(file);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->soak_k, 0);
  EXPECT_EQ(got->soak_secs, 60u);
  ASSERT_EQ(got->plugins.size(), 3u);
  // Counts are pulled to the nearest bound, 0 up to 1 and 100 down to 64. A block size is not: 8
  // is dropped altogether, while 512 stays.
  EXPECT_EQ(got->plugins[0].count, 1);
  EXPECT_FALSE(got->plugins[0].plugin_block);
  EXPECT_EQ(got->plugins[1].count, 64);
  EXPECT_EQ(got->plugins[2].plugin_block, 512u);
  // The clamped set-up must also pass the row check, so the two have to agree on the ranges.
  EXPECT_EQ(proto::bench_rows_refusal(*got), std::nullopt);
}

}  // namespace
}  // namespace engine
