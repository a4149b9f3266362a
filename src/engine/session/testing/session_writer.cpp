// The writer the kill test starts and kills: it saves a large session and the autosave
// through the disk thread, round after round, and writes one byte to file descriptor 3 after
// each round has reached the disk (its log lines keep standard output).
//
//   engine_session_writer <configuration folder> <first version>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/engine/session/files.hpp"
#include "src/engine/session/testing/session.hpp"

int main(int argc, char** argv) {
  using namespace engine::session;
  if (argc != 3) return 2;
  const std::vector<proto::MixerState> versions = test::kill_versions();
  auto files = spawn(argv[1], [](Reply r) {
    if (const auto* f = std::get_if<reply::SessionSaveFailed>(&r))
      std::fprintf(stderr, "%s\n", f->text.c_str());
    if (const auto* f = std::get_if<reply::AutosaveFailed>(&r))
      std::fprintf(stderr, "%s\n", f->text.c_str());
    return true;
  });
  for (std::size_t k = std::strtoul(argv[2], nullptr, 10);; ++k) {
    const auto& v = versions[k % versions.size()];
    files.save("Show", v);
    files.autosave(v);
    files.flush();
    if (::write(3, "+", 1) != 1) return 1;
  }
}
