#include "platform/audio/promote.hpp"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace audio_io {

bool realtime_allowed() {
  const char* v = std::getenv("CV_RT");
  if (!v) return true;
  return !(std::strcmp(v, "off") == 0 || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 ||
           std::strcmp(v, "no") == 0);
}

bool promote_thread(std::uint32_t frames, std::uint32_t rate) {
  if (!realtime_allowed() || frames == 0 || rate == 0) return false;
  // One fixed priority below the kernel's own threaded interrupts (50 is their default): the
  // block length decides nothing under SCHED_FIFO, only whether promotion is worth it.
  sched_param p{};
  p.sched_priority = 40;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

void demote_thread() {
  sched_param p{};
  p.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
}

}  // namespace audio_io
