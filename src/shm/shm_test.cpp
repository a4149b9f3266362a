// Named mappings, the segment's wake word across processes, and the sweep of dead engines'
// objects.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/process.hpp"
#include "src/shm/segment.hpp"
#include "src/shm/shm.hpp"

namespace shm {
namespace {

std::string name_of(const std::string& what) {
  return "/cv-" + std::to_string(::getpid()) + "-test-" + what;
}

bool exists(const std::string& name) {
  const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// An object made by hand, as another build would make it.
void make_raw(const std::string& name, off_t size) {
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(Shm, OpensOnlyObjectsLargeEnoughForTheRecord) {
  const auto small = name_of("small"), exact = name_of("exact"), big = name_of("big");
  make_raw(small, kSegmentSize - 1);
  make_raw(exact, kSegmentSize);
  make_raw(big, kSegmentSize + 4096);
  auto s = Shm<Segment>::open(small, false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), small + " has another layout");
  EXPECT_TRUE(Shm<Segment>::open(exact, false));
  EXPECT_TRUE(Shm<Segment>::open(big, false));
  for (const auto& n : {small, exact, big}) ::shm_unlink(n.c_str());
}

TEST(Shm, CreateIsExclusiveAndOnlyTheCreatorUnlinks) {
  const auto name = name_of("owner");
  {
    auto a = Shm<Segment>::open(name, true);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->name(), name);
    a->get().seq = 77;
    auto again = Shm<Segment>::open(name, true);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("shm_open " + name + ": ")) << again.error();
    {
      auto b = Shm<Segment>::open(name, false);
      ASSERT_TRUE(b);
      EXPECT_FALSE(b->name());
      EXPECT_EQ(b->get().seq, 77u);  // the existing object was left as it was
    }
    EXPECT_TRUE(exists(name));  // a dropped opener leaves the name
  }
  EXPECT_FALSE(exists(name));  // a dropped creator removes it
  auto missing = Shm<Segment>::open(name, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("shm_open " + name));
  auto nul = Shm<ProcWord>::open(std::string("/cv-x\0y", 7), true);
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().find("at 5"), std::string::npos) << nul.error();
}

TEST(Shm, WakeReachesAWaiterInAnotherProcess) {
  const auto name = name_of("word"), done_name = name_of("done");
  auto w = Shm<ProcWord>::open(name, true);
  ASSERT_TRUE(w);
  auto done = Shm<ProcWord>::open(done_name, true);
  ASSERT_TRUE(done);
  const pid_t child = ::fork();
  if (child == 0) {
    // Sleeps on the word as a host lane does, then reports what it saw.
    auto cw = Shm<ProcWord>::open(name, false);
    auto cd = Shm<ProcWord>::open(done_name, false);
    if (!cw || !cd) ::_exit(2);
    wake(cd->get());
    while (cw->get().word.load() == 0) wait(cw->get(), 0, 10'000'000'000);
    ::_exit(0);
  }
  for (int i = 0; i < 10 && done->get().word.load() == 0; ++i) wait(done->get(), 0, 1'000'000'000);
  EXPECT_EQ(done->get().word.load(), 1u);
  // The child is about to sleep or asleep; a lost wake would leave it there for 10 s.
  const auto t0 = std::chrono::steady_clock::now();
  wake(w->get());
  int status = 0;
  if (done->get().word.load() == 0) ::kill(child, SIGKILL);  // it never got going
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Shm, SweepRemovesObjectsOfDeadPidsOnly) {
  // A pid that just ended: pids are not reused this quickly.
  auto c = platform::process::spawn({.argv = {"true"}});
  ASSERT_TRUE(c);
  const pid_t dead = c->pid();
  ASSERT_TRUE(c->wait());
  const std::string stale = "/cv-" + std::to_string(dead) + "-3";
  const std::string live = "/cv-" + std::to_string(::getpid()) + "-sweep";
  const std::string bench = "/cv-bench-" + std::to_string(dead) + "-1";
  make_raw(stale, 4);
  make_raw(live, 4);
  make_raw(bench, 4);
  const auto removed = sweep_stale();
  EXPECT_NE(std::find(removed.begin(), removed.end(), stale), removed.end());
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(live));
  EXPECT_TRUE(exists(bench));
  ::shm_unlink(live.c_str());
  ::shm_unlink(bench.c_str());

  EXPECT_EQ(pid_of_name("cv-123-p4"), 123);
  EXPECT_EQ(pid_of_name("cv-123-9"), 123);
  for (auto bad : {"cv-bench-1-2", "cv--1", "cv-12", "cv-0-1", "cv-1x-2", "x-cv-1-2"})
    EXPECT_FALSE(pid_of_name(bad)) << bad;
}

TEST(Shm, StatisticsSaturateAndRaiseOnly) {
  Segment* s = new Segment{};
  raise(s->busy_max_us, 10);
  raise(s->busy_max_us, 5);
  EXPECT_EQ(take(s->busy_max_us), 10u);
  EXPECT_EQ(s->busy_max_us, 0u);
  EXPECT_EQ(micros(5000, 1000), 0u);
  EXPECT_EQ(micros(0, 5'000'000'000'000'000ull), 0xFFFFFFFFu);
  EXPECT_EQ(micros(1000, 3999), 2u);
  delete s;
}

}  // namespace
}  // namespace shm
