// Stands in for the program of a new build: writes the path it runs from to the file named
// by CV_TEST_STARTED (a FIFO the test reads), then exits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
  const char* out = std::getenv("CV_TEST_STARTED");
  if (!out) return 1;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  std::string line(exe, static_cast<std::size_t>(n));
  line.push_back('\n');
  const int fd = ::open(out, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok ? 0 : 1;
}
