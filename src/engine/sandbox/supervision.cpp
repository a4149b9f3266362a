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
  for (auto it = core_.retired.begin(); it != core_.retired.end();) {
    if (it->idle_since && age(t, *it->idle_since) < 1s) {
      ++it;
    } else {
      core_.drop(std::move(*it));
      it = core_.retired.erase(it);
    }
  }

  // 3. Dead and stalled processes.
  std::map<std::uint64_t, std::pair<std::string, std::uint8_t>> dead;
  for (auto& [n, p] : core_.processes) {
    if (!p.child) continue;
    if (!p.exit) {
      auto r = p.child->wait_for(std::chrono::milliseconds(0));
      if (!r) {
        dead[n] = {r.error(), 1};
        continue;
      }
      if (!*r) continue;
      p.exit = **r;
    }
    if (p.intel && p.exit->exited_with(3))
      dead[n] = {"the Intel host is another build of Corvalune: rebuild or reinstall it", 1};
    else
      dead[n] = {"exited, " + platform::process::describe(*p.exit), 1};
  }
  for (auto& [id, sb] : core_.sandboxes) {
    auto& seg = sb.rt->segment;
    if (!seg || shm::at(seg->ready).load(std::memory_order_acquire) == 0) continue;
    const std::uint32_t p = shm::at(seg->done[0]).load(std::memory_order_acquire) +
                            shm::at(seg->done[1]).load(std::memory_order_acquire);
    const std::uint32_t q = shm::at(seg->seq).load(std::memory_order_acquire);
    if (!sb.stalled_since || p != sb.progress || q == sb.last_seq) {
      sb.progress = p;
      sb.last_seq = q;
      sb.stalled_since = t;
    } else {
      sb.last_seq = q;
      if (age(t, *sb.stalled_since) > 2s && !dead.contains(sb.process))
        dead[sb.process] = {"stopped processing for 2 s", 2};
    }
  }
  std::vector<std::tuple<proto::StripId, std::string, std::uint8_t>> calls;
  for (const auto& [id, sb] : core_.sandboxes) {
    if (const auto d = dead.find(sb.process); d != dead.end())
      calls.emplace_back(id, d->second.first, d->second.second);
    else if (sb.rt->segment &&
             shm::at(sb.rt->segment->ready).load(std::memory_order_acquire) == 0 &&
             age(t, sb.started) > 5s)
      calls.emplace_back(id, "not set up after 5 s", 2);
  }
  for (const auto& [id, text, kind] : calls) crashed(state, id, text, kind);
  for (const auto& [n, d] : dead) drop_process(n);

  // 4. Idle processes go after a second without members.
  {
    std::set<std::uint64_t> busy;
    for (const auto& sb : core_.retired) busy.insert(sb.process);
    const auto count = members();
    std::vector<std::uint64_t> idle;
    for (auto& [n, p] : core_.processes) {
      if (count.at(n) > 0 || busy.contains(n)) {
        p.idle_since.reset();
        continue;
      }
      if (!p.idle_since) p.idle_since = t;
      if (age(t, *p.idle_since) >= 1s) idle.push_back(n);
    }
    for (const auto n : idle) drop_process(n);
  }

  // 5. Readiness and real-time status, once per member.
  for (auto& [id, sb] : core_.sandboxes) {
    auto* seg = sb.rt->segment;
    if (sb.told_rt || !seg || shm::at(seg->ready).load(std::memory_order_acquire) != 1) continue;
    sb.told_rt = true;
    // The host has both open: the names can go now, so that no crash of ours leaves them.
    ::shm_unlink(sb.shm_name.c_str());
    if (const auto p = core_.processes.find(sb.process); p != core_.processes.end())
      ::shm_unlink(p->second.word_name.c_str());
    const auto status = shm::at(seg->thread_mode).load(std::memory_order_acquire);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(age(t, sb.started)).count();
    if (status == 0)
      sandbox_log().info(
          "sandbox running at real-time priority strip={} spawned_ms={} appkit_ms={} rt_ms={} "
          "ready_ms={}",
          id.value, ms, seg->open_us / 1000, seg->adopt_us / 1000, seg->ready_us / 1000);
    else if (status == 2)
      sandbox_log().info("sandbox lane in the efficiency class strip={}", id.value);
    else
      sandbox_log().warn("sandbox not at real-time priority (refused) strip={}", id.value);
  }

  // 6. Counters, load windows, costs, late events and notices.
  loads_.watch_all(state);

  // 7. Match-gain measurements whose data is in.
  finish_matches(state);
}

}  // namespace engine::sandbox
