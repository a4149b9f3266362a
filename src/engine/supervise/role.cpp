// The `--engine --supervise` role around the supervisor.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "src/engine/supervise/log.hpp"
#include "src/engine/supervise/supervise.hpp"

namespace engine {

namespace {

int stop_pipe[2] = {-1, -1};

// Whichever thread takes the signal (the log's writer threads started before this role
// did) only hands it on; the watcher thread acts on it.
extern "C" void on_stop_signal(int) {
  const int saved = errno;
  const char b = 1;
  (void)!::write(stop_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

int run_supervisor_role() {
  if (::pipe2(stop_pipe, O_CLOEXEC) == 0) {
    std::thread([] {
      char b;
      for (;;) {
        const ssize_t n = ::read(stop_pipe[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        supervisor_log::target().info("stop signal: quitting");
        supervisor_cells().quit_asked = true;
        stop_engine();
      }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
  } else {
    supervisor_log::target().error("cannot watch for stop signals: {}", std::strerror(errno));
  }
  return supervise();
}

}  // namespace engine
