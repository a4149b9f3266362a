#pragma once
// The ALSA host: users' sound cards. Devices come from the PCM hints ("default" and the plughw
// form of every card device), ranges from hw_params tests, and each stream does interleaved
// read/write I/O on a thread of its own. What ALSA's jack plug-in (a user's "default", often)
// does in libjack (open, hardware parameters, prepare, start, close) runs on the JACK thread
// within a limit, as the JACK host's calls do, and its streams learn of their server's end from a
// watching client of their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_io.hpp"
#include "platform/rt/own_threads.hpp"

namespace audio_io {

struct AlsaOptions {
  // List the "null" PCM too (tests on machines without a card).
  bool include_null = false;
  // A PCM that does not pace its I/O ("null") would run as fast as the CPU allows: its stream
  // calls back this many cycles and then idles until it is dropped. One that claims to pace
  // but does not is found out after 64 fast cycles and bounded the same way from then on.
  std::uint32_t unpaced_cycles = 64;
  // Treat every PCM as pacing, "null" included, so that the guard against a PCM that only
  // claims to pace (it answers far faster than its periods) can be seen at work.
  bool assume_paced = false;
  // Frames per callback when a stream asks for the device's own size.
  std::uint32_t default_frames = 512;
  // How long a call of a PCM of ALSA's jack plug-in that enters libjack (it opens a JACK client
  // inside snd_pcm_open) waits for it.
  std::chrono::milliseconds jack_limit{5000};
  // Told once each time libjack stops answering (such a call went past the limit), as the JACK
  // host tells it; only the first of the two to find it stuck tells.
  std::function<void(const std::string&)> warn;
};

// What an I/O error of a running PCM means: the error to report (none for an interrupted or
// retried call) and whether the stream survives it (prepare or resume and go on).
struct AlsaFault {
  std::optional<ErrorKind> kind;
  bool survives = false;
  bool operator==(const AlsaFault&) const = default;
};
AlsaFault alsa_fault(int err);

class AlsaHost final : public Host {
 public:
  explicit AlsaHost(AlsaOptions options = {});
  // Waits up to 5 s for the closes of streams dropped from their own callbacks.
  ~AlsaHost() override;
  std::string_view name() const override { return "alsa"; }
  Result<std::vector<std::shared_ptr<Device>>> devices() override;
  std::shared_ptr<Device> default_device(Direction dir) override;

  struct Ranges;

 private:
  AlsaOptions options_;
  std::shared_ptr<Ranges> ranges_;
  std::shared_ptr<rt::OwnThreads> closes_;
};

}  // namespace audio_io
