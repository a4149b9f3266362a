// The writer the crash test starts and kills: takes of 32 float tracks one after another,
// each fed by a thread paced at 48 kHz and kept up by the upkeep tick, finished after a
// random length. Where it is and how far its feeder got go into the shared page.
//
//   engine_record_take_writer <recordings folder> <shared page file> <seed>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/record/take_start.hpp"
#include "src/engine/record/writer/crash_shared.hpp"

using namespace engine::record;
using test::CrashShared;
using test::Phase;

namespace {

proto::Take take_named(std::string name) {
  proto::Take t;
  t.name = std::move(name);
  t.started = "2026-12-18 07:00:00";
  t.rate = test::kCrashRate;
  t.float_ = true;
  for (std::uint32_t i = 0; i < test::kCrashTracks; ++i) {
    proto::TrackInfo info;
    info.file = "track " + std::to_string(i + 1) + ".wav";
    info.label = "In " + std::to_string(i + 1);
    t.tracks.push_back(std::move(info));
  }
  return t;
}

// The audio side: one block every 256 frames of real time; a full ring drops the block.
void feed(Slab& slab, CrashShared& sh, const std::atomic<bool>& stop) {
  const rt::MonotonicClock& clock = rt::MonotonicClock::instance();
  const std::uint64_t t0 = clock.now_ns();
  std::vector<float> block(test::kCrashBlock);
  for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
    clock.sleep_until(t0 + n * test::kCrashBlock * 1'000'000'000 / test::kCrashRate);
    const std::uint64_t w = slab.written.load(std::memory_order_relaxed);
    const std::uint64_t r = slab.read.load(std::memory_order_acquire);
    const std::uint64_t pos = n * test::kCrashBlock;
    if (w + test::kCrashBlock - r > slab.capacity()) {
      slab.drop(test::kCrashBlock);
      sh.dropped.fetch_add(test::kCrashBlock);
      sh.committed.store(pos + test::kCrashBlock);
      continue;
    }
    for (std::size_t k = 0; k < slab.channels(); ++k) {
      for (std::uint64_t i = 0; i < test::kCrashBlock; ++i) block[i] = test::crash_ramp(k, pos + i);
      slab.write(w % slab.capacity(), test::kCrashBlock, k, block);
    }
    sh.committed.store(pos + test::kCrashBlock);
    slab.commit(test::kCrashBlock);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int fd = ::open(argv[2], O_RDWR);
  if (fd < 0) return 3;
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) return 3;
  auto& sh = *static_cast<CrashShared*>(page);
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));

  const RecorderEnv env{posix_file_io(), rt::MonotonicClock::instance(), argv[1]};
  for (std::uint64_t k = 0;; ++k) {
    sh.set(k, Phase::Opening);
    sh.committed.store(0);
    sh.dropped.store(0);
    auto slab = Slab::make(test::kCrashTracks, kSlabSeconds * test::kCrashRate);
    auto opened = open_take_steps(env, {take_named("take " + std::to_string(k)), "", "", slab, 0});
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      return 1;
    }
    std::optional<Recording> cur = std::move(*opened);
    sh.set(k, Phase::Recording);
    std::atomic<bool> stop{false};
    std::thread feeder([&] { feed(*slab, sh, stop); });
    const std::uint64_t length_ms = std::uniform_int_distribution<std::uint64_t>(300, 3000)(rng);
    const std::uint64_t end = env.clock.now_ns() + length_ms * 1'000'000;
    while (cur && env.clock.now_ns() < end) {
      const Reports r = upkeep(env, cur);
      if (r.failed) std::fprintf(stderr, "%s\n", r.failed->text.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.store(true);
    feeder.join();
    if (!cur) return 1;
    sh.set(k, Phase::Finishing);
    std::move(*cur).finish();
    sh.set(k, Phase::Idle);
    sh.finished.fetch_add(1);
  }
}
