/*
 * Keeps one JACK client open, never activated, so that the end of the default server can be
 * noticed by polling lost(). open() has the JACK thread make the client and fill a shared Flag;
 * the shutdown callback later sets an atomic in it, and the destructor hands the Flag back to that
 * thread for closing. The jack_cleanups() count taken at opening tells whether the client pointer
 * still refers to a live client.
 */
#include "platform/audio/jack_watch.hpp"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/audio/jack_callback.hpp"
#include "platform/audio/jack_host.hpp"

namespace audio_io::detail {

// Kept alive by whoever may still close the client, so that the shutdown callback's argument
// outlives it.
struct JackServerWatch::Flag {
  jack_client_t* c = nullptr;
  std::uint64_t made = 0;  // jack_cleanups() when it was made
  std::atomic<bool> lost{false};
  // Closes the client unless libjack freed it; on the JACK thread.
  void close() const {
    if (c && jack_cleanups() == made) jack_client_close(c);
  }
};

namespace {
void watch_lost(jack_status_t, const char*, void* arg) {
  static_cast<JackServerWatch::Flag*>(arg)->lost.store(true);
}
}  // namespace

std::shared_ptr<JackServerWatch> JackServerWatch::open(std::chrono::milliseconds limit,
                                                       Answer& answer) {
  quiet_libjack();
  std::string server = jack_default_server();
  // Both lambdas below hold a share, so the raw pointer given to libjack stays valid even if
  // open() returns before they are done.
  auto flag = std::make_shared<Flag>();
  auto reply = JackThread::instance().ask<bool>(
      limit,
      [flag, server] {
        jack_status_t status{};
        jack_client_t* c = jack_client_open(
            "corvalune-watch", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
            &status, server.c_str());
        if (!c) return false;
        flag->made = jack_cleanups();
        jack_on_info_shutdown(c, jack_callback<&watch_lost>, flag.get());
        flag->c = c;
        return true;
      },
      [flag](bool& opened) {
        if (opened) flag->close();
      });
  answer = reply.answer;
  // An empty value means the lambda's result was not obtained; false means jack_client_open gave
  // no client.
  if (!reply.value || !*reply.value) return nullptr;
  return std::shared_ptr<JackServerWatch>(
      new JackServerWatch(std::move(flag), std::move(server), limit));
}

JackServerWatch::JackServerWatch(std::shared_ptr<Flag> flag, std::string server,
                                 std::chrono::milliseconds limit)
    : flag_(std::move(flag)), server_(std::move(server)), limit_(limit) {}

JackServerWatch::~JackServerWatch() {
  JackThread::instance().leave(limit_, [flag = std::move(flag_)] { flag->close(); });
}

bool JackServerWatch::lost() const {
  return flag_->lost.load() || jack_cleanups() != flag_->made;
}

}  // namespace audio_io::detail
