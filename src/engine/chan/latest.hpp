#pragma once
// A latest-value channel: the owner replaces the value, each receiver is woken and reads the
// newest one; older values are overwritten, never queued. Runtime thread only.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/engine/chan/wakeup.hpp"

namespace engine {

template <class T>
class Latest {
 public:
  using Value = std::shared_ptr<const T>;
  class Receiver;

  explicit Latest(Value initial = nullptr) : s_(std::make_shared<State>()) {
    s_->value = std::move(initial);
  }
  ~Latest() { close(); }
  Latest(const Latest&) = delete;
  Latest& operator=(const Latest&) = delete;

  void set(Value v) {
    s_->value = std::move(v);
    ++s_->version;
    s_->wake_all();
  }
  void close() {
    if (s_->closed) return;
    s_->closed = true;
    s_->wake_all();
  }
  const Value& get() const { return s_->value; }

  // A receiver that has seen the initial value: anything published since is new to it.
  std::unique_ptr<Receiver> subscribe() { return std::unique_ptr<Receiver>(new Receiver(s_)); }

 private:
  struct State {
    Value value;
    std::uint64_t version = 0;
    bool closed = false;
    std::vector<Receiver*> receivers;
    void wake_all() {
      for (Receiver* r : receivers)
        if (r->wakeup_) r->wakeup_->notify();
    }
  };
  std::shared_ptr<State> s_;

 public:
  class Receiver {
   public:
    ~Receiver() {
      auto& rs = s_->receivers;
      rs.erase(std::remove(rs.begin(), rs.end(), this), rs.end());
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool changed() const { return seen_ != s_->version; }
    bool closed() const { return s_->closed; }
    // The current value, marked as seen.
    Value take() {
      seen_ = s_->version;
      return s_->value;
    }
    void set_wakeup(Wakeup* w) { wakeup_ = w; }

   private:
    friend class Latest;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {
      s_->receivers.push_back(this);
    }
    std::shared_ptr<State> s_;
    std::uint64_t seen_ = 0;  // a new receiver has seen the initial value only
    Wakeup* wakeup_ = nullptr;
  };
};

}  // namespace engine
