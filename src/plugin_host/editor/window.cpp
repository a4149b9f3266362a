// Floating editor windows, closing editors, and the editor-state report.

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "src/plugin_host/editor/editor.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include "src/plugin_host/vst3/vst3.hpp"
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace plugin_host::editor {

namespace {

// The window id itself travels in the pointer value; it is not an address to read from.
void* as_parent(XWindow w) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(w)); }

// Fixed size hints for a view that cannot resize, so window managers offer no handles.
void size_hints(::Display* dpy, XWindow w, int width, int height, bool fixed,
                std::optional<std::pair<int, int>> at) {
  XSizeHints* h = XAllocSizeHints();
  // Without memory for the hints the window simply goes without them.
  if (!h) return;
  h->flags = 0;
  if (fixed) {
    // Equal minimum and maximum sizes are how X11 tells a window manager that a window is fixed.
    h->flags |= PMinSize | PMaxSize;
    h->min_width = h->max_width = width;
    h->min_height = h->max_height = height;
  }
  if (at) {
    // Marks the position as chosen by the user, which window managers usually respect instead of
    // placing the window themselves.
    h->flags |= USPosition | PPosition;
    h->x = at->first;
    h->y = at->second;
  }
  XSetWMNormalHints(dpy, w, h);
  XFree(h);
}

void bring_forward(::Display* dpy, XWindow w) {
  XMapRaised(dpy, w);
  // Ask a window manager to activate it, as a pager would.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  // Source indication 2 names a pager, whose activation requests window managers tend to grant
  // more readily than an application's.
  e.xclient.data.l[0] = 2;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(dpy);
}

}  // namespace

tl::expected<vst3::Ref<v3_plugin_view>, std::string> create_view(const vst3::Plugin& p) {
  return p.create_view();
}

// Reads the view's natural size into the shared `size`, each side capped at `kMaxSide`. A failed
// call or an empty rectangle leaves the old size in place, so callers may ignore the result. A
// view spanning 10 to 410 is 400 wide.
bool Editor::take_view_size() {
  v3_view_rect r{};
  if (view->get_size(view.get(), &r) != vst3::kResultOk || r.right <= r.left || r.bottom <= r.top)
    return false;
  size->w = std::min<double>(r.right - r.left, kMaxSide);
  size->h = std::min<double>(r.bottom - r.top, kMaxSide);
  return true;
}

// The order matters: the touch is ended and the watcher dropped, then the view is detached, then
// its parent window destroyed, and the frame goes last because the view points to it until
// set_frame() clears that. A null `ctx` means that a failed open has already destroyed the window.
Editor::~Editor() {
  if (ctx) {
    const std::uint64_t now = vst3::now_ns();
    Acts acts;
    touch.release(now, acts);
    perform(*ctx, acts, now);
    // No later upkeep() will run for this editor, so the pointer goes home now instead of after 30
    // ms.
    if (touch.return_at()) {
      const auto [x, y] = touch.return_to();
      platform::x11::warp(ctx->dpy(), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
      touch.clear_return();
    }
    // The watcher of a floating window holds a bare pointer to this object and must not outlive
    // it.
    if (window) ctx->unwatch(window);
  }
  if (view) {
    // The plug-in's own window sits inside ours, so it has to be told to leave while the parent
    // still exists.
    view->removed(view.get());
    view->set_frame(view.get(), nullptr);
  }
  view.reset();
  if (ctx && window) {
    XDestroyWindow(ctx->dpy(), window);
    XFlush(ctx->dpy());
  }
  if (frame) Frame::unref(frame);
}

// Opens a floating window for `slot`, or brings the existing one forward. The editor joins
// `editors` only after the view has attached, so a failure leaves the list as it was.
tl::expected<void, std::string> open_editor(Context* ctx, Editors& editors,
                                            const SlotPlugins& slots, std::uint8_t slot,
                                            const std::string& title,
                                            std::optional<std::pair<double, double>> at) {
  if (!ctx) return tl::unexpected(std::string(platform::x11::kNoServer));
  if (slot >= slots.size() || !slots[slot]) return tl::unexpected(std::string("it isn't loaded"));
  const PluginPtr plugin = slots[slot];
  ::Display* dpy = ctx->dpy();
  for (auto& e : editors)
    if (e->slot == slot && e->floating() && e->plugin == plugin) {
      // The user's close only unmaps the window, and until close_stale() runs the editor is still
      // listed. Setting `shown` again keeps it from being dropped there.
      e->shown = true;
      bring_forward(dpy, e->window);
      return {};
    }

  // The view comes before the window, so that a plug-in without an editor leaves nothing to undo.
  auto view = create_view(*plugin);
  if (!view) return tl::unexpected(view.error());
  const bool resizable = (*view)->can_resize(view->get()) == vst3::kResultOk;

  auto ed = std::make_unique<Editor>();
  ed->slot = slot;
  ed->title = title;
  ed->plugin = plugin;
  ed->ctx = ctx;
  XSetWindowAttributes a{};
  a.event_mask = StructureNotifyMask | ButtonPressMask;
  a.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  const XWindow w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 400, 300, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &a);
  ed->window = w;
  XStoreName(dpy, w, title.c_str());
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                  XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const auto& atoms = ctx->conn().atoms();
  // Asks for a message when the user closes the window. Without this protocol a window manager may
  // cut the whole X connection, and with it the other editors'.
  Atom protocols[] = {atoms.wm_delete};
  XSetWMProtocols(dpy, w, protocols, 1);
  // A floating editor stays above ordinary windows.
  Atom above = atoms.net_wm_state_above;
  XChangeProperty(dpy, w, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&above), 1);
  platform::x11::set_window_type(dpy, w, "_NET_WM_WINDOW_TYPE_UTILITY");
  // Xlib reads 32-bit property data as an array of `long`, so the variable has to be a `long` even
  // where that is 64 bits wide.
  long pid = ::getpid();
  XChangeProperty(dpy, w, atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);

  ed->frame = Frame::make(Target{dpy, w, false, ed->host_set, nullptr, !resizable}, ed->size);
  ed->view = std::move(*view);
  ed->view->set_frame(ed->view.get(), ed->frame->iface());

  ed->take_view_size();
  const int width = static_cast<int>(ed->size->w);
  const int height = static_cast<int>(ed->size->h);
  std::pair<int, int> pos;
  if (at) {
    pos = {static_cast<int>(std::lround(at->first)), static_cast<int>(std::lround(at->second))};
  } else {
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy));
    const int sh = DisplayHeight(dpy, DefaultScreen(dpy));
    pos = {(sw - width) / 2, (sh - height) / 2};
  }
  XMoveResizeWindow(dpy, w, pos.first, pos.second, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  // A position hint is given only for a requested position; a centred window may still be placed
  // by the window manager.
  size_hints(dpy, w, width, height, !resizable, at ? std::optional(pos) : std::nullopt);

  // The plug-in makes its window on a connection of its own: ours must exist by then.
  XSync(dpy, False);
  if (ed->view->attached(ed->view.get(), as_parent(w), kPlatformType) != vst3::kResultOk) {
    ed->view->set_frame(ed->view.get(), nullptr);
    ed->view.reset();  // never attached: nothing to remove
    // The window is destroyed right here, so the destructor must find neither a context nor a
    // window; it still releases the frame.
    ed->ctx = nullptr;
    XDestroyWindow(dpy, w);
    XFlush(dpy);
    ed->window = 0;
    return tl::unexpected(std::string("its editor didn't attach"));
  }

  // The user's close hides the window; the user's resize goes through the view's
  // constraint, the way a window delegate would pass it on.
  Editor* self = ed.get();
  // The last size this watcher has seen, which tells a resize from a move.
  auto current = std::make_shared<std::pair<int, int>>(width, height);
  // `self` stays valid when the unique_ptr moves into `editors`, since the Editor itself does not
  // move, and the destructor unwatches the window first.
  ctx->watch(w, [self, current, dpy](XEvent& e) {
    const auto& names = self->ctx->conn().atoms();
    if (e.type == ClientMessage && e.xclient.message_type == names.wm_protocols &&
        static_cast<Atom>(e.xclient.data.l[0]) == names.wm_delete) {
      XUnmapWindow(dpy, self->window);
      XFlush(dpy);
      // Only hidden here: destroying the editor would drop this watcher while it runs.
      // close_stale() removes it later.
      self->shown = false;
      return;
    }
    if (e.type != ConfigureNotify || e.xconfigure.window != self->window) return;
    const std::pair<int, int> got{e.xconfigure.width, e.xconfigure.height};
    // The echo of a resize the host asked for itself. It is recorded and not passed on, or the
    // view would be told twice.
    if (*self->host_set && **self->host_set == got) {
      self->host_set->reset();
      *current = got;
      return;
    }
    if (got == *current) return;  // a move
    *current = got;
    v3_view_rect want{0, 0, got.first, got.second};
    // The view may correct `want` in place. If the user drags to 500×300 and the view allows
    // 480×300, the window is resized to 480×300, on_size() gets that size below, and the
    // ConfigureNotify that follows is taken as the echo.
    if (self->view->check_size_constraint(self->view.get(), &want) == vst3::kResultOk &&
        (want.right != got.first || want.bottom != got.second)) {
      const int cw = static_cast<int>(std::clamp<double>(want.right - want.left, 0, kMaxSide));
      const int ch = static_cast<int>(std::clamp<double>(want.bottom - want.top, 0, kMaxSide));
      if (cw > 0 && ch > 0) {
        *self->host_set = std::pair{cw, ch};
        XResizeWindow(dpy, self->window, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
        XFlush(dpy);
      }
    }
    self->view->on_size(self->view.get(), &want);
  });
  ed->shown = true;
  bring_forward(dpy, w);
  editors.push_back(std::move(ed));
  return {};
}

// Closes the editors whose slot is gone or holds another plug-in instance, and the floating ones
// the user has closed. An embedded panel is not judged by `shown`, since embed() decides about
// panels from their placements.
void close_stale(Editors& editors, const SlotPlugins& slots) {
  std::erase_if(editors, [&](const std::unique_ptr<Editor>& e) {
    const bool keep = (!e->floating() || e->shown) && e->slot < slots.size() &&
                      slots[e->slot] == e->plugin;
    return !keep;
  });
}

// Sends the slots' states only when they differ from `sent`. An open editor overrides a recorded
// NoEditor or Failed, and Floating wins over Embedded whichever comes first: a slot with both a
// panel and a window is listed once, as Floating.
void editor_states(const Editors& editors,
                   const std::map<std::uint8_t, proto::EditorState>& slot_states,
                   std::vector<std::pair<std::uint8_t, proto::EditorState>>& sent,
                   const Report& report) {
  std::vector<std::pair<std::uint8_t, proto::EditorState>> list(slot_states.begin(),
                                                                slot_states.end());
  for (const auto& e : editors) {
    const auto state = e->floating() ? proto::EditorState::Floating : proto::EditorState::Embedded;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == e->slot; });
    if (it == list.end())
      list.emplace_back(e->slot, state);
    else if (it->second != proto::EditorState::Floating)
      it->second = state;
  }
  // Sorted by slot, so that the order in which editors were opened does not count as a change.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (list == sent) return;
  sent = list;
  if (report) report(shm::FromHost{shm::from_host::Editors{std::move(list)}});
}

}  // namespace plugin_host::editor
