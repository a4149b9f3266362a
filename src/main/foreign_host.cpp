// The plug-in host built for the other processor: the engine starts it under the emulator for
// bundles that hold only that processor's code. It has the host's roles and no other; it lives
// with the executable's roles, as the benchmark child it runs is the engine's.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine/bench/role.hpp"
#include "src/plugin_host/host.hpp"
#include "src/plugin_host/scan.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  auto has = [&](std::string_view flag) {
    for (auto a : std::span(args).subspan(args.empty() ? 0 : 1))
      if (a == flag) return true;
    return false;
  };
  if (has("--plugin-host")) return plugin_host::run(args);
  if (has("--scan")) return plugin_host::scan(args);
  // The benchmark's timing child; its parent, which opens the audio device, is the engine's.
  if (has("--bench-ipc") && has("--child"))
    return engine::bench::child(std::vector<std::string>(args.begin(), args.end()));
  std::fprintf(stderr,
               "corvalune-foreign-host: only --plugin-host, --scan and --bench-ipc --child\n");
  return 2;
}
