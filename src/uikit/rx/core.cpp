#include "src/uikit/rx/core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

namespace ui::rx {
namespace {

struct Runtime {
  Observer* observer = nullptr;
  Scope* scope = nullptr;
  int batch_depth = 0;
  std::vector<Source*> batched;
  std::map<std::uint64_t, std::weak_ptr<EffectNode>> pending;
  std::uint64_t next_order = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> wakers;
  std::uint64_t next_waker = 1;
};

Runtime& rt_unchecked() {
  static Runtime r;
  return r;
}

Runtime& rt() {
  detail::check_thread();
  return rt_unchecked();
}

struct ThreadBinding {
  std::thread::id id{};
  bool bound = false;
};

ThreadBinding& binding() {
  static ThreadBinding b;
  return b;
}

void wake_all() {
  auto wakers = rt().wakers;  // a waker may add or remove wakers
  for (auto& [token, w] : wakers) w();
}

}  // namespace

namespace detail {
void check_thread() {
#ifndef NDEBUG
  auto& b = binding();
  if (!b.bound) {
    b.id = std::this_thread::get_id();
    b.bound = true;
  } else if (b.id != std::this_thread::get_id()) {
    std::fprintf(stderr, "ui: reactive state touched off the UI thread\n");
    std::abort();
  }
#endif
}
}  // namespace detail

void bind_ui_thread() {
  binding().id = std::this_thread::get_id();
  binding().bound = true;
}

void notify_now(Source& s) {
  // The subscribers of the moment: an earlier one may end a later one (a parent render
  // unmounting a child), which leaves a hole; one that subscribes meanwhile comes after them,
  // having read the new value already.
  ++s.notifying_;
  const std::size_t n = s.subs_.size();
  try {
    for (std::size_t i = 0; i < n; ++i)
      if (Observer* o = s.subs_[i]) o->on_notify();
  } catch (...) {
    // A memo's computation threw: the round ends here, and the holes may close again.
    s.end_round();
    throw;
  }
  s.end_round();
}

Source::~Source() {
  for (Observer* o : subs_)
    if (o) std::erase_if(o->sources_, [this](const Observer::Link& l) { return l.source == this; });
  auto& r = rt_unchecked();
  std::erase(r.batched, this);
}

void Source::track() {
  Observer* o = rt().observer;
  if (!o) return;
  for (const auto& l : o->sources_)
    if (l.source == this) return;
  o->sources_.push_back({this, subs_.size()});
  subs_.push_back(o);
}

void Source::drop(std::size_t at) {
  subs_[at] = nullptr;
  ++holes_;
  if (notifying_ == 0) close_holes();
}

void Source::end_round() {
  if (--notifying_ == 0) close_holes();
}

void Source::close_holes() {
  if (holes_ == 0 || (holes_ < subs_.size() && holes_ * 2 < subs_.size())) return;
  std::size_t k = 0;
  for (std::size_t i = 0; i < subs_.size(); ++i) {
    Observer* o = subs_[i];
    if (!o) continue;
    if (k != i) {
      subs_[k] = o;
      for (auto& l : o->sources_)
        if (l.source == this) {
          l.at = k;
          break;
        }
    }
    ++k;
  }
  subs_.resize(k);
  holes_ = 0;
}

void Source::notify() {
  auto& r = rt();
  if (r.batch_depth > 0) {
    if (std::find(r.batched.begin(), r.batched.end(), this) == r.batched.end())
      r.batched.push_back(this);
    return;
  }
  notify_now(*this);
}

Observer::~Observer() {
  clear_sources();
}

void Observer::clear_sources() {
  // A source that closes its holes here re-points only those still in it, never this one.
  for (const auto& l : sources_) l.source->drop(l.at);
  sources_.clear();
}

Tracking::Tracking(Observer* observer, Scope* scope) {
  auto& r = rt();
  prev_observer_ = r.observer;
  prev_scope_ = r.scope;
  r.observer = observer;
  r.scope = scope;
}

Tracking::~Tracking() {
  auto& r = rt_unchecked();
  r.observer = prev_observer_;
  r.scope = prev_scope_;
}

Observer* current_observer() {
  return rt().observer;
}
Scope* current_scope() {
  return rt().scope;
}

BatchGuard::BatchGuard() {
  ++rt().batch_depth;
}

BatchGuard::~BatchGuard() {
  auto& r = rt_unchecked();
  if (--r.batch_depth > 0) return;
  // Notifications may write again (memos); those are batched into the same round.
  ++r.batch_depth;
  while (!r.batched.empty()) {
    Source* s = r.batched.front();
    r.batched.erase(r.batched.begin());
    notify_now(*s);
  }
  --r.batch_depth;
}

Scope::Scope(Scope* parent) : parent_(parent) {
  if (parent_) parent_->children_.push_back(this);
}

Scope::~Scope() {
  dispose();
  // A child still held elsewhere (a component queued to render whose ancestor removed it in
  // the same flush) forgets its parent rather than reaching into freed memory later.
  for (auto* c : children_) c->parent_ = nullptr;
  if (parent_) std::erase(parent_->children_, this);
}

std::uint64_t Scope::on_cleanup(std::function<void()> f) {
  if (disposed_) {
    // A clean-up registered on an ended scope runs at once, so nothing outlives its owner.
    f();
    return 0;
  }
  cleanups_.emplace_back(next_cleanup_, std::move(f));
  return next_cleanup_++;
}

void Scope::drop_cleanup(std::uint64_t token) {
  if (token == 0) return;
  for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it)
    if (it->first == token) {
      cleanups_.erase(std::next(it).base());
      return;
    }
}

void Scope::dispose() {
  if (disposed_) return;
  disposed_ = true;
  auto children = children_;
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->dispose();
  while (!cleanups_.empty()) {
    auto f = std::move(cleanups_.back().second);
    cleanups_.pop_back();
    f();
  }
  contexts_.clear();
}

bool effects_pending() {
  return !rt().pending.empty();
}

std::size_t flush_effects() {
  auto& r = rt();
  // One round: the effects pending now, in the order they were made. An effect that an
  // earlier one of the round makes pending again runs once, with the newest values; effects
  // made pending for the first time wait for the next round, so an effect that writes what
  // it reads cannot spin here (the UI's flush loop bounds its rounds).
  auto round = std::move(r.pending);
  r.pending.clear();
  std::size_t ran = 0;
  for (auto& [order, weak] : round) {
    r.pending.erase(order);
    auto e = weak.lock();
    if (!e) continue;
    e->run();
    ++ran;
  }
  return ran;
}

std::uint64_t add_waker(std::function<void()> wake) {
  auto& r = rt();
  r.wakers.emplace_back(r.next_waker, std::move(wake));
  return r.next_waker++;
}

void remove_waker(std::uint64_t token) {
  std::erase_if(rt().wakers, [&](auto& w) { return w.first == token; });
}

EffectNode::EffectNode(std::function<void()> fn, Scope* scope)
    : fn_(std::move(fn)), scope_(scope), order_(rt().next_order++) {}

EffectNode::~EffectNode() {
  rt_unchecked().pending.erase(order_);
}

void EffectNode::on_notify() {
  auto& r = rt();
  const bool was_empty = r.pending.empty();
  r.pending.emplace(order_, weak_from_this());
  if (was_empty) wake_all();
}

void EffectNode::run() {
  clear_sources();
  Tracking t(this, scope_);
  fn_();
}

void effect(Scope& scope, std::function<void()> fn) {
  auto node = std::make_shared<EffectNode>(std::move(fn), &scope);
  node->on_notify();  // the first run, after the render that made it
  scope.on_cleanup([node]() mutable { node.reset(); });
}

void effect(std::function<void()> fn) {
  Scope* s = current_scope();
  if (!s) throw std::logic_error("an effect needs a scope");
  effect(*s, std::move(fn));
}

}  // namespace ui::rx
