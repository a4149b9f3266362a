#pragma once
// The reactive core: sources that observers subscribe to by reading them, and scopes that own
// observers, clean-ups and context values.
//
// Everything here runs on the UI thread only; debug builds check it. A read of a source
// subscribes the observer that is current at the time of the read (a component's render, a
// memo's computation, an effect's run); reading with `peek` or outside any observer does not.
// A write notifies every subscriber, at once or, inside `batch`, once when the batch ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace ui::rx {

class Observer;
class Scope;

namespace detail {
// Aborts with a message when called from a thread other than the UI thread (debug builds);
// the UI thread is the first thread that touches the framework.
void check_thread();
}  // namespace detail

// Makes the calling thread the UI thread (tests that run several programs one after another).
void bind_ui_thread();

class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source();

  // Subscribes the current observer, if there is one.
  void track();
  // Tells every subscriber that the value was written.
  void notify();
  std::size_t subscriber_count() const { return subs_.size() - holes_; }

 private:
  friend class Observer;
  friend void notify_now(Source&);
  // A subscriber leaves a hole at its place, so that a source read by thousands (a long list's
  // rows reading the mirror) drops and notifies each in constant time; the holes close up when
  // no notification of the source runs and they are half of it.
  void drop(std::size_t at);
  void end_round();
  void close_holes();
  std::vector<Observer*> subs_;  // in subscription order; null where one left
  std::size_t holes_ = 0;
  int notifying_ = 0;
};

class Observer {
 public:
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  virtual ~Observer();

  // A source this observer read was written.
  virtual void on_notify() = 0;
  // Drops every subscription (before a new run re-subscribes what it reads).
  void clear_sources();
  std::size_t source_count() const { return sources_.size(); }

 private:
  friend class Source;
  struct Link {
    Source* source;
    std::size_t at;  // this observer's place in the source's subscribers
  };
  std::vector<Link> sources_;
};

// Makes `observer` and `scope` current for the guard's life. A null observer stops tracking.
class Tracking {
 public:
  Tracking(Observer* observer, Scope* scope);
  ~Tracking();
  Tracking(const Tracking&) = delete;
  Tracking& operator=(const Tracking&) = delete;

 private:
  Observer* prev_observer_;
  Scope* prev_scope_;
};

Observer* current_observer();
Scope* current_scope();

// Runs f without subscribing anything it reads.
template <class F>
decltype(auto) untracked(F&& f) {
  Tracking t(nullptr, current_scope());
  return std::forward<F>(f)();
}

// Defers notifications until the outermost batch ends; each written source notifies once.
class BatchGuard {
 public:
  BatchGuard();
  ~BatchGuard();
  BatchGuard(const BatchGuard&) = delete;
  BatchGuard& operator=(const BatchGuard&) = delete;
};

template <class F>
decltype(auto) batch(F&& f) {
  BatchGuard g;
  return std::forward<F>(f)();
}

// A scope owns clean-ups and context values; it ends its children, then runs its clean-ups
// in reverse order when it is disposed or destroyed. Effects, memos and tasks made while a
// scope is current belong to it.
class Scope {
 public:
  explicit Scope(Scope* parent = nullptr);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Returns a token with which an owner that ends first (a finished task) takes its clean-up
  // back, so long-lived scopes do not collect clean-ups of things long gone.
  std::uint64_t on_cleanup(std::function<void()> f);
  void drop_cleanup(std::uint64_t token);
  std::size_t cleanup_count() const { return cleanups_.size(); }
  void dispose();
  bool disposed() const { return disposed_; }
  Scope* parent() const { return parent_; }

  // Context values by type: the nearest scope up the chain that provides T answers.
  template <class T>
  void provide(T value) {
    auto p = std::make_shared<T>(std::move(value));
    for (auto& [type, v] : contexts_)
      if (type == std::type_index(typeid(T))) {
        v = std::move(p);
        return;
      }
    contexts_.emplace_back(std::type_index(typeid(T)), std::move(p));
  }
  template <class T>
  T* find() const {
    for (const Scope* s = this; s; s = s->parent_)
      for (const auto& [type, v] : s->contexts_)
        if (type == std::type_index(typeid(T))) return static_cast<T*>(v.get());
    return nullptr;
  }
  template <class T>
  T& get() const {
    if (T* p = find<T>()) return *p;
    throw std::logic_error(std::string("no context of type ") + typeid(T).name());
  }

 private:
  Scope* parent_;
  bool disposed_ = false;
  std::vector<Scope*> children_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> cleanups_;
  std::uint64_t next_cleanup_ = 1;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> contexts_;
};

// Context look-up from the current scope.
template <class T>
T* try_context() {
  Scope* s = current_scope();
  return s ? s->find<T>() : nullptr;
}
template <class T>
T& context() {
  Scope* s = current_scope();
  if (!s) throw std::logic_error("context looked up outside any scope");
  return s->get<T>();
}
template <class T>
void provide_context(T value) {
  Scope* s = current_scope();
  if (!s) throw std::logic_error("context provided outside any scope");
  s->provide<T>(std::move(value));
}

// Effects waiting to run. The UI's flush loop runs them after the render that made or
// dirtied them; standalone users call flush_effects.
class EffectNode;
bool effects_pending();
// Runs the effects pending now, in the order they were made; returns how many ran. Effects
// that become pending meanwhile (and have not run in this round) wait for the next call.
std::size_t flush_effects();

// Called (on the UI thread) whenever work becomes pending: an effect to run. The UI's root
// registers one to schedule its flush. Returns a token for remove_waker.
std::uint64_t add_waker(std::function<void()> wake);
void remove_waker(std::uint64_t token);

class EffectNode : public Observer, public std::enable_shared_from_this<EffectNode> {
 public:
  EffectNode(std::function<void()> fn, Scope* scope);
  ~EffectNode() override;
  void on_notify() override;
  void run();
  std::uint64_t order() const { return order_; }

 private:
  std::function<void()> fn_;
  Scope* scope_;
  std::uint64_t order_;
};

// Makes an effect owned by the current scope (or `scope`): it runs once soon, then again
// after every write of a source it read in its last run.
void effect(std::function<void()> fn);
void effect(Scope& scope, std::function<void()> fn);

}  // namespace ui::rx
