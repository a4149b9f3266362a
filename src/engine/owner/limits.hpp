#pragma once
// The engine's open-files limit: raised to 4096 or the hard limit, whichever is lower, and
// never lowered.

#include <sys/resource.h>

namespace engine {

inline constexpr rlim_t kOpenFilesTarget = 4096;

// The soft limit to set for the current soft and hard limits.
rlim_t open_files_soft(rlim_t soft, rlim_t hard);

// Raises the limit; logs "the open files limit stays as it is" when it cannot.
void raise_open_files();

}  // namespace engine
