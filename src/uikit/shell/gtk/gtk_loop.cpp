#include "src/uikit/shell/gtk/gtk_loop.hpp"

#include <glib.h>

#include <atomic>

#include "platform/rt/role.hpp"
#include "src/uikit/rx/core.hpp"

namespace ui::shell {

namespace {
// Work and timers reach the loop through GLib's queue, whose locks are its own: `handed` orders
// what the posting thread wrote before what the loop reads, in the language's terms and so for
// ThreadSanitizer too, which sees none of GLib's (scripts/tsan.supp).
struct Posted {
  std::function<void()> f;
  std::atomic<bool> handed{false};
};
gboolean run_posted(gpointer data) {
  CV_EXPECT_ROLE(rt::Role::Ui, "the UI loop's posted work");
  auto* p = static_cast<Posted*>(data);
  (void)p->handed.load(std::memory_order_acquire);
  task::run_guarded(p->f);
  rx::flush_effects();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) {
  delete static_cast<Posted*>(data);
}
}  // namespace

struct GtkLoop::Timer {
  GtkLoop* loop;
  task::TimerId id;
  std::function<void()> f;
  std::atomic<bool> handed{false};
};

namespace {
gboolean run_timer(gpointer data) {
  CV_EXPECT_ROLE(rt::Role::Ui, "the UI loop's timer");
  auto* t = static_cast<GtkLoop::Timer*>(data);
  (void)t->handed.load(std::memory_order_acquire);
  t->loop->fired(t->id);
  task::run_guarded(t->f);
  rx::flush_effects();
  return G_SOURCE_REMOVE;
}
void free_timer(gpointer data) {
  auto* t = static_cast<GtkLoop::Timer*>(data);
  delete t;
}
}  // namespace

GtkLoop::~GtkLoop() {
  std::lock_guard g(m_);
  for (auto& [id, source] : sources_) g_source_remove(source);
}

void GtkLoop::post(std::function<void()> f) {
  // g_idle_add_full is safe from any thread and wakes the default context.
  auto* p = new Posted{std::move(f)};
  p->handed.store(true, std::memory_order_release);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, p, free_posted);
}

task::TimerId GtkLoop::post_after(task::Duration delay, std::function<void()> f) {
  std::lock_guard g(m_);
  const auto id = next_++;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  if (ms < 0) ms = 0;
  auto* t = new Timer{this, id, std::move(f)};
  t->handed.store(true, std::memory_order_release);
  sources_[id] =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), run_timer, t, free_timer);
  return id;
}

void GtkLoop::fired(task::TimerId id) {
  std::lock_guard g(m_);
  sources_.erase(id);
}

void GtkLoop::cancel(task::TimerId id) {
  std::lock_guard g(m_);
  if (auto it = sources_.find(id); it != sources_.end()) {
    g_source_remove(it->second);
    sources_.erase(it);
  }
}

}  // namespace ui::shell
