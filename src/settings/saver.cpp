#include "src/settings/saver.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace settings {

struct FlushReply::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
};

std::shared_ptr<FlushReply::State> FlushReply::make() { return std::make_shared<State>(); }

void FlushReply::answer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->answered = true;
  }
  state_->cv.notify_all();
}

bool FlushReply::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->answered; });
}

namespace detail {

struct SaverThread::Impl {
  Write write;
  std::chrono::milliseconds pause;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Save> queue;
  bool closed = false;
  std::thread thread;

  void run() {
    for (;;) {
      std::deque<Save> batch;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return closed || !queue.empty(); });
        if (queue.empty()) return;  // closed and drained
        batch.swap(queue);
      }
      // Only the newest record of a burst is written; flushes are answered after it.
      std::optional<Settings> pending;
      std::vector<FlushReply> replies;
      for (auto& message : batch) {
        if (auto* snap = std::get_if<save::Snapshot>(&message))
          pending = std::move(snap->settings);
        else
          replies.push_back(std::get<save::Flush>(message).reply);
      }
      if (pending) write(*pending);
      for (auto& r : replies) r.answer();
      std::unique_lock lock(mutex);
      if (pause.count() > 0) cv.wait_for(lock, pause, [&] { return closed; });
    }
  }
};

SaverThread::SaverThread(Write write, std::chrono::milliseconds pause)
    : impl_(std::make_unique<Impl>()) {
  impl_->write = write;
  impl_->pause = pause;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

SaverThread::~SaverThread() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
  }
  impl_->cv.notify_all();
  impl_->thread.join();
}

bool SaverThread::send(Save message) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return false;
    impl_->queue.push_back(std::move(message));
  }
  impl_->cv.notify_one();
  return true;
}

}  // namespace detail

Saver& saver() {
  // Started by the first user from any thread; lives until the process ends, so a flush at
  // exit always has a receiver.
  static auto* s = new detail::SaverThread([](const Settings& x) { x.save(); },
                                           std::chrono::milliseconds(200));
  return *s;
}

void save_soon(const Settings& s) { saver().send(save::Snapshot{s}); }

bool flush(std::chrono::milliseconds timeout) {
  FlushReply reply;
  if (!saver().send(save::Flush{reply})) return false;
  return reply.wait_for(timeout);
}

}  // namespace settings
