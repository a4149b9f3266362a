// A stand-in for an engine a test starts, with one data race planted: two threads count into
// one unguarded counter, then it waits for SIGTERM and exits 0 as the engine's shut-down does.
// Under ThreadSanitizer the race is a report, which ends it with the status its test's
// variables give; in any other build it ends well, so its test's failure there is the race's.
#include <signal.h>

#include <cstdio>
#include <thread>

int main() {
  sigset_t term;
  ::sigemptyset(&term);
  ::sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  long counter = 0;
  std::thread other([&counter] {
    for (int i = 0; i < 100000; ++i) ++counter;
  });
  for (int i = 0; i < 100000; ++i) ++counter;
  other.join();
  std::fprintf(stderr, "raced count=%ld\n", counter);
  int sig = 0;
  ::sigwait(&term, &sig);
  return 0;
}
