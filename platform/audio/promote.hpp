#pragma once
// Real-time promotion of an I/O thread. Belongs with the real-time helpers once they have it.

#include <cstdint>

namespace audio_io {

// False when the environment says CV_RT=off (or 0, false, no).
bool realtime_allowed();

// Puts the calling thread under SCHED_FIFO for blocks of `frames` at `rate`. False when not
// allowed or refused (EPERM on most desktops); never an error. Only threads that sleep between
// cycles may ask: nothing may spin at that priority.
bool promote_thread(std::uint32_t frames, std::uint32_t rate);

// Back to the ordinary policy (SCHED_OTHER).
void demote_thread();

}  // namespace audio_io
