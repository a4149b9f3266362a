// The session disk thread's share of saving and opening a show: a 256-channel session (every
// channel with a plug-in and its saved settings) turned into text and written atomically, read
// back, parsed and repaired; and the strip-file listing of 500 files. Times are in ms; each
// benchmark also measures a naive version of the same work in the same run and prints the
// ratio (`x_naive`): a plain unsynced write, a bare parse, a listing of names only.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "api/src/client/test_env.hpp"
#include "api/src/client/write_atomic.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/session/store.hpp"
#include "src/engine/session/testing/session.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/serde/api.hpp"

namespace {

namespace fs = std::filesystem;
using namespace engine::session;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const proto::MixerState& show() {
  static const proto::MixerState s = proto::saved(test::big_session(256, 1, 4096));
  return s;
}

// Text and atomic write of the session, against the text written with a plain unsynced
// stream.
void BM_SessionTextAndWrite(benchmark::State& st) {
  api::client::test::TempFolder t;
  const fs::path file = t.path() / "Show.cvsession";
  double real = 0, naive = 0;
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto start = Clock::now();
    auto text = to_text(show());
    auto w = api::client::write_atomic(file, *text);
    const double one = ms_since(start);
    real += one;
    st.SetIterationTime(one / 1000.0);
    benchmark::DoNotOptimize(w);
    bytes = text->size();

    start = Clock::now();
    auto plain = serde::to_text(show());
    std::ofstream(t.path() / "plain.cvsession", std::ios::binary) << *plain;
    naive += ms_since(start);
  }
  st.counters["MB"] = static_cast<double>(bytes) / 1e6;
  st.counters["x_naive"] = real / naive;
}
BENCHMARK(BM_SessionTextAndWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same save as a job of the disk thread, posted and flushed: what one save costs the
// thread end to end.
void BM_SessionSaveOnDiskThread(benchmark::State& st) {
  api::client::test::TempFolder t;
  auto files = spawn(t.path(), [](Reply) { return true; });
  for (auto _ : st) {
    files.send(job::Save{std::make_unique<proto::MixerState>(show()),
                         t.path() / "sessions/Show.cvsession"});
    files.flush();
  }
}
BENCHMARK(BM_SessionSaveOnDiskThread)->UseRealTime()->Unit(benchmark::kMillisecond);

// Read, parse and repair, against a bare parse of text already in memory.
void BM_SessionReadParseRepair(benchmark::State& st) {
  api::client::test::TempFolder t;
  const std::string text = *to_text(show());
  test::spit(t.path() / "Show.cvsession", text);
  double real = 0, naive = 0;
  for (auto _ : st) {
    auto start = Clock::now();
    auto r = read(t.path(), "Show");
    const double one = ms_since(start);
    real += one;
    st.SetIterationTime(one / 1000.0);
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);

    start = Clock::now();
    auto bare = serde::from_text<proto::MixerState>(text);
    benchmark::DoNotOptimize(bare);
    naive += ms_since(start);
  }
  st.counters["x_naive"] = real / naive;
}
BENCHMARK(BM_SessionReadParseRepair)->UseManualTime()->Unit(benchmark::kMillisecond);

// 500 strip files in 20 folders: the listing the clients get (each file read, its settings
// emptied, the tree sorted), against walking the names alone; and the same listing again
// through the disk thread's cache, with no file changed since the cache's last listing.
void BM_ListStrips500(benchmark::State& st) {
  api::client::test::TempFolder t;
  const auto big = test::big_session(2, 0, 4096);
  proto::StripFile file;
  file.strip = big.strips[8];
  file.states.emplace_back(0, *big.strips[8].inserts[0], big.plugin_states[0].blob);
  file.inputs.push_back(big.connections[0]);
  const std::string text = *to_text(file);
  for (int i = 0; i < 500; ++i)
    test::spit(t.path() / ("Folder " + std::to_string(i % 20)) /
                   ("Strip " + std::to_string(i) + ".cvstrip"),
               text);
  StripListCache cache;
  (void)list_strips(t.path(), &cache);
  double real = 0, naive = 0, cached = 0;
  for (auto _ : st) {
    auto start = Clock::now();
    auto list = list_strips(t.path());
    const double one = ms_since(start);
    real += one;
    st.SetIterationTime(one / 1000.0);
    if (list.size() != 520) st.SkipWithError("wrong count");
    benchmark::DoNotOptimize(list);

    start = Clock::now();
    auto again = list_strips(t.path(), &cache);
    cached += ms_since(start);
    if (again != list) st.SkipWithError("the cached listing differs");

    start = Clock::now();
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(t.path())) n += e.path().native().size();
    benchmark::DoNotOptimize(n);
    naive += ms_since(start);
  }
  st.counters["x_naive"] = real / naive;
  st.counters["cached_ms"] = cached / static_cast<double>(st.iterations());
  st.counters["cached_x_naive"] = cached / naive;
}
BENCHMARK(BM_ListStrips500)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
