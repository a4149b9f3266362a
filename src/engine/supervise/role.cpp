// The `--engine --supervise` role around the supervisor.

#include <signal.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "src/engine/supervise/log.hpp"
#include "src/engine/supervise/supervise.hpp"

namespace engine {

void block_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

int run_supervisor_role() {
  // The stop signals are blocked in every thread (main blocked them before the log's threads
  // started): this one thread takes them synchronously, so no handler runs on a thread that
  // happens to be inside a system call.
  std::thread([] {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    for (;;) {
      const int sig = ::sigwaitinfo(&stop, nullptr);
      if (sig < 0) {
        if (errno == EINTR) continue;
        supervisor_log::target().error("cannot watch for stop signals: {}", std::strerror(errno));
        return;
      }
      supervisor_log::target().info("stop signal: quitting");
      supervisor_cells().quit_asked = true;
      stop_engine();
    }
  }).detach();
  return supervise();
}

}  // namespace engine
