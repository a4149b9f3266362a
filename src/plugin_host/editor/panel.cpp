// Embedded panels: an override-redirect window laid over a rectangle of the console's window,
// kept there while that window moves, is covered or goes away.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "src/plugin_host/editor/editor.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include "src/plugin_host/vst3/vst3.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plugin_host::editor {

namespace x11 = platform::x11;

namespace {

void* as_parent(XWindow w) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(w)); }

double round_away(double v) { return std::round(v); }  // halves away from zero

void hide(::Display* dpy, Embed& e, XWindow panel) {
  if (!e.shown) return;
  XUnmapWindow(dpy, panel);
  XFlush(dpy);
  e.shown = false;
}

// Opens a panel for `slot`; the refusal text on failure.
tl::expected<std::unique_ptr<Editor>, std::string> open_panel(Context& ctx, std::uint8_t slot,
                                                              const PluginPtr& plugin,
                                                              const proto::Placement& place) {
  auto view = create_view(*plugin);
  if (!view) return tl::unexpected(view.error());
  ::Display* dpy = ctx.dpy();
  auto ed = std::make_unique<Editor>();
  ed->slot = slot;
  ed->plugin = plugin;
  ed->ctx = &ctx;
  ed->embed.emplace();
  ed->embed->place = place;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  a.event_mask = StructureNotifyMask;
  const XWindow panel =
      XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XSetWindowAttributes ha{};
  ha.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  const XWindow host = XCreateWindow(dpy, panel, 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWBackPixel, &ha);
  XMapWindow(dpy, host);
  // A utility window: the touch player plays a panel's taps as hover and click, never as a
  // pop-up menu's.
  x11::set_window_type(dpy, panel, "_NET_WM_WINDOW_TYPE_UTILITY");
  ed->window = panel;
  ed->embed->host = host;
  ed->embed->scalable = static_cast<bool>(
      view->query<v3_plugin_view_content_scale>(v3_plugin_view_content_scale_iid));
  ed->frame = Frame::make(Target{dpy, host, true, nullptr, ed->embed->scale, false}, ed->size);
  ed->view = std::move(*view);
  ed->view->set_frame(ed->view.get(), ed->frame->iface());
  if (ed->take_view_size())
    XResizeWindow(dpy, host, static_cast<unsigned>(ed->size->w), static_cast<unsigned>(ed->size->h));
  // The plug-in makes its window on a connection of its own: ours must exist by then.
  XSync(dpy, False);
  if (ed->view->attached(ed->view.get(), as_parent(host), kPlatformType) != vst3::kResultOk) {
    ed->view->set_frame(ed->view.get(), nullptr);
    ed->view.reset();
    XDestroyWindow(dpy, panel);
    XFlush(dpy);
    ed->window = 0;
    ed->ctx = nullptr;
    return tl::unexpected(std::string("its editor didn't attach"));
  }
  ctx.watch(panel, [](XEvent&) {});
  XFlush(dpy);
  return ed;
}

// Whether the panel must be restacked just above the console's top-level `top`: it is not
// above it, or a window of another client lies between the two.
bool needs_restack(Context& ctx, XWindow panel, XWindow top, std::optional<std::uint32_t> ui_pid) {
  ::Display* dpy = ctx.dpy();
  const auto order = x11::stacking(dpy);
  const auto t = std::find(order.begin(), order.end(), top);
  const auto p = std::find(order.begin(), order.end(), panel);
  if (t == order.end() || p == order.end() || p < t) return true;
  for (auto it = t + 1; it != p; ++it) {
    // Our other panels and the console's own windows (its pop-ups) may lie in between.
    if (ctx.ours(*it) || !x11::viewable(dpy, *it)) continue;
    const auto pid = x11::owner_pid(dpy, *it);
    if (pid && ui_pid && *pid == *ui_pid) continue;
    return true;
  }
  return false;
}

}  // namespace

std::optional<Fit> fit(double w0, double h0, const proto::Rect& rect, int bx, int by) {
  double k = 0;
  if (w0 > 0 && h0 > 0) {
    const double a = rect.w / w0, b = rect.h / h0;
    k = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
    if (std::isnan(k)) k = 0;
  }
  const double pw = std::min(std::max(round_away(k * w0), 0.0), std::max<double>(rect.w, 0));
  const double ph = std::min(std::max(round_away(k * h0), 0.0), std::max<double>(rect.h, 0));
  if (!(std::min(pw, ph) >= 1)) return std::nullopt;
  const double x = round_away(bx + rect.x + (rect.w - pw) / 2);
  const double y = round_away(by + rect.y + (rect.h - ph) / 2);
  return Fit{k, x11::Rect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(pw),
                          static_cast<int>(ph)}};
}

bool embed(Context& ctx, Editors& editors, const Places& places, const SlotPlugins& slots,
           std::map<std::uint8_t, proto::EditorState>& slot_states, const Report& report,
           std::uint64_t now_ns) {
  ::Display* dpy = ctx.dpy();
  // 1. Panels whose slot lost its placement close; the others take the current one.
  std::erase_if(editors, [&](const std::unique_ptr<Editor>& e) {
    return e->embed && !places.count(e->slot);
  });
  for (auto& e : editors)
    if (e->embed) e->embed->place = places.at(e->slot).first;

  // 2–3. Open panels for placed slots that have none yet.
  for (const auto& [slot, entry] : places) {
    if (slot_states.count(slot)) continue;
    if (std::any_of(editors.begin(), editors.end(), [&](const auto& e) { return e->slot == slot; }))
      continue;
    if (slot >= slots.size() || !slots[slot]) continue;
    const auto t0 = std::chrono::steady_clock::now();
    auto ed = open_panel(ctx, slot, slots[slot], entry.first);
    if (ed) {
      editors.push_back(std::move(*ed));
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - t0)
                          .count();
      if (report)
        report(shm::FromHost{shm::from_host::EditorOpened{
            slot, static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, 0xFFFFFFFFll))}});
      continue;
    }
    const std::string& why = ed.error();
    if (why == "it has no editor" || why == "it has no controller" ||
        why == "its editor isn't an X11 view") {
      slot_states[slot] = proto::EditorState::NoEditor;
    } else {
      slot_states[slot] = proto::EditorState::Failed;
      if (report) report(shm::FromHost{shm::from_host::EditorFailed{slot, why}});
    }
  }

  // 5. Fit, follow, stack.
  bool shown = false;
  for (auto& ep : editors) {
    Editor& ed = *ep;
    {
      Acts acts;
      ed.touch.upkeep(now_ns, acts);
      perform(ctx, acts, now_ns);
    }
    if (!ed.embed) continue;
    Embed& em = *ed.embed;
    const XWindow console = em.place.window;
    const auto b = x11::client_rect(dpy, console);
    if (!b) {
      hide(dpy, em, ed.window);
      continue;
    }
    const double w0 = ed.size->w, h0 = ed.size->h;
    const auto f = fit(w0, h0, em.place.rect, b->x, b->y);
    if (!f) {
      hide(dpy, em, ed.window);
      continue;
    }
    if (em.applied_frame != f->frame) {
      XMoveResizeWindow(dpy, ed.window, f->frame.x, f->frame.y, static_cast<unsigned>(f->frame.w),
                        static_cast<unsigned>(f->frame.h));
      em.applied_frame = f->frame;
    }
    // X11 cannot scale another client's drawing: a view that takes content scaling draws at
    // the fitted size; one that does not shows at its natural size, centred and clipped.
    x11::Rect host;
    if (em.scalable) {
      if (em.applied_scale != f->k) {
        auto cs = ed.view.query<v3_plugin_view_content_scale>(v3_plugin_view_content_scale_iid);
        if (cs) cs->set_content_scale_factor(cs.get(), static_cast<float>(f->k));
        em.applied_scale = f->k;
        *em.scale = f->k;
      }
      host = {0, 0, f->frame.w, f->frame.h};
    } else {
      host = {static_cast<int>(std::lround((f->frame.w - w0) / 2)),
              static_cast<int>(std::lround((f->frame.h - h0) / 2)), static_cast<int>(w0),
              static_cast<int>(h0)};
    }
    if (em.applied_host != host) {
      XMoveResizeWindow(dpy, em.host, host.x, host.y, static_cast<unsigned>(std::max(host.w, 1)),
                        static_cast<unsigned>(std::max(host.h, 1)));
      em.applied_host = host;
    }

    // Outside clicks close the plug-in's pop-ups.
    {
      Window root = None, child = None;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      const bool down =
          XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask) &&
          (mask & (Button1Mask | Button2Mask | Button3Mask));
      if (down && !em.pressed && !f->frame.contains(rx, ry)) {
        const auto ups = popups(ctx);
        const bool on_popup = std::any_of(ups.begin(), ups.end(), [&](XWindow w) {
          const auto r = x11::client_rect(dpy, w);
          return r && r->contains(rx, ry);
        });
        if (!ups.empty() && !on_popup) perform(ctx, {Act{Act::ClosePopups}}, now_ns);
      }
      em.pressed = down;
    }

    // Stacking: just above the console's top-level, restacked only when needed.
    const auto top = x11::top_level(dpy, console);
    if (top) {
      const auto ui_pid = x11::owner_pid(dpy, *top);
      if (!em.shown || needs_restack(ctx, ed.window, *top, ui_pid)) {
        XWindowChanges c{};
        c.sibling = *top;
        c.stack_mode = Above;
        XConfigureWindow(dpy, ed.window, CWSibling | CWStackMode, &c);
        if (!em.shown) XMapWindow(dpy, ed.window);
        em.shown = true;
      }
    }
    if (em.pass_through != em.place.blocked) {
      x11::pass_through(dpy, ed.window, em.place.blocked);
      em.pass_through = em.place.blocked;
    }
    XFlush(dpy);
    shown = shown || em.shown;
  }
  return shown;
}

}  // namespace plugin_host::editor
