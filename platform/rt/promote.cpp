#include "platform/rt/promote.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace rt {

bool realtime_allowed() {
  const char* v = std::getenv("CV_RT");
  if (!v) return true;
  return !(std::strcmp(v, "off") == 0 || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 ||
           std::strcmp(v, "no") == 0);
}

bool promote(std::uint32_t frames, std::uint32_t rate) {
  if (!realtime_allowed() || frames == 0 || rate == 0) return false;
  // One fixed priority below the kernel's own threaded interrupts (50 is their default): the
  // block length decides nothing under SCHED_FIFO, only whether promotion is worth it.
  sched_param p{};
  p.sched_priority = 40;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

void demote() {
  sched_param p{};
  p.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
}

Workgroup Workgroup::of_this_thread() {
  int policy = SCHED_OTHER;
  sched_param p{};
  if (pthread_getschedparam(pthread_self(), &policy, &p) != 0) {
    policy = SCHED_OTHER;
    p.sched_priority = 0;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
    // Unknown: an empty set, which join leaves alone.
    CPU_ZERO(&cpus);
  }
  return Workgroup(policy, p.sched_priority, cpus);
}

Joined Workgroup::join() const {
  Joined out;
  if (CPU_COUNT(&cpus_) > 0) out.cpus = sched_setaffinity(0, sizeof cpus_, &cpus_) == 0;
  const bool realtime = policy_ == SCHED_FIFO || policy_ == SCHED_RR;
  if (realtime && !realtime_allowed()) return out;
  sched_param p{};
  p.sched_priority = priority_;
  out.policy = pthread_setschedparam(pthread_self(), policy_, &p) == 0;
  return out;
}

}  // namespace rt
