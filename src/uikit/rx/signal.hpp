#pragma once
// Signals, memos and process-wide global signals.
//
// Handles are cheap to copy and compare by identity: two handles are equal when they name the
// same value. A value read by `get` stays valid until the next write of that signal.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "src/uikit/rx/core.hpp"

namespace ui::rx {

namespace detail {
template <class T>
struct ValueNode : Source {
  template <class... A>
  explicit ValueNode(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
};

template <class T>
struct MemoNode final : ValueNode<T>, Observer {
  explicit MemoNode(std::function<T()> f) : ValueNode<T>(), fn(std::move(f)) {}
  std::function<T()> fn;
  Scope* scope = nullptr;

  T compute() {
    clear_sources();
    Tracking t(this, scope);
    return fn();
  }
  void on_notify() override {
    if (!fn) return;
    T v = compute();
    // The equality gate: readers hear of a memo only when its value changed.
    if (v == this->value) return;
    this->value = std::move(v);
    this->notify();
  }
  // The owning scope ended: the memo keeps its last value and follows nothing.
  void freeze() {
    clear_sources();
    fn = nullptr;
  }
};
}  // namespace detail

// A read-only view of a signal or memo.
template <class T>
class ReadSignal {
 public:
  ReadSignal() = default;
  explicit ReadSignal(std::shared_ptr<detail::ValueNode<T>> n) : n_(std::move(n)) {}

  const T& get() const {
    n_->track();
    return n_->value;
  }
  const T& operator()() const { return get(); }
  const T& peek() const { return n_->value; }
  bool operator==(const ReadSignal& o) const { return n_ == o.n_; }
  explicit operator bool() const { return n_ != nullptr; }

 private:
  std::shared_ptr<detail::ValueNode<T>> n_;
};

template <class T>
class Signal {
 public:
  Signal() : n_(std::make_shared<detail::ValueNode<T>>()) {}
  explicit Signal(T v) : n_(std::make_shared<detail::ValueNode<T>>(std::move(v))) {}

  const T& get() const {
    n_->track();
    return n_->value;
  }
  const T& operator()() const { return get(); }
  const T& peek() const { return n_->value; }

  // Every write notifies, even of an equal value.
  void set(T v) const {
    n_->value = std::move(v);
    n_->notify();
  }
  template <class F>
  void update(F&& f) const {
    std::forward<F>(f)(n_->value);
    n_->notify();
  }

  ReadSignal<T> read_only() const { return ReadSignal<T>(n_); }
  operator ReadSignal<T>() const { return read_only(); }
  bool operator==(const Signal& o) const { return n_ == o.n_; }

 private:
  std::shared_ptr<detail::ValueNode<T>> n_;
};

template <class T>
class Memo {
 public:
  Memo() = default;
  explicit Memo(std::shared_ptr<detail::MemoNode<T>> n) : n_(std::move(n)) {}

  const T& get() const {
    n_->track();
    return n_->value;
  }
  const T& operator()() const { return get(); }
  const T& peek() const { return n_->value; }
  ReadSignal<T> read_only() const { return ReadSignal<T>(n_); }
  operator ReadSignal<T>() const { return read_only(); }
  bool operator==(const Memo& o) const { return n_ == o.n_; }

 private:
  std::shared_ptr<detail::MemoNode<T>> n_;
};

// A memo owned by `scope`: computed now, and again whenever something it read is written;
// its readers are notified only when the new value differs from the old.
template <class F, class T = std::decay_t<std::invoke_result_t<F&>>>
Memo<T> memo(Scope* scope, F&& f) {
  auto n = std::make_shared<detail::MemoNode<T>>(std::function<T()>(std::forward<F>(f)));
  n->scope = scope;
  n->value = n->compute();
  if (scope) {
    std::weak_ptr<detail::MemoNode<T>> w = n;
    scope->on_cleanup([w] {
      if (auto p = w.lock()) p->freeze();
    });
  }
  return Memo<T>(std::move(n));
}
template <class F>
auto memo(F&& f) {
  return memo(current_scope(), std::forward<F>(f));
}

// A process-wide signal, made on first use with its initial value:
//   inline ui::rx::Global<bool> ALL_FADERS{[] { return false; }};
template <class T>
class Global {
 public:
  explicit Global(T (*init)()) : init_(init) {}

  const Signal<T>& signal() const {
    if (!s_) s_ = std::make_unique<Signal<T>>(init_());
    return *s_;
  }
  const T& get() const { return signal().get(); }
  const T& operator()() const { return get(); }
  const T& peek() const { return signal().peek(); }
  void set(T v) const { signal().set(std::move(v)); }
  template <class F>
  void update(F&& f) const {
    signal().update(std::forward<F>(f));
  }
  // Back to a fresh signal with the initial value (tests).
  void reset() const { s_.reset(); }

 private:
  T (*init_)();
  mutable std::unique_ptr<Signal<T>> s_;
};

}  // namespace ui::rx
