#pragma once
// The job channel between the owner's handle and the disk thread: unbounded, in posting
// order, and drained whole by the thread without waiting.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "src/engine/session/files.hpp"

namespace engine::session {

struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Io> jobs;
  bool sending = true;    // a handle still holds the sending end
  bool receiving = true;  // the thread still takes jobs

  // False when the thread is gone; the job is then dropped.
  bool post(Io&& job) {
    std::unique_lock lock(m);
    if (!receiving) {
      lock.unlock();
      Io dropped = std::move(job);  // a flush's waiter sees its reply channel close
      return false;
    }
    jobs.push_back(std::move(job));
    lock.unlock();
    cv.notify_one();
    return true;
  }

  // Blocks for the next job and takes it with everything queued behind it; empty once the
  // sending end is closed and nothing is left.
  std::vector<Io> take() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !jobs.empty() || !sending; });
    std::vector<Io> batch;
    batch.reserve(jobs.size());
    for (auto& j : jobs) batch.push_back(std::move(j));
    jobs.clear();
    return batch;
  }

  // The thread ends: later posts are refused, what is queued is dropped.
  void stop() {
    std::deque<Io> left;
    {
      std::lock_guard lock(m);
      receiving = false;
      left.swap(jobs);
    }
  }

  void close() {
    {
      std::lock_guard lock(m);
      sending = false;
    }
    cv.notify_all();
  }
};

}  // namespace engine::session
