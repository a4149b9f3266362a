#pragma once
// What the ALSA host knows of ALSA's jack plug-in before it opens a PCM.

#include <string>

namespace audio_io::detail {

// Whether opening the PCM `pcm` opens a JACK client in this process: its definition in the
// current configuration, or that of a slave it names (however deep), is of type jack. A type
// the user named otherwise for the same module is not seen.
bool opens_jack_client(const std::string& pcm);

}  // namespace audio_io::detail
