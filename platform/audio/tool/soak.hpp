#pragma once
#include <cstdint>

namespace cv_audio {
// Runs the follower soak for `seconds` (settling for the first `settle_s`) and prints its
// figures; not 0 only when it could not start.
int soak(std::uint64_t seconds, std::uint64_t settle_s);
}  // namespace cv_audio
