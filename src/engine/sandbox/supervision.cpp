// The pool's 500 ms supervision tick: dead, stalled and idle hosts, and each running chain's load
// watch.

#include <sys/mman.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/rt/role.hpp"
#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

void Pool::tick(const proto::MixerState& state) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::tick");
  const Instant t = core_.now();

  // 1. Duplicates that take too long, and a switch held too long.
  switches_.time_out(state);

  // 2. Retired chains play on for a second.
  hosts_.play_out_retired(t);

  // 3. Dead and stalled processes.
  std::vector<std::uint64_t> dead;
  for (const auto& [id, text, kind] : hosts_.find_lost(t, dead)) crashed(state, id, text, kind);
  for (const auto n : dead) hosts_.drop_process(n);

  // 4. Idle processes go after a second without members.
  hosts_.drop_idle(t);

  // 5. Readiness and real-time status, once per member.
  hosts_.tell_ready(t);

  // 6. Counters, load windows, costs, late events and notices.
  loads_.watch_all(state);

  // 7. Match-gain measurements whose data is in.
  editors_.finish_matches(state);
}

}  // namespace engine::sandbox
