#pragma once
// The JACK host: the audio servers of a Linux desktop (a JACK server, or PipeWire through its
// JACK library). Each server that answers is one device "jack:<server name>" whose channels are
// the server's physical capture and playback ports; the server's rate and period are its only
// configuration. The console never starts a server. One client per server carries the ports
// of every stream of that device ("<client>:in_N", "<client>:out_N"), and the server's process
// callback is the streams' cycle: inputs are called back before outputs within a cycle.
// Every libjack call that may wait runs off the caller's thread with a limit (jack_thread.hpp):
// a libjack that does not answer lists no device and fails opens with "JACK server <name>
// does not answer".

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_io.hpp"

namespace audio_io {

struct JackHostOptions {
  // Servers asked by name, besides those found.
  std::vector<std::string> servers;
  // Also ask the default server: $JACK_DEFAULT_SERVER, else "default" (the one a desktop runs,
  // PipeWire's included). Servers cannot be enumerated through the JACK API.
  bool find = true;
  std::string client_name = "corvalune";
  // How long a listing, an open or a close waits for libjack.
  std::chrono::milliseconds answer_limit{5000};
  // Told once each time libjack stops answering (a listing or an open went past the limit).
  std::function<void(const std::string&)> warn;
};

class JackHost final : public Host {
 public:
  explicit JackHost(JackHostOptions options = {});
  // Waits up to the answer limit for the closes of streams dropped from their own callbacks;
  // warns of any left.
  ~JackHost() override;
  std::string_view name() const override { return "jack"; }
  // Never fails: a server that does not answer is simply not listed.
  Result<std::vector<std::shared_ptr<Device>>> devices() override;
  std::shared_ptr<Device> device(std::string_view uid) override;
  std::shared_ptr<Device> default_device(Direction dir) override;

  struct State;

 private:
  JackHostOptions options_;
  std::shared_ptr<State> state_;
};

// The server a libjack client reaches when it names none: $JACK_DEFAULT_SERVER, else "default".
std::string jack_default_server();

// The server names asked when listing, in order, without repeats.
std::vector<std::string> jack_server_names(const JackHostOptions& options);

// Gives libjack the host's handlers of its messages, for the whole process (a host does so
// when made): they print nothing, and read libjack's word that it freed every client of the
// process, which the host's clients depend on; each runs through `jack_callback`, as every
// callback libjack is given does. Nothing else in the process may replace them.
void quiet_libjack();

}  // namespace audio_io
