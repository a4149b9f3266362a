#pragma once
// Threads of an owner's own making (opens, closes left off its thread), ended before the owner
// goes: one still running at exit would log as the process's loggers are torn down. Finished
// ones are joined as new ones start, so a long run keeps none.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rt {

class OwnThreads {
 public:
  OwnThreads() = default;
  OwnThreads(const OwnThreads&) = delete;
  OwnThreads& operator=(const OwnThreads&) = delete;
  // Those still running are left to end on their own.
  ~OwnThreads();
  void start(std::function<void()> job);
  // Waits until every thread, including any started meanwhile, has ended, or `bound` has
  // passed; then leaves the rest to end on their own. How many were left.
  std::size_t end_within(std::chrono::milliseconds bound);

 private:
  struct State {
    mutable std::mutex m;
    std::condition_variable ended;
    std::map<std::uint64_t, std::thread> threads;
    std::vector<std::uint64_t> done;
    std::uint64_t next = 0;
    void join_done();  // under m
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace rt
