// Test bundle cv_editor: CV Editor, a plug-in with an X11 editor. Its view is one window in a
// known colour (natural size 600 × 400, sizes snapped to multiples of 100, content scaling
// taken); left clicks are counted into parameter 1; the right button opens a small pop-up
// that Escape or a tap closes; the middle button offers a nested menu to the host's menu
// service (a pick sets the gain to the path's length / 100) and opens its own pop-up when the
// host declines. CV Editor Fixed is the same view without content scaling and without
// resizing.

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "src/plugin_host/editor/menu_service.h"
#include "test-plugins/base/plugin.hpp"
#include "third_party/travesty/view.h"

// After our own headers: Xlib's macros (None, …) would clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#define CV_EDITOR_EXPORT extern "C" __attribute__((visibility("default")))

using cvtest::ClassDesc;

namespace {

constexpr unsigned long kColour = 0x2E8B57;
constexpr unsigned long kPopupColour = 0xCC3333;
constexpr int kWidth = 600;
constexpr int kHeight = 400;

// What tests read back through `cv_editor_stats`.
struct Stats {
  std::atomic<int> clicks{0};
  std::atomic<int> drags{0};
  std::atomic<int> popup_taps{0};
  std::atomic<int> native_menus{0};
  std::atomic<int> dismissed{0};
  std::atomic<int> path_len{0};
  std::atomic<int> path[8]{};
  std::atomic<int> popup_open{0};
  std::atomic<int> scale_milli{1000};
};
Stats& stats() {
  static Stats s;
  return s;
}

// The nested menu the middle button offers: a pull-down title, 500 items, a hidden one,
// and five levels below the first item.
struct MenuTree {
  std::vector<std::string> titles;
  std::vector<cv_menu_entry> top;
  std::vector<cv_menu_entry> levels[4];
  MenuTree() {
    titles.reserve(600);
    for (int i = 0; i <= 500; ++i) titles.push_back(i == 0 ? "Presets" : "Item " + std::to_string(i));
    for (int l = 0; l < 4; ++l) titles.push_back("Level " + std::to_string(l + 1));
    for (int l = 3; l >= 0; --l) {
      levels[l].push_back(cv_menu_entry{titles[501 + l].c_str(), 1, 0, 0, 0,
                                        l < 3 ? levels[l + 1].data() : nullptr, l < 3 ? 1 : 0});
    }
    for (int i = 0; i <= 500; ++i) {
      cv_menu_entry e{titles[i].c_str(), 1, i == 2 ? 1 : 0, 0, i == 3 ? 1 : 0, nullptr, 0};
      if (i == 1) {
        e.submenu = levels[0].data();
        e.submenu_count = 1;
      }
      top.push_back(e);
    }
  }
};

struct View {
  const v3_plugin_view_cpp* view_vt;
  const v3_plugin_view_content_scale_cpp* scale_vt;
  const v3_event_handler_cpp* handler_vt;
  std::atomic<uint32_t> refs{1};
  cvtest::ViewHost host{};
  v3_plugin_frame** frame = nullptr;
  v3_run_loop** loop = nullptr;
  ::Display* dpy = nullptr;
  Window win = 0;
  Window popup = 0;
  double scale = 1;
  bool fixed = false;
};

template <int Slot>
View* me(void* self) {
  return reinterpret_cast<View*>(static_cast<char*>(self) - Slot * sizeof(void*));
}

void destroy(View* v);

template <int Slot>
v3_result V3_API query(void* self, const v3_tuid iid, void** obj) {
  View* v = me<Slot>(self);
  void* p = nullptr;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_view_iid))
    p = &v->view_vt;
  else if (v3_tuid_match(iid, v3_plugin_view_content_scale_iid) && !v->fixed)
    p = &v->scale_vt;
  else if (v3_tuid_match(iid, v3_event_handler_iid))
    p = &v->handler_vt;
  *obj = p;
  if (!p) return V3_NO_INTERFACE;
  ++v->refs;
  return V3_OK;
}
template <int Slot>
uint32_t V3_API ref(void* self) {
  return ++me<Slot>(self)->refs;
}
template <int Slot>
uint32_t V3_API unref(void* self) {
  View* v = me<Slot>(self);
  const uint32_t left = --v->refs;
  if (left == 0) destroy(v);
  return left;
}

v3_event_handler** handler_iface(View* v) {
  return static_cast<v3_event_handler**>(static_cast<void*>(&v->handler_vt));
}

void resize_own(View* v) {
  if (!v->dpy || !v->win) return;
  XResizeWindow(v->dpy, v->win, static_cast<unsigned>(std::lround(kWidth * v->scale)),
                static_cast<unsigned>(std::lround(kHeight * v->scale)));
  XFlush(v->dpy);
}

void close_popup(View* v) {
  if (!v->popup) return;
  XDestroyWindow(v->dpy, v->popup);
  XFlush(v->dpy);
  v->popup = 0;
  stats().popup_open = 0;
}

void open_popup(View* v, int x, int y) {
  close_popup(v);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = kPopupColour;
  a.event_mask = ButtonPressMask | KeyPressMask;
  v->popup = XCreateWindow(v->dpy, DefaultRootWindow(v->dpy), x, y, 120, 80, 0, CopyFromParent,
                           InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapRaised(v->dpy, v->popup);
  XFlush(v->dpy);
  stats().popup_open = 1;
}

void offer_menu(View* v, int x, int y) {
  static MenuTree tree;
  cv_host_menu** menu = nullptr;
  if (v->frame && v3_cpp_obj_query_interface(v->frame, cv_host_menu_iid, &menu) == V3_OK && menu) {
    uint16_t path[8] = {};
    const int32_t n = v3_cpp_obj(menu)->popup(menu, tree.top.data(),
                                              static_cast<int32_t>(tree.top.size()), 1, x, y, path, 8);
    v3_cpp_obj_unref(menu);
    if (n > 0) {
      stats().path_len = n;
      for (int i = 0; i < n; ++i) stats().path[i] = path[i];
      // A pick shows in the host's parameters: gain becomes the path's length / 100.
      v->host.edit(v->host.controller, 0, n / 100.0);
      return;
    }
    if (n == 0) {
      ++stats().dismissed;
      return;
    }
  }
  ++stats().native_menus;
  open_popup(v, x, y);
}

void V3_API on_fd(void* self, int) {
  View* v = me<2>(self);
  while (v->dpy && XPending(v->dpy) > 0) {
    XEvent e;
    XNextEvent(v->dpy, &e);
    if (e.type == ButtonPress && e.xbutton.window == v->win) {
      if (e.xbutton.button == 1) {
        const int n = ++stats().clicks;
        v->host.edit(v->host.controller, 1, n / 1000.0);
      } else if (e.xbutton.button == 3) {
        open_popup(v, e.xbutton.x_root, e.xbutton.y_root);
      } else if (e.xbutton.button == 2) {
        offer_menu(v, e.xbutton.x_root, e.xbutton.y_root);
      }
    } else if (e.type == MotionNotify && e.xmotion.window == v->win) {
      ++stats().drags;
    } else if (e.type == ButtonPress && e.xbutton.window == v->popup) {
      ++stats().popup_taps;
      close_popup(v);
    } else if (e.type == KeyPress && e.xkey.window == v->popup &&
               XLookupKeysym(&e.xkey, 0) == XK_Escape) {
      close_popup(v);
    }
  }
}

v3_result V3_API supported(void*, const char* type) {
  return type && std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) == 0 ? V3_OK : V3_FALSE;
}

v3_result V3_API attached(void* self, void* parent, const char* type) {
  View* v = me<0>(self);
  if (!type || std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) != 0 || v->dpy) return V3_FALSE;
  v->dpy = XOpenDisplay(nullptr);
  if (!v->dpy) return V3_FALSE;
  XSetWindowAttributes a{};
  a.background_pixel = kColour;
  a.event_mask = ButtonPressMask | ButtonMotionMask | KeyPressMask;
  v->win = XCreateWindow(v->dpy, static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent)), 0, 0,
                         static_cast<unsigned>(std::lround(kWidth * v->scale)),
                         static_cast<unsigned>(std::lround(kHeight * v->scale)), 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
  XMapWindow(v->dpy, v->win);
  XFlush(v->dpy);
  if (v->frame && v3_cpp_obj_query_interface(v->frame, v3_run_loop_iid, &v->loop) == V3_OK && v->loop)
    v3_cpp_obj(v->loop)->register_event_handler(
        v->loop, handler_iface(v), ConnectionNumber(v->dpy));
  return V3_OK;
}

void detach(View* v) {
  if (v->loop) {
    v3_cpp_obj(v->loop)->unregister_event_handler(v->loop,
                                                  handler_iface(v));
    v3_cpp_obj_unref(v->loop);
    v->loop = nullptr;
  }
  if (v->dpy) {
    close_popup(v);
    XDestroyWindow(v->dpy, v->win);
    XCloseDisplay(v->dpy);
    v->dpy = nullptr;
    v->win = 0;
  }
}

v3_result V3_API removed(void* self) {
  detach(me<0>(self));
  return V3_OK;
}
v3_result V3_API on_wheel(void*, float) { return V3_OK; }
v3_result V3_API on_key(void*, int16_t, int16_t, int16_t) { return V3_OK; }
v3_result V3_API get_size(void*, v3_view_rect* r) {
  if (!r) return V3_INVALID_ARG;
  // Its natural size, whatever the scale: the host fits it.
  *r = {0, 0, kWidth, kHeight};
  return V3_OK;
}
v3_result V3_API on_size(void*, v3_view_rect*) { return V3_OK; }
v3_result V3_API on_focus(void*, v3_bool) { return V3_OK; }
v3_result V3_API set_frame(void* self, v3_plugin_frame** f) {
  View* v = me<0>(self);
  if (f) v3_cpp_obj_ref(f);
  if (v->frame) v3_cpp_obj_unref(v->frame);
  v->frame = f;
  return V3_OK;
}
v3_result V3_API can_resize(void* self) { return me<0>(self)->fixed ? V3_FALSE : V3_OK; }
v3_result V3_API check_size(void*, v3_view_rect* r) {
  if (!r) return V3_INVALID_ARG;
  const int32_t w = std::max<int32_t>(100, (r->right - r->left) / 100 * 100);
  const int32_t h = std::max<int32_t>(100, (r->bottom - r->top) / 100 * 100);
  r->right = r->left + w;
  r->bottom = r->top + h;
  return V3_OK;
}
v3_result V3_API set_scale(void* self, float factor) {
  View* v = me<1>(self);
  if (!(factor > 0)) return V3_INVALID_ARG;
  v->scale = factor;
  stats().scale_milli = static_cast<int>(std::lround(factor * 1000));
  resize_own(v);
  return V3_OK;
}

const v3_plugin_view_cpp kViewVt = {
    {&query<0>, &ref<0>, &unref<0>},
    {&supported, &attached, &removed, &on_wheel, &on_key, &on_key, &get_size, &on_size, &on_focus,
     &set_frame, &can_resize, &check_size}};
const v3_plugin_view_content_scale_cpp kScaleVt = {{&query<1>, &ref<1>, &unref<1>}, {&set_scale}};
const v3_event_handler_cpp kHandlerVt = {{&query<2>, &ref<2>, &unref<2>}, {&on_fd}};

void destroy(View* v) {
  detach(v);
  if (v->frame) v3_cpp_obj_unref(v->frame);
  v3_cpp_obj_unref(static_cast<v3_funknown**>(v->host.controller));
  delete v;
}

ClassDesc editor_class(const char* name) {
  ClassDesc s{};
  s.name = name;
  s.controller = cvtest::Ctl::Same;
  s.params = 2;  // 0 gain, 1 clicks / 1000
  return s;
}

}  // namespace

void* cv_make_view(const ClassDesc& desc, const cvtest::ViewHost& host) {
  auto* v = new View;
  v->fixed = std::strcmp(desc.name, "CV Editor Fixed") == 0;
  v->view_vt = &kViewVt;
  v->scale_vt = &kScaleVt;
  v->handler_vt = &kHandlerVt;
  v->host = host;
  v3_cpp_obj_ref(static_cast<v3_funknown**>(host.controller));
  return &v->view_vt;
}

const ClassDesc cv_classes[] = {editor_class("CV Editor"), editor_class("CV Editor Fixed")};
const int cv_class_count = sizeof cv_classes / sizeof cv_classes[0];
bool cv_on_entry() {
  return true;
}

// clicks, drags, pop-up taps, native menus, dismissed menus, open pop-up, scale in
// thousandths, picked path length, then up to 8 path indexes.
CV_EDITOR_EXPORT void cv_editor_stats(int* out) {
  auto& s = stats();
  out[0] = s.clicks;
  out[1] = s.drags;
  out[2] = s.popup_taps;
  out[3] = s.native_menus;
  out[4] = s.dismissed;
  out[5] = s.popup_open;
  out[6] = s.scale_milli;
  out[7] = s.path_len;
  for (int i = 0; i < 8; ++i) out[8 + i] = s.path[i];
}
CV_EDITOR_EXPORT void cv_editor_reset() {
  auto& s = stats();
  s.clicks = s.drags = s.popup_taps = s.native_menus = s.dismissed = s.path_len = 0;
  for (auto& p : s.path) p = 0;
}
