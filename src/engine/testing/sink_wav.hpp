#pragma once
// Process tests hear the engine through a virtual device's Wav sink: the file it wrote, read
// back. A program that includes this links sndfile.

#include <sndfile.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace engine::test {

// A WAV file's left channel, its rate and channel count; not `opened` when it cannot be read.
struct SinkWav {
  bool opened = false;
  int channels = 0, rate = 0;
  std::vector<float> left;
};

inline SinkWav read_wav(const std::filesystem::path& path) {
  SinkWav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return w;
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  w.opened = true;
  w.channels = info.channels;
  w.rate = info.samplerate;
  w.left.resize(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < w.left.size(); ++i) w.left[i] = frames[i * info.channels];
  return w;
}

}  // namespace engine::test
