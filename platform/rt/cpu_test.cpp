// Per-core load from the kernel's counters, performance cores from fake sysfs trees, and the
// automatic worker count.

#include "platform/rt/cpu.hpp"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using rt::CoreTicks;

TEST(CoreLoad, PercentBusyPerCoreSinceTheLastTake) {
  // The summary line and "intr" must be skipped, and cpu1, with only the four required fields,
  // must still count.
  const auto stat = rt::parse_proc_stat(
      "cpu  10 0 10 80 0 0 0 0 0 0\n"
      "cpu0 5 1 2 40 4 1 1 1 0 0\n"
      "cpu1 7 0 3 50\n"
      "intr 12345\n");
  ASSERT_EQ(stat.size(), 2u);
  // Interrupts and steal count as system time, I/O wait as idle.
  EXPECT_EQ(stat[0], (CoreTicks{5, 5, 44, 1}));
  EXPECT_EQ(stat[1], (CoreTicks{7, 3, 50, 0}));

  rt::CoreLoad load;
  // UINT64_MAX - 4 is five ticks short of wrapping to 0, so the later reading of 5 means ten ticks
  // passed.
  EXPECT_TRUE(load.take({{0, 0, 0, 0}, {UINT64_MAX - 4, 0, 0, 0}}).empty())
      << "the first take is a baseline";
  // Core 0: 30 busy of 100; core 1 had no ticks at all.
  EXPECT_EQ(load.take({{20, 5, 70, 5}, {UINT64_MAX - 4, 0, 0, 0}}),
            (std::vector<std::uint8_t>{30, 0}));
  // All busy, nothing idle; a counter that wrapped still counts the ticks in between.
  EXPECT_EQ(load.take({{120, 5, 70, 5}, {5, 0, 0, 0}}), (std::vector<std::uint8_t>{100, 100}));
  // Core 0 gained one user tick and nothing else, so 100; core 1 gained one user and one idle
  // tick, so 50.
  EXPECT_EQ(load.take({{121, 5, 70, 5}, {6, 0, 1, 0}}), (std::vector<std::uint8_t>{100, 50}));
  // A core came online: a new baseline.
  EXPECT_TRUE(load.take({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}).empty());
  EXPECT_TRUE(load.take({}).empty()) << "counters that cannot be read";
  // The empty take before this cleared the baseline, so even a good reading has nothing to be
  // compared with.
  EXPECT_TRUE(load.take({{2, 2, 2, 2}}).empty());
}

// Uses the real /proc/stat. The two takes may fall within one tick, where each load is 0, so only
// the presence and the upper bound of the values are checked.
TEST(CoreLoad, ReadsThisMachine) {
  rt::CoreLoad load;
  EXPECT_TRUE(load.take().empty());
  const auto second = load.take();
  EXPECT_FALSE(second.empty());
  for (auto pct : second) EXPECT_LE(pct, 100);
}

// A temporary directory laid out like /sys, one per object and removed with it. A test writes just
// the files its case needs; those left out stand for what the kernel does not provide.
class FakeSys {
 public:
  FakeSys() {
    std::string pattern = (fs::temp_directory_path() / "cv-sys-XXXXXX").string();
    // mkdtemp replaces the X's in place and returns a pointer into `pattern`, so the string must
    // be writable and root_ takes its own copy of the path.
    root_ = ::mkdtemp(pattern.data());
  }
  ~FakeSys() { fs::remove_all(root_); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // code under test reads it. The newline matches how sysfs ends its values.
    std::ofstream(root_ / rel) << text << "\n";
  }
  // Logical CPU `cpu` on core `core` of package 0, with a capacity when given.
  void cpu(unsigned cpu, unsigned core, std::optional<unsigned> capacity = std::nullopt) {
    const std::string dir = "devices/system/cpu/cpu" + std::to_string(cpu) + "/";
    write(dir + "topology/physical_package_id", "0");
    write(dir + "topology/core_id", std::to_string(core));
    if (capacity) write(dir + "cpu_capacity", std::to_string(*capacity));
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(PerformanceCores, FromTheTopology) {
  {
    SCOPED_TRACE("4 cores with two threads each");
    FakeSys sys;
    sys.write("devices/system/cpu/online", "0-7");
    // CPUs 0 and 4 get core 0, 1 and 5 get core 1, and so on: eight logical CPUs on four cores.
    for (unsigned c = 0; c < 8; ++c) sys.cpu(c, c % 4);
    // nullopt is passed explicitly because the default argument would apply this machine's own
    // affinity mask to the fake CPUs.
    EXPECT_EQ(rt::performance_cores(sys.root(), std::nullopt), 4u);
  }
  {
    SCOPED_TRACE("8 performance cores with two threads each and 4 efficiency cores, named");
    FakeSys sys;
    sys.write("devices/system/cpu/online", "0-19");
    for (unsigned c = 0; c < 16; ++c) sys.cpu(c, c / 2);
    // Ids 116 to 119 stay clear of 0 to 7, so counting without the filter would give 12, not 8.
    for (unsigned c = 16; c < 20; ++c) sys.cpu(c, 100 + c);
    sys.write("devices/cpu_core/cpus", "0-15");
    sys.write("devices/cpu_atom/cpus", "16-19");
    EXPECT_EQ(rt::performance_cores(sys.root(), std::nullopt), 8u);
  }
  {
    SCOPED_TRACE("three capacity levels: all but the lowest");
    FakeSys sys;
    // The same CPUs as "0-7", written to take ranges and a single number through the list parser.
    sys.write("devices/system/cpu/online", "0-3,4,5-7");
    for (unsigned c = 0; c < 4; ++c) sys.cpu(c, c, 446);
    for (unsigned c = 4; c < 7; ++c) sys.cpu(c, c, 871);
    sys.cpu(7, 7, 1024);
    // The four CPUs at 446 drop out, leaving three at 871 and one at 1024.
    EXPECT_EQ(rt::performance_cores(sys.root(), std::nullopt), 4u);
  }
  {
    SCOPED_TRACE("no topology: the logical CPUs");
    FakeSys sys;
    sys.write("devices/system/cpu/online", "0-5");
    // The first CPU has no topology files, so the physical count is given up and the six online
    // CPUs are counted.
    EXPECT_EQ(rt::performance_cores(sys.root(), std::nullopt), 6u);
  }
  {
    SCOPED_TRACE("nothing readable: what the process is told");
    FakeSys sys;
    const unsigned n = std::thread::hardware_concurrency();
    EXPECT_EQ(rt::performance_cores(sys.root(), std::nullopt),
              n > 0 ? std::optional<unsigned>(n) : std::nullopt);
  }
}

// Only the CPUs the process may run on count (a container's cpuset, taskset): the physical
// cores among them, of the performance level when one of those is allowed.
TEST(PerformanceCores, AmongTheCpusItMayRunOn) {
  FakeSys smt, hybrid, bare;
  smt.write("devices/system/cpu/online", "0-7");
  for (unsigned c = 0; c < 8; ++c) smt.cpu(c, c % 4);
  hybrid.write("devices/system/cpu/online", "0-19");
  for (unsigned c = 0; c < 16; ++c) hybrid.cpu(c, c / 2);
  for (unsigned c = 16; c < 20; ++c) hybrid.cpu(c, 100 + c);
  hybrid.write("devices/cpu_core/cpus", "0-15");
  bare.write("devices/system/cpu/online", "0-5");
  // Left without files, so that only the allowed list can supply the count.
  FakeSys nothing;
  // `sys` points at one of the trees above, which outlive the rows. `allowed` goes to the call as
  // the affinity mask would. For example, CPUs 0 to 7 of the hybrid tree are cores 0 to 3, so 4;
  // with 17 and 19 alone the performance filter leaves nothing and both efficiency cores count.
  struct Row {
    const char* what;
    const FakeSys* sys;
    std::vector<unsigned> allowed;
    unsigned cores;
  };
  for (const auto& r :
       std::vector<Row>{{"both threads of one core", &smt, {0, 4}, 1},
                        {"one thread of each core", &smt, {0, 1, 2, 3}, 4},
                        {"two cores with both their threads", &smt, {1, 2, 5, 6}, 2},
                        {"half the performance threads and the efficiency cores",
                         &hybrid,
                         {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19},
                         4},
                        {"only efficiency cores", &hybrid, {17, 19}, 2},
                        {"no topology: the logical CPUs allowed", &bare, {0, 2, 4}, 3},
                        {"nothing readable: the CPUs allowed", &nothing, {3, 9}, 2}})
    EXPECT_EQ(rt::performance_cores(r.sys->root(), r.allowed), r.cores) << r.what;
}

// The mask as the kernel keeps it: a thread pinned to one CPU of its own counts one core.
TEST(PerformanceCores, AThreadPinnedToOneCpuCountsOne) {
  std::optional<unsigned> counted;
  std::optional<std::vector<unsigned>> mask;
  // Pinning happens on a thread of its own, so the test runner's mask stays as it was.
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    // CPU 0 may be outside the allowed set, so the first permitted one is searched for; pinning to
    // a forbidden CPU would fail.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    mask = rt::allowed_cpus();
    // The default argument is evaluated at the call, on this pinned thread, so it sees the one-CPU
    // mask.
    counted = rt::performance_cores();
  }).join();
  // A failed ASSERT in the lambda leaves only the lambda. `mask` is then still empty, and this
  // stops the test before it is dereferenced.
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->size(), 1u);
  EXPECT_EQ(counted, 1u);
}

TEST(AutoThreads, TwoFewerThanThePerformanceCoresAtMostEight) {
  // 12 less two is 10, cut to 8; for 2 and 1 the result is 0, not a wrapped number.
  const std::pair<std::optional<unsigned>, unsigned> cases[] = {
      {8, 6}, {12, 8}, {2, 0}, {1, 0}, {4, 2}, {std::nullopt, 0}};
  for (const auto& [cores, workers] : cases) EXPECT_EQ(rt::auto_threads_for(cores), workers);
  EXPECT_EQ((rt::AutoThreads{std::nullopt, 0}.text()),
            "engine threads: Auto is off on this platform");
  EXPECT_EQ((rt::AutoThreads{8, 6}.text()), "engine threads: Auto cores=8 workers=6");
  // Once per process.
  EXPECT_EQ(&rt::auto_threads(), &rt::auto_threads());
  // The real core count differs by machine, so only the relation between the two fields is
  // checked.
  EXPECT_EQ(rt::auto_threads().workers, rt::auto_threads_for(rt::auto_threads().cores));
}

}  // namespace
