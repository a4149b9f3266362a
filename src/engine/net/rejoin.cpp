#include "src/engine/net/rejoin.hpp"

namespace engine::net {

void rejoin_pass(const proto::AoipConfig& cfg, Rejoin& r) {
  std::optional<Socks> opened;
  if (r.wanted.exchange(false)) {
    if (auto s = socks(cfg)) opened = std::move(*s);
  }
  std::optional<Socks> old_fresh, old_retired;
  {
    std::lock_guard lock(r.slots);
    if (opened) {
      old_fresh = std::move(r.fresh);
      r.fresh = std::move(opened);
    }
    old_retired = std::move(r.retired);
    r.retired.reset();
  }
  // old_fresh (a set the pace thread never took) and old_retired close here.
}

void rejoin_loop(const proto::AoipConfig& cfg, Rejoin& r, const std::atomic<std::uint8_t>& stop,
                 const std::function<void(std::uint64_t)>& sleep_ns) {
  while (stop.load(std::memory_order_relaxed) == 0) {
    sleep_ns(500'000'000);
    if (stop.load(std::memory_order_relaxed) != 0) break;
    rejoin_pass(cfg, r);
  }
}

bool adopt(Rejoin& r, std::optional<Socks>& current) {
  std::unique_lock lock(r.slots, std::try_to_lock);
  if (!lock.owns_lock() || !r.fresh) return false;
  // A retired set still waiting is closed inside the lock: rare, and the only close on this
  // thread.
  r.retired = std::move(current);
  current = std::move(r.fresh);
  r.fresh.reset();
  return true;
}

}  // namespace engine::net
