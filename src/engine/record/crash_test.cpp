// A writer recording 32 tracks is killed with SIGKILL at random moments (some in a take's
// first 100 ms, some while it finishes); recovery then leaves every take closed, its files
// readable by outside programs, whole frames, the ramp intact frame for frame with silence
// only where blocks were dropped, and every whole frame the files held when the writer died,
// never more than the feeder had committed nor less than it less what the writer let it run
// ahead of the files.

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "src/engine/record/listing.hpp"
#include "src/engine/record/recover.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/engine/record/track.hpp"
#include "src/engine/record/wav.hpp"
#include "src/engine/record/writer/crash_shared.hpp"

extern char** environ;

namespace engine::record {
namespace {

namespace fs = std::filesystem;
using test::CrashShared;
using test::Phase;

constexpr std::uint64_t kRingAndMore = kSlabSeconds * test::kCrashRate + test::kCrashOverRing;
// A track writes once this many frames are pending (float samples).
constexpr std::uint64_t kHeldBack = kWriteAt / 4;

// The whole frames every track file of the take in `folder` holds, read before recovery
// touches them; none without a sidecar.
std::optional<std::uint64_t> frames_on_disk(const fs::path& folder) {
  const auto take = read_take(folder);
  if (!take) return std::nullopt;
  std::optional<std::uint64_t> shortest;
  for (const proto::TrackInfo& t : take->tracks) {
    const std::uint64_t size = test::size_of(folder / t.file);
    const std::uint64_t n = size > wav::kFloatHeaderLen ? (size - wav::kFloatHeaderLen) / 4 : 0;
    shortest = std::min(shortest.value_or(n), n);
  }
  return shortest.value_or(0);
}

bool sox_reads(const fs::path& p, std::uint64_t frames) {
  const std::string cmd = "/usr/bin/sox --i -s '" + p.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    std::array<char, 64> buf;
    while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), f))
      out.append(buf.data(), n);
    ::pclose(f);
  }
  return out == std::to_string(frames) + "\n";
}

struct Writer {
  pid_t pid = -1;
  CrashShared* shared = nullptr;
};

Writer spawn(const fs::path& recordings, const fs::path& page, std::uint64_t seed) {
  Writer w;
  const int fd = ::open(page.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, 4096) != 0) return w;
  void* m = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return w;
  w.shared = new (m) CrashShared();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const std::string seed_text = std::to_string(seed);
  std::vector<std::string> args{CV_TAKE_WRITER, recordings.string(), page.string(), seed_text};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&w.pid, CV_TAKE_WRITER, &fa, nullptr, argv.data(), environ) != 0) w.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return w;
}

// Polls the shared page until `ready` holds; false after 20 s or when the writer died.
template <class F>
bool wait_for(const Writer& w, F ready) {
  for (int i = 0; i < 20000; ++i) {
    if (ready(*w.shared)) return true;
    if (::waitpid(w.pid, nullptr, WNOHANG) == w.pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// One float track file after recovery: readable outside, whole frames, every frame holding
// track k's ramp at its own take frame, or silence where blocks were dropped: nowhere without
// drops, and everywhere the take's gaps say. Returns its frames.
std::int64_t check_track(const fs::path& f, std::size_t k, bool had_drops,
                         const std::vector<proto::Gap>& gaps) {
  const std::uint64_t size = test::size_of(f);
  EXPECT_GE(size, wav::kFloatHeaderLen) << f;
  if (size < wav::kFloatHeaderLen) return -1;
  EXPECT_EQ((size - wav::kFloatHeaderLen) % 4, 0u) << f;
  const std::uint64_t frames = (size - wav::kFloatHeaderLen) / 4;
  SF_INFO info{};
  SNDFILE* sf = sf_open(f.c_str(), SFM_READ, &info);
  EXPECT_NE(sf, nullptr) << f;
  if (!sf) return -1;
  EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames)) << f;
  std::vector<float> got(frames);
  EXPECT_EQ(sf_readf_float(sf, got.data(), static_cast<sf_count_t>(frames)),
            static_cast<sf_count_t>(frames));
  sf_close(sf);
  std::vector<bool> silent(frames, false);
  for (const auto& [at, n] : gaps)
    for (std::uint64_t i = at; i < at + n && i < frames; ++i) silent[i] = true;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float ramp = test::crash_ramp(k, i);
    const bool ok = silent[i]   ? got[i] == 0.0f
                    : had_drops ? got[i] == ramp || got[i] == 0.0f
                                : got[i] == ramp;
    if (ok) continue;
    ADD_FAILURE() << f << " frame " << i << " holds " << got[i] << ", not " << ramp
                  << (silent[i] ? " but silence" : "");
    break;
  }
  EXPECT_TRUE(sox_reads(f, frames)) << f;
  return static_cast<std::int64_t>(frames);
}

TEST(Crash, KilledWritersLeaveTakesThatRecoverWhole) {
  test::TestDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937_64 rng(std::random_device{}());
  std::map<Phase, int> kills;
  int dropped_rounds = 0;
  for (int round = 0; round < 20; ++round) {
    const std::uint64_t seed = rng();
    SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed));
    const fs::path recordings = dir / ("r" + std::to_string(round));
    fs::create_directories(recordings);
    Writer w = spawn(recordings, dir / ("page" + std::to_string(round)), seed);
    ASSERT_GT(w.pid, 0);
    ASSERT_NE(w.shared, nullptr);
    CrashShared& sh = *w.shared;

    // Where the kill lands: a take's first 100 ms, its finishing steps, or anywhere.
    std::mt19937_64 pick(seed);
    const int mode = round % 3;
    const std::uint64_t first_take = pick() % 2;
    bool ok = true;
    if (mode == 0) {
      ok = wait_for(w, [&](const CrashShared& s) {
        return s.take() >= first_take && s.phase() == Phase::Recording;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(pick() % 100'000));
    } else if (mode == 1) {
      ok = wait_for(w, [&](const CrashShared& s) {
        return s.take() >= first_take && s.phase() == Phase::Finishing;
      });
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500 + pick() % 2000));
    }
    ::kill(w.pid, SIGKILL);
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    ASSERT_TRUE(ok) << "the writer stopped on its own";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::uint64_t last = sh.take();
    const Phase at = sh.phase();
    ++kills[at];
    dropped_rounds += sh.dropped.load() > 0 ? 1 : 0;
    const bool started = at != Phase::Idle || sh.finished.load() > 0;
    const std::uint64_t committed = sh.committed.load();
    const std::uint64_t dropped = sh.dropped.load();
    const bool drops = dropped > 0;
    const std::uint64_t lead = sh.lead.load();
    ::munmap(w.shared, 4096);
    // The feeder runs only as far as the writer lets it past an upkeep: a tick, or once a ring
    // and four blocks, of which only the four are dropped (fewer when the kill came first).
    EXPECT_TRUE(lead == 0 || lead == test::kCrashTick || lead == kRingAndMore) << lead;
    EXPECT_LE(dropped, lead == kRingAndMore ? test::kCrashOverRing : 0u) << lead;
    // The feeder's count is no lower bound: a writer held up by the disk still had the ring,
    // the blocks it drained but had not written, and dropped blocks whose silence was still
    // to come. What the files held is.
    const std::optional<std::uint64_t> held =
        at == Phase::Opening ? std::nullopt
                             : frames_on_disk(recordings / ("take " + std::to_string(last)));

    recover_all(posix_file_io(), recordings);

    std::vector<proto::TakeInfo> list;
    walk(recordings, "", 0, list);
    bool last_seen = false;
    for (const proto::TakeInfo& e : list) {
      SCOPED_TRACE(e.name);
      const fs::path folder = recordings / e.name;
      if (e.folder) {  // killed between making the folder and writing its sidecar
        EXPECT_EQ(e.name, "take " + std::to_string(last));
        EXPECT_TRUE(fs::is_empty(folder));
        continue;
      }
      const auto take = read_take(folder);
      ASSERT_TRUE(take);
      EXPECT_FALSE(take->open);
      const bool is_last = e.name == "take " + std::to_string(last);
      last_seen = last_seen || is_last;
      std::optional<std::int64_t> shortest;
      for (std::size_t k = 0; k < take->tracks.size(); ++k) {
        const fs::path f = folder / take->tracks[k].file;
        // Killed while the track files were made: a file may be missing or lack its header.
        if (is_last && at == Phase::Opening &&
            (!fs::exists(f) || test::size_of(f) < wav::kFloatHeaderLen))
          continue;
        const std::int64_t n = check_track(f, k, drops || take->dropped > 0, take->gaps);
        shortest = std::min(shortest.value_or(n), n);
      }
      EXPECT_EQ(static_cast<std::int64_t>(take->frames), shortest.value_or(0));
      if (is_last && at != Phase::Opening) {
        EXPECT_LE(take->frames, committed);
        EXPECT_EQ(std::optional(take->frames), held) << "committed " << committed;
        // Behind the feeder by at most what it was let run past the last upkeep and what
        // each track holds back for a whole write, in the feeder's own frames.
        EXPECT_LE(committed - std::min(committed, take->frames), lead + kHeldBack)
            << "committed " << committed << " lead " << lead;
      }
    }
    if (started && at != Phase::Opening) {
      EXPECT_TRUE(last_seen);
    }
  }
  std::printf(
      "kills while opening %d, recording %d, finishing %d, between takes %d; %d with drops\n",
      kills[Phase::Opening], kills[Phase::Recording], kills[Phase::Finishing], kills[Phase::Idle],
      dropped_rounds);
}

}  // namespace
}  // namespace engine::record
