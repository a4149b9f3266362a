/*
 * Reports microphone access as granted, logging that on each call and returning no notice.
 */
#include "src/engine/device/mic.hpp"

#include "src/engine/audio/log.hpp"

namespace engine::device {

std::optional<std::string> mic_denied() {
  audio::audio_log().info("microphone permission=allowed");
  return std::nullopt;
}

}  // namespace engine::device
