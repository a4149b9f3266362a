/*
 * Exercises promotion and workgroup joining against the real scheduler. Policy and CPU changes are
 * made on short-lived threads, so they end with the thread and leave the test runner's alone;
 * results come back through captured references, read after the join. Whether real-time scheduling
 * is granted depends on privilege, so the tests compare what a call reported with what the thread
 * then reads back. CV_RT is set by a guard for the length of a case.
 */
#include "platform/rt/promote.hpp"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// What a fresh thread ends up under after joining `group`.
struct Seen {
  // What join claimed; the fields after it are what the kernel reported afterwards. The -1
  // defaults match no scheduling policy, so a read that never happened shows up.
  rt::Joined joined;
  int policy = -1;
  int priority = -1;
  cpu_set_t cpus{};
};

Seen join_on_new_thread(const rt::Workgroup& group) {
  Seen s;
  std::thread([&] {
    s.joined = group.join();
    sched_param p{};
    pthread_getschedparam(pthread_self(), &s.policy, &p);
    s.priority = p.sched_priority;
    CPU_ZERO(&s.cpus);
    sched_getaffinity(0, sizeof s.cpus, &s.cpus);
  }).join();
  return s;
}

// One CPU the process may run on: the last of its set, so that the set really narrows.
cpu_set_t one_allowed_cpu() {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  // Overwritten at each hit, so it ends as the highest CPU in the set.
  int last = 0;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) last = c;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  return one;
}

// Built before the case's threads start and destroyed after they are joined, so the environment
// does not change while one of them reads it. A null value means unset, and the end of the scope
// leaves the variable unset too.
struct EnvRt {
  explicit EnvRt(const char* v) {
    if (v)
      ::setenv("CV_RT", v, 1);
    else
      ::unsetenv("CV_RT");
  }
  ~EnvRt() { ::unsetenv("CV_RT"); }
};

TEST(Promote, OffInTheEnvironmentOrWithoutABlockRefusesWithoutError) {
  struct Case {
    const char* env;
    std::uint32_t frames, rate;
    bool allowed;
  };
  // The last two rows are allowed by the environment, so their refusal can come only from the zero
  // frames or zero rate.
  for (const Case c : {Case{"off", 256, 48000, false}, Case{"0", 256, 48000, false},
                       Case{"false", 256, 48000, false}, Case{"no", 256, 48000, false},
                       Case{"on", 0, 48000, true}, Case{nullptr, 256, 0, true}}) {
    EnvRt env(c.env);
    EXPECT_EQ(rt::realtime_allowed(), c.allowed) << (c.env ? c.env : "unset");
    // Starts as true so that the false expected below must come from the call.
    bool promoted = true;
    int policy = -1;
    std::thread([&] {
      promoted = rt::promote(c.frames, c.rate);
      sched_param p{};
      pthread_getschedparam(pthread_self(), &policy, &p);
    }).join();
    EXPECT_FALSE(promoted) << (c.env ? c.env : "unset") << ' ' << c.frames << ' ' << c.rate;
    EXPECT_EQ(policy, SCHED_OTHER);
  }
}

TEST(Promote, AllowedPromotionIsTakenOrRefusedAndDemoteReturnsToNormal) {
  EnvRt env(nullptr);
  bool promoted = false;
  int during = -1, after = -1;
  std::thread([&] {
    promoted = rt::promote(256, 48000);  // EPERM without the privilege: false, not an error
    sched_param p{};
    pthread_getschedparam(pthread_self(), &during, &p);
    // Called whether or not promotion was granted; on an ordinary thread it sets what is already
    // there.
    rt::demote();
    pthread_getschedparam(pthread_self(), &after, &p);
  }).join();
  EXPECT_EQ(during, promoted ? SCHED_FIFO : SCHED_OTHER);
  EXPECT_EQ(after, SCHED_OTHER);
}

TEST(Workgroup, JoinTakesTheCpuSetAndWhatPolicyItMay) {
  const cpu_set_t one = one_allowed_cpu();
  struct Case {
    const char* env;
    int policy, priority;
  };
  for (const Case c : {Case{nullptr, SCHED_OTHER, 0}, Case{nullptr, SCHED_FIFO, 40},
                       Case{"off", SCHED_FIFO, 40}}) {
    EnvRt env(c.env);
    const Seen s = join_on_new_thread(rt::Workgroup(c.policy, c.priority, one));
    const std::string what =
        std::string(c.env ? c.env : "unset") + " policy " + std::to_string(c.policy);
    // Holds even where the policy is refused, since join sets the CPUs first and reports them
    // separately.
    EXPECT_TRUE(s.joined.cpus) << what;
    EXPECT_TRUE(CPU_EQUAL(&s.cpus, &one)) << what;
    if (c.policy == SCHED_OTHER) {
      // Staying under the ordinary policy needs no privilege, so this has to succeed.
      EXPECT_TRUE(s.joined.policy) << what;
    }
    if (c.env) {
      EXPECT_FALSE(s.joined.policy) << what;  // promotion turned off everywhere
    }
    // Refused (EPERM) or off: the thread keeps its ordinary policy; granted: it runs like the
    // device thread.
    if (s.joined.policy) {
      EXPECT_EQ(s.policy, c.policy) << what;
      EXPECT_EQ(s.priority, c.priority) << what;
    } else {
      EXPECT_EQ(s.policy, SCHED_OTHER) << what;
    }
  }
}

TEST(Workgroup, CapturesTheDeviceThreadAndAnUnknownCpuSetIsLeftAlone) {
  // A device thread on one CPU: a worker joining its group lands there too.
  const cpu_set_t one = one_allowed_cpu();
  // Optional because a Workgroup has no default constructor and this one is made inside the
  // thread.
  std::optional<rt::Workgroup> group;
  std::thread([&] {
    sched_setaffinity(0, sizeof one, &one);
    group = rt::Workgroup::of_this_thread();
  }).join();
  ASSERT_TRUE(group);
  EXPECT_EQ(group->policy(), SCHED_OTHER);
  EXPECT_TRUE(CPU_EQUAL(&group->cpus(), &one));
  const Seen s = join_on_new_thread(*group);
  EXPECT_TRUE(s.joined.cpus && s.joined.policy);
  EXPECT_TRUE(CPU_EQUAL(&s.cpus, &one));

  cpu_set_t none;
  CPU_ZERO(&none);
  cpu_set_t before;
  CPU_ZERO(&before);
  sched_getaffinity(0, sizeof before, &before);
  // With an empty set join skips the affinity call, so the worker keeps the mask inherited from
  // this thread, the one read into `before`.
  const Seen e = join_on_new_thread(rt::Workgroup(SCHED_OTHER, 0, none));
  EXPECT_FALSE(e.joined.cpus);
  EXPECT_TRUE(CPU_EQUAL(&e.cpus, &before));
}

}  // namespace
