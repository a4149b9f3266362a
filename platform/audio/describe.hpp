#pragma once
// A host's devices as text for people: what `cv-audio list` prints.

#include <string>

#include "platform/audio/audio_io.hpp"

namespace audio_io {

// Every device of the host with its directions' ranges (formats of equal channels, rates and
// buffer range on one line) and default configurations, or the text of what could not be read.
std::string describe(Host& host);

}  // namespace audio_io
