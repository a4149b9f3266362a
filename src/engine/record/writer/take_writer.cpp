// The writer the crash test starts and kills: takes of 32 float tracks one after another,
// each fed by a thread on a clock of the writer's: after each upkeep tick the feeder may write
// kCrashTick frames more (once in some takes a whole ring more, which it must partly drop),
// and the writer waits until it has, so how far the files trail the feeder is a count of
// frames, not how the machine keeps up. Each take is finished after a random length. Where it
// is and how far its feeder got go into the shared page.
//
//   engine_record_take_writer <recordings folder> <shared page file> <seed>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/record/file_io.hpp"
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

// The real calls, but a volume always roomy: what the kills leave is what this writer is for,
// and the refusal to start or go on near a full disk (tested on its own) would end it on a
// machine whose disk other work has filled, with no kill to recover from.
class RoomyIo : public PosixFileIo {
 public:
  IoResult<std::uint64_t> free_space(const std::filesystem::path&) override {
    return std::uint64_t{1} << 50;
  }
};

// The feeder's clock: frames it may write (`allowed`) and frames it wrote or dropped (`fed`).
struct Pace {
  std::atomic<std::uint64_t> allowed{0};
  std::atomic<std::uint64_t> fed{0};
  std::atomic<bool> stop{false};
};

// The audio side: block n once its frames are allowed; a full ring drops the block.
void feed(Slab& slab, CrashShared& sh, Pace& pace) {
  std::vector<float> block(test::kCrashBlock);
  for (std::uint64_t n = 0;; ++n) {
    const std::uint64_t pos = n * test::kCrashBlock;
    for (std::uint64_t a = pace.allowed.load(); a < pos + test::kCrashBlock;
         a = pace.allowed.load()) {
      if (pace.stop.load()) return;
      pace.allowed.wait(a);
    }
    if (pace.stop.load()) return;
    const std::uint64_t w = slab.written.load(std::memory_order_relaxed);
    const std::uint64_t r = slab.read.load(std::memory_order_acquire);
    if (w + test::kCrashBlock - r > slab.capacity()) {
      slab.drop(test::kCrashBlock);
      sh.dropped.fetch_add(test::kCrashBlock);
      sh.committed.store(pos + test::kCrashBlock);
    } else {
      for (std::size_t k = 0; k < slab.channels(); ++k) {
        for (std::uint64_t i = 0; i < test::kCrashBlock; ++i)
          block[i] = test::crash_ramp(k, pos + i);
        slab.write(w % slab.capacity(), test::kCrashBlock, k, block);
      }
      sh.committed.store(pos + test::kCrashBlock);
      slab.commit(test::kCrashBlock);
    }
    pace.fed.store(pos + test::kCrashBlock);
    pace.fed.notify_all();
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

  RoomyIo io;
  const RecorderEnv env{io, rt::MonotonicClock::instance(), argv[1]};
  for (std::uint64_t k = 0;; ++k) {
    sh.set(k, Phase::Opening);
    sh.committed.store(0);
    sh.dropped.store(0);
    sh.lead.store(0);
    auto slab = Slab::make(test::kCrashTracks, kSlabSeconds * test::kCrashRate);
    auto opened = open_take_steps(env, {take_named("take " + std::to_string(k)), "", "", slab, 0});
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      return 1;
    }
    std::optional<Recording> cur = std::move(*opened);
    sh.set(k, Phase::Recording);
    Pace pace;
    std::thread feeder([&] { feed(*slab, sh, pace); });
    const std::uint64_t length_ms = std::uniform_int_distribution<std::uint64_t>(300, 3000)(rng);
    const std::uint64_t length = length_ms * test::kCrashRate / 1000;
    // Some takes run a whole ring and more past one tick's upkeep, as a disk held up would.
    const std::uint64_t ticks = length / test::kCrashTick;
    const std::uint64_t over_at = rng() % 4 == 0 ? rng() % (ticks + 1) : ~std::uint64_t{0};
    for (std::uint64_t t = 0; cur && pace.allowed.load() < length; ++t) {
      const Reports r = upkeep(env, cur);
      if (r.failed) std::fprintf(stderr, "%s\n", r.failed->text.c_str());
      const std::uint64_t step =
          t == over_at ? slab->capacity() + test::kCrashOverRing : test::kCrashTick;
      if (step > sh.lead.load()) sh.lead.store(step);
      const std::uint64_t to = pace.allowed.load() + step;
      pace.allowed.store(to);
      pace.allowed.notify_all();
      for (std::uint64_t f = pace.fed.load(); f < to; f = pace.fed.load()) pace.fed.wait(f);
      // About the feeder's own pace in real time, so kills land early, late and mid-take.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pace.stop.store(true);
    pace.allowed.fetch_add(1);
    pace.allowed.notify_all();
    feeder.join();
    if (!cur) return 1;
    sh.set(k, Phase::Finishing);
    std::move(*cur).finish();
    sh.set(k, Phase::Idle);
    sh.finished.fetch_add(1);
  }
}
