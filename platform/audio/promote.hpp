#pragma once
// Real-time promotion of an I/O thread: thin forwards to the real-time helpers, where it lives.

#include <cstdint>

namespace audio_io {

// rt::realtime_allowed: false when the environment says CV_RT=off (or 0, false, no).
bool realtime_allowed();

// rt::promote: SCHED_FIFO when allowed and granted, false otherwise; never an error.
bool promote_thread(std::uint32_t frames, std::uint32_t rate);

// rt::demote: back to SCHED_OTHER.
void demote_thread();

}  // namespace audio_io
