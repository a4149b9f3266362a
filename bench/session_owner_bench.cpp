// The owner's share of session work on a 256-strip console, against its 33 ms meter turn:
// the turn that asks for a save (saved form, content, the copy handed to the disk thread)
// beside writing the text on the owner's thread as a naive owner would, and the turn that
// carries out a seamless switch (at 64, 128 and 256 strips), with how long the clients' lines
// take after it.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/rt/rt.hpp"
#include "src/engine/session/store.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/engine/testing/owner_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::test::OwnerHarness;

void console(proto::MixerState& s, std::uint32_t strips, float fader_db) {
  for (std::uint32_t i = 1; i <= strips; ++i) {
    proto::Strip strip;
    strip.id = proto::StripId{i};
    strip.name = "Ch " + std::to_string(i);
    strip.fader_db = fader_db;
    s.strips.push_back(strip);
    s.channel_list.push_back(strip.id);
  }
  s.next_id = strips + 1;
}

struct Folder {
  fs::path dir;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "cv-sobench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::unique_ptr<OwnerHarness> owner_in(const fs::path& dir) {
  OwnerHarness::Options o;
  o.config_dir = dir;
  auto h = std::make_unique<OwnerHarness>(std::move(o));
  // The start-up's disk answers go first: the change is one turn's, and a turn that took one of
  // them instead left the console empty.
  h->files()->flush();
  h->drain();
  h->change([](proto::MixerState& s) { console(s, 256, -10.0f); });
  h->files()->flush();
  h->drain();
  h->lines();
  return h;
}

double ms_since(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

void BM_SaveTurn256(benchmark::State& st) {
  Folder f;
  auto h = owner_in(f.dir);
  if (h->state().strips.size() != 256) return st.SkipWithError("the console was not set up");
  double turn_ms = 0, naive_ms = 0;
  for (auto _ : st) {
    h->post(proto::Command{proto::cmd::SaveSessionAs{"Bench"}});
    auto a = std::chrono::steady_clock::now();
    h->owner().turn(0);
    turn_ms += ms_since(a);
    a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(engine::session::to_text(proto::saved(h->state())));
    naive_ms += ms_since(a);
    st.PauseTiming();
    h->files()->flush();
    h->drain();
    h->lines();
    st.ResumeTiming();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["owner_ms"] = turn_ms / n;
  st.counters["text_on_owner_ms"] = naive_ms / n;
  st.counters["pct_of_33ms"] = turn_ms / n / 33.0 * 100.0;
}
BENCHMARK(BM_SaveTurn256)->Unit(benchmark::kMillisecond)->Iterations(20);

// The owner's turn that opens a saved session in place of the running one (the plan rebuilt),
// at 64, 128 and 256 strips; 30 switches, alternating between two sessions.
void BM_SeamlessSwitch(benchmark::State& st) {
  const auto strips = static_cast<std::uint32_t>(st.range(0));
  Folder f;
  for (const char* name : {"A", "B"}) {
    proto::MixerState s;
    console(s, strips, name[0] == 'A' ? -3.0f : -20.0f);
    fs::create_directories(f.dir / "sessions");
    std::ofstream(f.dir / "sessions" / (std::string(name) + ".cvsession"))
        << *engine::session::to_text(s);
  }
  auto h = owner_in(f.dir);
  if (h->state().strips.size() != 256) return st.SkipWithError("the console was not set up");
  double switch_ms = 0, lines_ms = 0;
  int i = 0;
  for (auto _ : st) {
    st.PauseTiming();
    h->post(proto::Command{proto::cmd::OpenSession{(i++ % 2) ? "B" : "A"}});
    h->owner().turn(0);
    h->files()->flush();
    h->drain();
    h->wait(500ms);
    h->post_due();
    st.ResumeTiming();
    const auto a = std::chrono::steady_clock::now();
    h->owner().turn(0);
    switch_ms += ms_since(a);
    st.PauseTiming();
    // The long line is written apart from the turn: what a client still waits for after it.
    const auto b = std::chrono::steady_clock::now();
    h->lines();
    lines_ms += ms_since(b);
    st.ResumeTiming();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["switch_ms"] = switch_ms / n;
  st.counters["lines_after_ms"] = lines_ms / n;
  st.counters["pct_of_33ms"] = switch_ms / n / 33.0 * 100.0;
}
BENCHMARK(BM_SeamlessSwitch)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  (void)rt::keep_freed_memory();  // as the engine that runs the owner does
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
