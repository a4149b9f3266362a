#pragma once
// Plug-in editors on X11: the process's window-server context with its event pump and the
// run loop plug-ins register descriptors and timers with, floating editor windows, panels
// laid over a rectangle of the console's window, touch turned into pointer acts, and the
// state report the engine gets.
//
// Everything here runs on the host's main thread. Coordinates are root pixels with the
// origin at the top left (touch contacts and placements use the same).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "platform/x11/x11.hpp"
#include "src/plugin_host/vst3/com.hpp"
#include "src/proto/records/strip/editor.hpp"
#include "src/proto/records/strip/touch.hpp"
#include "src/shm/link.hpp"
#include "third_party/travesty/view.h"

namespace plugin_host::vst3 {
class Plugin;
}

namespace plugin_host::editor {

using XWindow = unsigned long;
using PluginPtr = std::shared_ptr<vst3::Plugin>;
// The plug-in of each insert slot, none where a slot holds none.
using SlotPlugins = std::vector<PluginPtr>;
using Report = std::function<void(shm::FromHost)>;

inline constexpr double kMaxSide = 16384;
inline constexpr const char* kPlatformType = "X11EmbedWindowID";

// ---- the run loop plug-ins see (`v3_run_loop`), offered by every plug frame

class RunLoop {
 public:
  static constexpr const auto& kIid = v3_run_loop_iid;
  // One per process, never freed: plug-ins may hold it past any editor.
  static RunLoop& shared();
  v3_run_loop** iface() { return vst3::as_iface<v3_run_loop>(this); }

  std::vector<int> fds() const;
  // Hands a readable descriptor to its handler.
  void fd_ready(int fd);
  // One turn: every descriptor readable now, then every timer that is due.
  void turn(std::uint64_t now_ns);
  std::size_t handlers() const { return handlers_.size(); }
  std::size_t timers() const { return timers_.size(); }

 private:
  RunLoop();
  static uint32_t V3_API ref(void*);
  static uint32_t V3_API unref(void*);
  static v3_result V3_API query(void* self, const v3_tuid iid, void** obj);
  static v3_result V3_API reg_fd(void* self, v3_event_handler** h, int fd);
  static v3_result V3_API unreg_fd(void* self, v3_event_handler** h);
  static v3_result V3_API reg_timer(void* self, v3_timer_handler** h, uint64_t ms);
  static v3_result V3_API unreg_timer(void* self, v3_timer_handler** h);
  struct Timer {
    v3_timer_handler** handler;
    std::uint64_t period_ns;
    std::uint64_t due_ns;
  };
  const v3_run_loop_cpp* vtbl_;
  std::vector<std::pair<v3_event_handler**, int>> handlers_;
  std::vector<Timer> timers_;
};

// ---- the window-server context

class Context {
 public:
  // Opens the display on first need; "no window server (not a desktop session?)" without.
  static tl::expected<std::unique_ptr<Context>, std::string> make();
  ::Display* dpy() const { return conn_->dpy(); }
  platform::x11::Conn& conn() const { return *conn_; }

  // Waits up to `seconds` for window events or plug-in descriptors, dispatches what came,
  // and never waits twice.
  void pump(double seconds);
  // Routes the X events of one of our windows.
  void watch(XWindow w, std::function<void(XEvent&)> fn) { watchers_[w] = std::move(fn); }
  void unwatch(XWindow w) { watchers_.erase(w); }
  // The window of the last button press the pump dispatched.
  XWindow last_press() const { return last_press_; }
  // Our own top-level windows (floating windows and panels), which touch may work.
  bool ours(XWindow w) const { return watchers_.count(w) != 0; }

 private:
  explicit Context(platform::x11::Conn* c) : conn_(c) {}
  platform::x11::Conn* conn_;
  std::unordered_map<XWindow, std::function<void(XEvent&)>> watchers_;
  XWindow last_press_ = 0;
};

// ---- sizes and the plug frame

struct Size {
  double w = 400;
  double h = 300;
};

// What a size request resizes: a floating window, or an embedded panel's host window.
struct Target {
  ::Display* dpy = nullptr;
  XWindow window = 0;
  bool panel = false;
  // Floating: the size the host itself set last, so the configure it causes is not taken
  // for the user's. Panel: unused.
  std::shared_ptr<std::optional<std::pair<int, int>>> host_set;
  // Panel: the content scale applied, so a scaled view's requests keep its natural size.
  std::shared_ptr<double> scale;
  // Floating: the view cannot resize, so the window's size hints are fixed to its size.
  bool fixed = false;
};

class Frame {
 public:
  static constexpr const auto& kIid = v3_plugin_frame_iid;
  static Frame* make(Target target, std::shared_ptr<Size> size);
  v3_plugin_frame** iface() { return vst3::as_iface<v3_plugin_frame>(this); }
  static v3_result V3_API resize_view(void* self, v3_plugin_view** view, v3_view_rect* r);
  static uint32_t V3_API ref(void*);
  static uint32_t V3_API unref(void*);

 private:
  Frame(Target t, std::shared_ptr<Size> s);
  static v3_result V3_API query(void* self, const v3_tuid iid, void** obj);
  const v3_plugin_frame_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};
  Target target_;
  std::shared_ptr<Size> size_;
};

// ---- touch

struct Act {
  enum Kind : std::uint8_t { ClosePopups, HoldPointer, Warp, Mouse, ReleasePointer } kind;
  double x = 0;
  double y = 0;
  std::uint8_t clicks = 0;
  std::uint8_t mouse = 0;  // 0 down, 1 drag, 2 up
  XWindow window = 0;
  bool operator==(const Act&) const = default;
};
using Acts = std::vector<Act>;

// The pointer location plug-ins should see: the finger while one is held, else none.
struct TouchAt {
  double x = 0;
  double y = 0;
  std::uint64_t until_ns = 0;
};
std::optional<TouchAt>& touch_at();
// The finger while it is held, else the real pointer.
std::optional<std::pair<double, double>> mouse_location(::Display* dpy, std::uint64_t now_ns);

// Where windows are for the touch code; the real one asks the X server, tests may stand in.
struct Screen {
  virtual ~Screen() = default;
  // Our own top-level at the point, none when another client's window is frontmost there.
  virtual std::optional<XWindow> ours_at(double x, double y) = 0;
  // A small override-redirect window (a pop-up or menu) rather than an editor.
  virtual bool popup(XWindow w) = 0;
  virtual std::pair<double, double> pointer() = 0;
};

class Touch {
 public:
  // One `Touch` message for this editor; `relayed` is the menu relay's flag, taken here.
  void handle(const std::vector<proto::TouchContact>& contacts, bool relayed, Screen& screen,
              std::uint64_t now_ns, Acts& acts);
  void release(std::uint64_t now_ns, Acts& acts);
  // Per pass: a silent finger is let go after 1 s; a due pointer return is performed.
  void upkeep(std::uint64_t now_ns, Acts& acts);
  bool tracking() const { return seen_.has_value(); }
  const std::optional<std::uint64_t>& return_at() const { return return_at_; }
  std::pair<double, double> return_to() const { return return_to_; }
  void clear_return() { return_at_.reset(); }

 private:
  bool suppressed_ = false;
  std::uint32_t suppressed_id_ = 0;
  std::optional<std::uint64_t> seen_;
  std::pair<double, double> down_at_{};
  std::uint8_t press_state_ = 0;
  XWindow window_ = 0;
  std::pair<double, double> last_{};
  std::pair<double, double> home_{};
  std::uint32_t id_ = 0;
  std::uint8_t clicks_ = 0;
  std::pair<double, double> return_to_{};
  std::optional<std::uint64_t> return_at_;
};

// The small override-redirect windows of this process that are not our panels: the
// plug-ins' pop-ups and menus.
std::vector<XWindow> popups(Context& ctx);

// Carries the acts out against the X server: XTest input, pointer warps, Escape to pop-ups.
void perform(Context& ctx, const Acts& acts, std::uint64_t now_ns);

// ---- editors

// The panel state of an embedded editor.
struct Embed {
  proto::Placement place;
  XWindow host = 0;  // the window the plug-in's view lives in, inside the panel
  std::optional<platform::x11::Rect> applied_frame;
  std::optional<platform::x11::Rect> applied_host;
  std::optional<double> applied_scale;
  std::shared_ptr<double> scale = std::make_shared<double>(1.0);
  bool scalable = false;  // the view takes content scaling
  bool shown = false;
  bool pass_through = false;
  bool pressed = false;
};

class Editor {
 public:
  Editor() = default;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  // Closes it: ends a touch (putting the pointer back at once), then detaches the view and
  // destroys the window.
  ~Editor();

  std::uint8_t slot = 0;
  std::optional<Embed> embed;  // present for an embedded panel
  std::string title;
  Touch touch;
  vst3::Ref<v3_plugin_view> view;
  Frame* frame = nullptr;  // one reference
  XWindow window = 0;      // the floating window, or the panel
  std::shared_ptr<Size> size = std::make_shared<Size>();
  PluginPtr plugin;
  Context* ctx = nullptr;
  // Floating: the map state the host asked for; the close button unmaps.
  bool shown = false;
  std::shared_ptr<std::optional<std::pair<int, int>>> host_set =
      std::make_shared<std::optional<std::pair<int, int>>>();

  bool floating() const { return !embed; }
  bool visible() const { return floating() ? shown : embed->shown; }
  // Takes the view's own size, each side at most kMaxSide; false when it gives none.
  bool take_view_size();
};
using Editors = std::vector<std::unique_ptr<Editor>>;

// Asks the plug-in for its X11 view (`Plugin::create_view`).
tl::expected<vst3::Ref<v3_plugin_view>, std::string> create_view(const vst3::Plugin& p);

// Opens a floating editor for `slot`, or brings the open one forward. `at` is the content
// area's top-left corner; without it the window is centred on the screen.
tl::expected<void, std::string> open_editor(Context* ctx, Editors& editors,
                                            const SlotPlugins& slots, std::uint8_t slot,
                                            const std::string& title,
                                            std::optional<std::pair<double, double>> at);

// Drops editors whose floating window was closed or whose slot no longer holds their
// plug-in.
void close_stale(Editors& editors, const SlotPlugins& slots);

// The slot → state list: sends `Editors` when it differs from `sent`.
void editor_states(const Editors& editors, const std::map<std::uint8_t, proto::EditorState>& slot_states,
                   std::vector<std::pair<std::uint8_t, proto::EditorState>>& sent,
                   const Report& report);

using Places = std::map<std::uint8_t, std::pair<proto::Placement, std::uint64_t>>;

// One pass over a member's embedded panels: opens, fits, follows, stacks and hides them.
// True when at least one panel is shown.
bool embed(Context& ctx, Editors& editors, const Places& places, const SlotPlugins& slots,
           std::map<std::uint8_t, proto::EditorState>& slot_states, const Report& report,
           std::uint64_t now_ns);

// The panel size and position for a view of natural size (w0, h0) in `rect` over a console
// client area at (bx, by): none when it would be under one pixel.
struct Fit {
  double k = 0;
  platform::x11::Rect frame;
};
std::optional<Fit> fit(double w0, double h0, const proto::Rect& rect, int bx, int by);

// The touch handling of one `Touch` message for a member's slot.
void touch(Context& ctx, Editors& editors, std::uint8_t slot,
           const std::vector<proto::TouchContact>& contacts, std::uint64_t now_ns);

}  // namespace plugin_host::editor
