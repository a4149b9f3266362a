/*
 * Forwards the audio library's real-time promotion calls unchanged to the rt helpers and holds no
 * state.
 */
#include "platform/audio/promote.hpp"

#include "platform/rt/promote.hpp"

namespace audio_io {

bool realtime_allowed() {
  return rt::realtime_allowed();
}
bool promote_thread(std::uint32_t frames, std::uint32_t rate) {
  return rt::promote(frames, rate);
}
void demote_thread() {
  rt::demote();
}

}  // namespace audio_io
