#include "platform/rt/own_threads.hpp"

namespace rt {

OwnThreads::~OwnThreads() {
  std::lock_guard lock(s_->m);
  s_->join_done();
  for (auto& [n, t] : s_->threads) t.detach();
  s_->threads.clear();
}

void OwnThreads::State::join_done() {
  for (std::uint64_t n : done)
    if (auto it = threads.find(n); it != threads.end()) {
      it->second.join();
      threads.erase(it);
    }
  done.clear();
}

void OwnThreads::start(std::function<void()> job) {
  std::lock_guard lock(s_->m);
  s_->join_done();
  const std::uint64_t n = s_->next++;
  // Its end is recorded under the lock held here, so never before it is in the map.
  s_->threads.emplace(n, std::thread([s = s_, n, job = std::move(job)]() mutable {
    job();
    // What it held goes first: its last share of this may end here, on this thread.
    job = nullptr;
    {
      std::lock_guard end(s->m);
      s->done.push_back(n);
    }
    s->ended.notify_all();
  }));
}

std::size_t OwnThreads::end_within(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(s_->m);
  for (;;) {
    s_->join_done();
    if (s_->threads.empty()) return 0;
    if (!s_->ended.wait_until(lock, until, [&] { return !s_->done.empty(); })) break;
  }
  const std::size_t left = s_->threads.size();
  for (auto& [n, t] : s_->threads) t.detach();
  s_->threads.clear();
  return left;
}

}  // namespace rt
