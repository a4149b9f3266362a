/*
 * Works out a new soft limit for open files from the current pair and applies it to the process,
 * logging a warning if reading or setting fails.
 */
#include "src/engine/owner/limits.hpp"

#include <algorithm>

#include "src/engine/owner/log.hpp"

namespace engine {

rlim_t open_files_soft(rlim_t soft, rlim_t hard) {
  const rlim_t target = hard == RLIM_INFINITY ? kOpenFilesTarget : std::min(hard, kOpenFilesTarget);
  if (soft == RLIM_INFINITY) return soft;
  return std::max(soft, target);
}

void raise_open_files() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    // Only the soft limit changes; the hard one goes back as it was read.
    lim.rlim_cur = open_files_soft(lim.rlim_cur, lim.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &lim) == 0) return;
  }
  log().warn("the open files limit stays as it is");
}

}  // namespace engine
