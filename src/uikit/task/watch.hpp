#pragma once
// A latest-value channel between threads: one stored value under a lock and a version. Every
// write wakes every receiver, even when the value did not change; a new receiver counts the
// current value as seen; a receiver sees when the last sender is gone. `Watch<void>` carries
// no value: any write, or the loss of its senders, is the signal (a stop channel).
//
// Receivers are woken through a callback they set, run on the writer's thread outside the
// lock: a task on another runtime posts itself a wake-up from it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace ui::task {

namespace detail {
struct Unit {
  bool operator==(const Unit&) const = default;
};
template <class T>
struct WatchCore {
  std::shared_mutex lock;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::mutex wakes_lock;
  std::vector<std::weak_ptr<std::function<void()>>> wakes;

  void wake_all() {
    std::vector<std::shared_ptr<std::function<void()>>> fns;
    {
      std::lock_guard g(wakes_lock);
      std::erase_if(wakes, [](const auto& w) { return w.expired(); });
      for (const auto& w : wakes)
        if (auto f = w.lock()) fns.push_back(std::move(f));
    }
    for (const auto& f : fns) (*f)();
  }
};
}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
  using V = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;

 public:
  explicit WatchSender(V first = {}) : core_(std::make_shared<detail::WatchCore<V>>()) {
    core_->value = std::move(first);
  }
  WatchSender(const WatchSender& o) : core_(o.core_) {
    std::unique_lock g(core_->lock);
    ++core_->senders;
  }
  WatchSender& operator=(const WatchSender&) = delete;
  WatchSender(WatchSender&& o) noexcept = default;
  ~WatchSender() { drop(); }

  // Changes the value in place under the write lock, then wakes every receiver.
  template <class F>
  void modify(F&& f) {
    {
      std::unique_lock g(core_->lock);
      f(core_->value);
      ++core_->version;
    }
    core_->wake_all();
  }
  void send(V v) {
    modify([&](V& x) { x = std::move(v); });
  }
  // A copy of the value under the read lock.
  V borrow() const {
    std::shared_lock g(core_->lock);
    return core_->value;
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(core_); }

 private:
  void drop() {
    if (!core_) return;
    {
      std::unique_lock g(core_->lock);
      --core_->senders;
    }
    core_->wake_all();
    core_.reset();
  }
  std::shared_ptr<detail::WatchCore<V>> core_;
};

template <class T>
class WatchReceiver {
  using V = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;

 public:
  // Not yet changed since the last look, with a sender left.
  bool quiet() const {
    std::shared_lock g(core_->lock);
    return core_->version == seen_ && core_->senders > 0;
  }
  bool changed() const {
    std::shared_lock g(core_->lock);
    return core_->version != seen_;
  }
  bool sender_gone() const {
    std::shared_lock g(core_->lock);
    return core_->senders == 0;
  }
  // A copy of the value, marking it seen.
  V borrow_and_update() {
    std::shared_lock g(core_->lock);
    seen_ = core_->version;
    return core_->value;
  }
  void mark_seen() {
    std::shared_lock g(core_->lock);
    seen_ = core_->version;
  }
  // Another receiver of the same channel that has seen what this one has.
  WatchReceiver clone() const {
    WatchReceiver r(core_);
    r.seen_ = seen_;
    return r;
  }
  // Runs on the writer's thread after each write and when the last sender goes; replaces the
  // previous one. It must not block.
  void on_wake(std::function<void()> f) {
    wake_ = std::make_shared<std::function<void()>>(std::move(f));
    std::lock_guard g(core_->wakes_lock);
    core_->wakes.push_back(wake_);
  }

 private:
  friend class WatchSender<T>;
  explicit WatchReceiver(std::shared_ptr<detail::WatchCore<V>> core) : core_(std::move(core)) {
    std::shared_lock g(core_->lock);
    seen_ = core_->version;
  }
  std::shared_ptr<detail::WatchCore<V>> core_;
  std::uint64_t seen_ = 0;
  std::shared_ptr<std::function<void()>> wake_;
};

}  // namespace ui::task
