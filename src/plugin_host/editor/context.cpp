// The window-server context, the run loop offered to plug-ins, and the plug frame.

#include <poll.h>

#include <algorithm>
#include <cmath>

#include "src/plugin_host/editor/editor.hpp"
#include "src/plugin_host/editor/menus.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plugin_host::editor {

// ---- RunLoop

RunLoop::RunLoop() {
  // One static table serves the object for its whole life. Callers reach these functions through
  // the object's first pointer, so the groups must keep the interface's order: the three base
  // calls first, then the run-loop calls.
  static const v3_run_loop_cpp vt = {{&RunLoop::query, &RunLoop::ref, &RunLoop::unref},
                                     {&RunLoop::reg_fd, &RunLoop::unreg_fd, &RunLoop::reg_timer,
                                      &RunLoop::unreg_timer}};
  vtbl_ = &vt;
}

RunLoop& RunLoop::shared() {
  static RunLoop* loop = new RunLoop;
  return *loop;
}

// The object lives as long as the process, so counting is a constant 1 and an unbalanced release
// by a plug-in has no effect.
uint32_t V3_API RunLoop::ref(void*) { return 1; }
uint32_t V3_API RunLoop::unref(void*) { return 1; }

v3_result V3_API RunLoop::query(void* self, const v3_tuid iid, void** obj) {
  if (!obj) return vst3::kInvalidArgument;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_run_loop_iid)) {
    *obj = self;
    return vst3::kResultOk;
  }
  *obj = nullptr;
  return vst3::kNoInterface;
}

v3_result V3_API RunLoop::reg_fd(void* self, v3_event_handler** h, int fd) {
  if (!h || fd < 0) return vst3::kInvalidArgument;
  auto* l = static_cast<RunLoop*>(self);
  // One reference is held for each registration and given back by unreg_fd. A handler registered
  // for two descriptors gets two entries and two references.
  v3_cpp_obj_ref(h);
  l->handlers_.emplace_back(h, fd);
  return vst3::kResultOk;
}

v3_result V3_API RunLoop::unreg_fd(void* self, v3_event_handler** h) {
  auto* l = static_cast<RunLoop*>(self);
  bool found = false;
  // Drops every entry of this handler, whatever its descriptor, with one unref for each. An
  // unknown handler matches nothing and the call reports an invalid argument.
  std::erase_if(l->handlers_, [&](const auto& e) {
    if (e.first != h) return false;
    found = true;
    v3_cpp_obj_unref(h);
    return true;
  });
  return found ? vst3::kResultOk : vst3::kInvalidArgument;
}

v3_result V3_API RunLoop::reg_timer(void* self, v3_timer_handler** h, uint64_t ms) {
  if (!h) return vst3::kInvalidArgument;
  auto* l = static_cast<RunLoop*>(self);
  v3_cpp_obj_ref(h);
  // A period of 0 ms is raised to 1 ms, or 1,000,000 ns, since a zero period would be due on every
  // turn. The first call comes one period after registration, not at once.
  const std::uint64_t period = std::max<std::uint64_t>(ms, 1) * 1'000'000;
  l->timers_.push_back({h, period, vst3::now_ns() + period});
  return vst3::kResultOk;
}

v3_result V3_API RunLoop::unreg_timer(void* self, v3_timer_handler** h) {
  auto* l = static_cast<RunLoop*>(self);
  bool found = false;
  std::erase_if(l->timers_, [&](const Timer& t) {
    if (t.handler != h) return false;
    found = true;
    v3_cpp_obj_unref(h);
    return true;
  });
  return found ? vst3::kResultOk : vst3::kInvalidArgument;
}

std::vector<int> RunLoop::fds() const {
  std::vector<int> out;
  for (const auto& [h, fd] : handlers_) out.push_back(fd);
  return out;
}

void RunLoop::fd_ready(int fd) {
  // A handler may unregister itself or others while it runs: work on a copy and check.
  const auto copy = handlers_;
  for (const auto& [h, f] : copy) {
    if (f != fd) continue;
    // Compares handler and descriptor together: a handler that dropped this descriptor but kept
    // another is not called for this one.
    const bool still = std::any_of(handlers_.begin(), handlers_.end(),
                                   [&](const auto& e) { return e.first == h && e.second == f; });
    if (still) v3_cpp_obj(h)->on_fd_is_set(h, fd);
  }
}

void RunLoop::turn(std::uint64_t now_ns) {
  if (!handlers_.empty()) {
    std::vector<pollfd> p;
    // The poll list is complete before a handler runs, so fd_ready may change handlers_ without
    // disturbing this loop. The zero timeout below makes it a check, not a wait.
    for (const auto& [h, fd] : handlers_) p.push_back({fd, POLLIN, 0});
    if (::poll(p.data(), p.size(), 0) > 0)
      for (const auto& e : p)
        if (e.revents & (POLLIN | POLLHUP | POLLERR)) fd_ready(e.fd);
  }
  const auto copy = timers_;
  for (const auto& t : copy) {
    // Timers are looked up again by handler because an earlier callback in this turn may have
    // removed them. One added during the turn is not in the copy and waits for the next turn.
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const Timer& x) { return x.handler == t.handler; });
    if (it == timers_.end() || now_ns < it->due_ns) continue;
    // A late turn fires once and keeps the cadence from now.
    it->due_ns = now_ns + it->period_ns;
    // The due time is written before this call, since on_timer may change timers_ and leave `it`
    // dangling. With a 10 ms period due at 100 ms, a turn at 135 ms calls once and sets 145 ms.
    v3_cpp_obj(t.handler)->on_timer(t.handler);
  }
}

// ---- Context

tl::expected<std::unique_ptr<Context>, std::string> Context::make() {
  auto c = platform::x11::Conn::get();
  if (!c) return tl::unexpected(c.error());
  return std::unique_ptr<Context>(new Context(*c));
}

void Context::pump(double seconds) {
  // Rounds up so that a short wait does not become none: 0.0004 s gives 1 ms. Zero or less only
  // polls.
  const int ms = seconds <= 0 ? 0 : static_cast<int>(std::ceil(seconds * 1000));
  auto& loop = RunLoop::shared();
  // Descriptors registered during this pump join at the next one. Timers are not fired here; that
  // is left to turn().
  const auto fds = loop.fds();
  conn_->pump(
      ms, fds,
      [&](XEvent& e) {
        if (e.type == ButtonPress) last_press_ = e.xbutton.window;
        if (auto it = watchers_.find(e.xany.window); it != watchers_.end()) {
          auto fn = it->second;  // the handler may unwatch
          fn(e);
        }
      },
      [&](int fd) { loop.fd_ready(fd); });
}

// ---- Frame

Frame::Frame(Target t, std::shared_ptr<Size> s) : target_(std::move(t)), size_(std::move(s)) {
  static const v3_plugin_frame_cpp vt = {{&Frame::query, &Frame::ref, &Frame::unref},
                                         {&Frame::resize_view}};
  vtbl_ = &vt;
}

Frame* Frame::make(Target target, std::shared_ptr<Size> size) {
  return new Frame(std::move(target), std::move(size));
}

uint32_t V3_API Frame::ref(void* self) {
  return static_cast<Frame*>(self)->refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t V3_API Frame::unref(void* self) {
  auto* f = static_cast<Frame*>(self);
  // fetch_sub returns the old count, hence the minus one. The acquire-release order makes other
  // threads' earlier writes visible to the one that deletes.
  const uint32_t left = f->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete f;
  return left;
}

v3_result V3_API Frame::query(void* self, const v3_tuid iid, void** obj) {
  if (!obj) return vst3::kInvalidArgument;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) {
    // The caller receives its own reference and must release it.
    ref(self);
    *obj = self;
    return vst3::kResultOk;
  }
  // Plug-ins find the host's run loop through their frame.
  if (v3_tuid_match(iid, v3_run_loop_iid)) {
    *obj = RunLoop::shared().iface();
    return vst3::kResultOk;
  }
  // And the host's menu service.
  if (v3_tuid_match(iid, cv_host_menu_iid)) {
    *obj = menus::service(static_cast<Frame*>(self)->target_.panel);
    return vst3::kResultOk;
  }
  *obj = nullptr;
  return vst3::kNoInterface;
}

v3_result V3_API Frame::resize_view(void* self, v3_plugin_view** view, v3_view_rect* r) {
  // size_ and the window are changed without a lock, so a request from another thread is turned
  // down.
  if (!vst3::on_main_thread()) return vst3::kResultFalse;
  if (!view || !r) return vst3::kInvalidArgument;
  // Widened to 64 bits because the difference of two 32-bit edges can overflow, as with right
  // 2147483647 and left -1.
  const std::int64_t w = std::int64_t{r->right} - r->left;
  const std::int64_t h = std::int64_t{r->bottom} - r->top;
  if (w <= 0 || h <= 0) return vst3::kInvalidArgument;
  auto* f = static_cast<Frame*>(self);
  const auto cw = static_cast<int32_t>(std::min<std::int64_t>(w, static_cast<std::int64_t>(kMaxSide)));
  const auto ch = static_cast<int32_t>(std::min<std::int64_t>(h, static_cast<std::int64_t>(kMaxSide)));
  // cw and ch are at most the requested sides, so these sums cannot pass the original right and
  // bottom edges.
  v3_view_rect clamped{r->left, r->top, r->left + cw, r->top + ch};
  const Target& t = f->target_;
  if (t.panel) {
    // A view shown at a content scale asks in scaled pixels; its natural size is the
    // request undone by that scale. The panel pass refits it.
    const double s = t.scale && *t.scale > 0 ? *t.scale : 1.0;
    // At scale 0.5 a request for 300 pixels records a natural width of 600. The limit is applied
    // again because dividing by a scale below 1 enlarges the value.
    f->size_->w = std::min(cw / s, kMaxSide);
    f->size_->h = std::min(ch / s, kMaxSide);
  } else {
    f->size_->w = cw;
    f->size_->h = ch;
    if (t.dpy && t.window) {
      // Noted before the resize is sent, so it is in place when the resulting configure event is
      // dispatched.
      if (t.host_set) *t.host_set = std::pair{static_cast<int>(cw), static_cast<int>(ch)};
      if (t.fixed) {
        // Fixed hints follow the plug-in's own size, or a window manager would refuse it.
        if (XSizeHints* hints = XAllocSizeHints()) {
          hints->flags = PMinSize | PMaxSize;
          hints->min_width = hints->max_width = cw;
          hints->min_height = hints->max_height = ch;
          XSetWMNormalHints(t.dpy, t.window, hints);
          XFree(hints);
        }
      }
      XResizeWindow(t.dpy, t.window, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
      // Xlib buffers requests; flushing sends the resize now instead of at some later call.
      XFlush(t.dpy);
    }
  }
  // The view is told the clamped rectangle in the pixels it asked in, not the natural size stored
  // for a panel.
  v3_cpp_obj(view)->on_size(view, &clamped);
  return vst3::kResultOk;
}

}  // namespace plugin_host::editor
