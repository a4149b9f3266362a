#pragma once
// The touch task: frames from the touch screen's reader, placed on the display the console
// owns, each finger given for its whole life to one receiver: the main page, the overlay's
// page, the embedded plug-in editor (as TouchEditor contacts) or the real pointer. Fingers are
// cancelled when the window leaves its display, when frames stop and when the console locks.
//
// Points leaving here are root pixels, origin at the top left.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/wire/command.hpp"
#include "src/ui/touch/mapping.hpp"
#include "src/uikit/task/loop.hpp"
#include "touch-hid/src/touch_hid.hpp"

namespace touch_hid::linux {
class Nodes;
}

namespace ui::touch {

using Insert = std::pair<proto::StripId, std::uint8_t>;

struct Owner {
  // The real pointer, for windows of other processes.
  struct Mouse {
    std::optional<Insert> editor;  // the embedded editor shown at the down
    std::optional<std::uint64_t> window;
    std::uint8_t clicks = 1;
    bool operator==(const Mouse&) const = default;
  };
  struct Page {
    bool operator==(const Page&) const = default;
  };
  struct Overlay {
    bool operator==(const Overlay&) const = default;
  };
  struct Editor {
    Insert insert;
    std::uint8_t clicks = 1;
    bool operator==(const Editor&) const = default;
  };
  std::variant<Mouse, Page, Overlay, Editor> who;
  bool operator==(const Owner&) const = default;
};

// A contact as the page gets it: page points.
struct PageContact {
  std::uint32_t id = 0;
  bool down = false;
  double x = 0, y = 0;
  bool operator==(const PageContact&) const = default;
};

struct Held {
  Owner owner;
  PageContact page;
  ScreenPoint screen;
};
// The fingers down, by contact id.
using Table = std::map<std::uint32_t, Held>;

// One lift per finger still down, in the table's order (owners left out).
std::vector<std::pair<PageContact, ScreenPoint>> lifts(const Table& table);

// The frame of the finger driving the real pointer, as its receiver hands it on.
struct MouseFinger {
  ScreenPoint at;
  bool down = false;
  std::uint8_t clicks = 1;
  std::optional<std::uint64_t> window;  // the window under it at its down
  bool cancel = false;
};

// Plays fingers on windows of other processes as real pointer events.
class MousePlayer {
 public:
  virtual ~MousePlayer() = default;
  // Every frame of the one finger that drives the pointer; a finger's first frame may come
  // after its down, when it took over from one that lifted.
  virtual void play(const MouseFinger& finger, task::TimePoint now) = 0;
  // A finger went down on the console's own page: an open plug-in pop-up menu closes.
  virtual void close_popup() = 0;
  // A lift left the pointer to give back; `check` runs on every pass of the touch task until
  // it is given back or the user took it.
  virtual bool restoring() const { return false; }
  virtual void check(task::TimePoint /*now*/) {}
};

// The real pointer's player as a scope provides it (the desktop does; tests inject theirs).
using Mouse = std::shared_ptr<MousePlayer>;

// What the task reads of the window and the console, and where it delivers.
struct Env {
  bool windowed = false;
  std::function<bool()> on_display;
  // The display the window is on: root pixels, origin at the top left.
  std::function<std::optional<ScreenFrame>()> screen;
  std::function<std::pair<float, float>()> offset;
  std::function<bool()> overlay_visible;
  std::function<bool()> locked;
  std::function<bool()> modal;
  std::function<std::optional<Insert>()> embedded;
  std::function<std::optional<std::uint64_t>(double, double)> window_under;
  std::function<std::optional<std::uint64_t>()> main_window;
  std::function<bool()> trusted;
  // A plug-in editor is open (pop-up menus are only closed then); null counts as open.
  std::function<bool()> editor_open;
  std::function<std::optional<std::pair<double, double>>(double, double)> to_page;
  // May be null: the pointer is then never a finger's receiver.
  std::shared_ptr<MousePlayer> mouse;

  std::function<void(std::string)> page;
  std::function<void(std::string)> overlay;
  std::function<void(proto::cmd::TouchEditor)> editor;
  std::function<void()> ensure_key;
};

// The task's state and its steps, driven by `use_touch` (tests drive it directly).
class Tracker {
 public:
  explicit Tracker(Env env, task::TimePoint start) : env_(std::move(env)), last_frame_(start) {}

  // One item of the reader's stream. Returns false when the lock discarded it.
  bool item(const touch_hid::Item& item, task::TimePoint now);
  // The reader's stream ended.
  void closed();
  // No frame came for a while (called every 30 ms while fingers are down).
  void idle(task::TimePoint now);
  // True when the lock was just taken (the fingers off the overlay were lifted).
  bool check_lock();

  // Fingers are down or the pointer waits to be given back: the task keeps checking.
  bool watching() const;

  const Table& table() const { return table_; }
  bool ended() const { return ended_; }

 private:
  struct Batch {
    std::vector<std::string> page, overlay;
    std::optional<Insert> editor_insert;
    std::vector<proto::TouchContact> editor;
    bool key = false;
  };
  void frame(const touch_hid::frames::Frame& f);
  Owner choose(ScreenPoint s, const PageContact& p);
  std::uint8_t clicks(const PageContact& p);
  void deliver(const Owner& owner, const PageContact& p, ScreenPoint s, bool fresh, bool cancel,
               Batch& out);
  template <class Keep>
  void cancel(Keep keep);
  void dispatch(Batch& b);
  void restore_check(task::TimePoint now);

  Env env_;
  Table table_;
  task::TimePoint last_frame_;
  struct Press {
    task::TimePoint at;
    double x = 0, y = 0;
  };
  std::optional<Press> last_press_;
  bool on_display_logged_ = true;  // none logged yet: on its display
  std::optional<std::array<long long, 4>> frame_logged_;
  std::optional<std::uint32_t> mouse_finger_;
  task::TimePoint now_{};
  bool ended_ = false;
  bool latch_ = false;
};

// Starts the frame stream into its argument and keeps it running while its result lives.
using Reader = std::function<std::shared_ptr<void>(touch_hid::Send)>;
// The touch screens' hidraw nodes on the thread "touch-hid".
std::shared_ptr<void> hidraw_reader(touch_hid::Send send);
// The same on the node layer given (tests serve one from socket pairs).
std::shared_ptr<void> nodes_reader(std::unique_ptr<touch_hid::linux::Nodes> nodes,
                                   touch_hid::Send send);

// The hook of the main window: starts the reader (none on Wayland, where screen positions of
// windows are unknown, and none without one) and the touch task on the UI thread.
void use_touch(Env env, bool wayland, Reader reader);

// A duration as the log writes it: "312.5ms", "1.25s".
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace ui::touch
