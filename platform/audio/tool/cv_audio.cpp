// cv-audio: the audio devices this machine offers, as the engine will see them.
//
//   cv-audio list          every ALSA device, the JACK server that answers ($JACK_DEFAULT_SERVER,
//                          else "default"; none is started), and the virtual devices of the
//                          file that CV_VIRTUAL_AUDIO names when it is set
//   cv-audio list --null   the ALSA "null" PCM too
//
// The follower soak, which runs the engine's follower streams, is the engine's cv-audio-soak.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>

#include "platform/audio/alsa_host.hpp"
#include "platform/audio/jack_host.hpp"
#include "platform/audio/describe.hpp"
#include "platform/audio/virtual_host.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "list") != 0) {
    std::fprintf(stderr, "usage: cv-audio list [--null]\n");
    return 2;
  }
  const auto warn = [](const std::string& text) {
    std::fprintf(stderr, "cv-audio: %s\n", text.c_str());
  };
  audio_io::AlsaOptions options{.warn = warn};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--null") == 0) {
      options.include_null = true;
    } else {
      std::fprintf(stderr, "cv-audio: unknown option %s\nusage: cv-audio list [--null]\n", argv[i]);
      return 2;
    }
  }
  int status = 0;
  auto virt = audio_io::host_from_env();
  if (!virt) {
    std::fprintf(stderr, "cv-audio: CV_VIRTUAL_AUDIO: %s\n", virt.error().c_str());
    status = 1;
  } else if (*virt) {
    std::fputs(audio_io::describe(**virt).c_str(), stdout);
  }
  audio_io::AlsaHost alsa(options);
  std::fputs(audio_io::describe(alsa).c_str(), stdout);
  if (auto list = alsa.devices(); list && list->empty() && !options.include_null)
    std::fputs(
        "  (no sound card found: --null lists ALSA's null PCM, and CV_VIRTUAL_AUDIO may name "
        "a file of virtual devices)\n",
        stdout);
  audio_io::JackHost jack({.warn = warn});
  std::fputs(audio_io::describe(jack).c_str(), stdout);
  return status;
}
