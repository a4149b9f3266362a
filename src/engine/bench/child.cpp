// The benchmark's child: its own file, so the plug-in host built for the other processor has
// it without the parent's audio device.

#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/rt/promote.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/bench/cycle.hpp"
#include "src/engine/bench/role.hpp"
#include "src/shm/shm.hpp"

namespace engine::bench {

int child(std::span<const std::string> args) {
  const auto shm_name = arg(args, "--shm");
  const auto uid = arg(args, "--uid");
  const auto mode = arg(args, "--mode");
  if (!shm_name || !uid || !mode) return 2;
  auto own = shm::Shm<Segment>::open(*shm_name, false);
  if (!own) return 1;
  std::optional<shm::Shm<Segment>> wake;
  if (const auto w = arg(args, "--wake")) {
    auto opened = shm::Shm<Segment>::open(*w, false);
    if (!opened) return 1;
    wake.emplace(std::move(*opened));
  }
  // Ends with the parent: its end of our standard input closes when it goes.
  std::thread([] {
    char byte;
    (void)::read(0, &byte, 1);
    ::_exit(0);
  }).detach();
  const std::uint64_t load_ns = number(args, "--load");
  rt::set_flush_to_zero();
  Segment& seg = own->get();
  if (*mode != "plain") {
    const auto frames = static_cast<std::uint32_t>(number(args, "--block"));
    const auto rate = static_cast<std::uint32_t>(number(args, "--rate"));
    if (!rt::promote(frames, rate)) seg.rt_refused = 1;
    // This system has no workgroup a process could join across processes.
    if (*mode == "rtwg") seg.wg = -1;
  }
  static const std::atomic<bool> never{false};
  child_loop(seg, wake ? wake->get() : seg, load_ns, never);
  return 0;
}

}  // namespace engine::bench
