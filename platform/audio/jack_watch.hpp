#pragma once
// For ALSA's jack plug-in, which opens JACK clients of its own in this process.

#include <chrono>
#include <memory>
#include <string>

#include "platform/audio/jack_thread.hpp"

namespace audio_io::detail {

// A client of the default JACK server (the one ALSA's jack plug-in reaches) that only listens
// for the server's end: the plug-in tells nothing when its server goes, its PCM just stops
// moving. Opened and closed on the JACK thread within `limit`; never activated.
class JackServerWatch {
 public:
  struct Flag;
  // None when the server is not running or libjack does not answer; `answer` says which.
  static std::shared_ptr<JackServerWatch> open(std::chrono::milliseconds limit, Answer& answer);
  ~JackServerWatch();
  JackServerWatch(const JackServerWatch&) = delete;
  JackServerWatch& operator=(const JackServerWatch&) = delete;
  // The server shut down, or libjack freed the process's clients (the plug-in's among them).
  bool lost() const;
  const std::string& server() const { return server_; }

 private:
  JackServerWatch(std::shared_ptr<Flag> flag, std::string server, std::chrono::milliseconds limit);
  std::shared_ptr<Flag> flag_;
  std::string server_;
  std::chrono::milliseconds limit_;
};

}  // namespace audio_io::detail
