#include "src/ui/touch_real/x11_player.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/x11/x11.hpp"
#include "src/uikit/rx/log.hpp"

#include <X11/keysym.h>

namespace ui::touch_real {

namespace x11 = ::platform::x11;
using namespace std::chrono_literals;

Ours ours_by_exe(std::vector<std::filesystem::path> programs) {
  for (auto& p : programs) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(p, ec);
    if (!ec) p = std::move(c);
  }
  return [programs = std::move(programs)](std::uint32_t pid) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return false;
    for (const auto& p : programs)
      if (exe == p) return true;
    return false;
  };
}

namespace {

constexpr double kScrollSlop = 12;  // points a panel finger moves before it scrolls
constexpr double kWheelStep = 50;   // points of travel per wheel step
constexpr double kMouseMoved = 4;   // the user's own pointer moved this far: no restore
constexpr auto kRestoreAfter = 30ms;
constexpr auto kMenuWait = 1500ms;
constexpr unsigned kLeft = 1, kWheelUp = 4, kWheelDown = 5;

int px(double v) {
  return static_cast<int>(std::lround(v));
}
double dist(touch::ScreenPoint a, touch::ScreenPoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

class X11Player final : public touch::MousePlayer {
 public:
  X11Player(std::unique_ptr<x11::Conn> conn, Ours ours)
      : conn_(std::move(conn)), ours_(std::move(ours)) {}

  void play(const touch::MouseFinger& f, task::TimePoint now) override {
    ::Display* dpy = conn_->dpy();
    if (state_ == State::Idle) {
      if (!f.down) return;
      // A new driving finger takes over a pending restore's saved pointer.
      touch::ScreenPoint saved = f.at;
      if (pending_) {
        saved = pending_->saved;
      } else if (const auto p = x11::pointer(dpy)) {
        saved = {double(p->first), double(p->second)};
      }
      pending_.reset();
      const auto layer = f.window ? x11::layer(dpy, static_cast<Window>(*f.window)) : std::nullopt;
      before_ = raised_of_ours();
      x11::fake_motion(dpy, px(f.at.x), px(f.at.y));
      if (layer && *layer >= 4 && *layer <= 100) {
        state_ = State::Hover;
      } else {
        x11::fake_button(dpy, kLeft, true);
        state_ = State::Pressed;
      }
      drive_ = Drive{saved, f.at, f.at, f.at, 0};
      return;
    }
    const auto prev = drive_.last;
    drive_.last = f.at;
    if (state_ == State::Pressed) {
      // A cancel releases the button too.
      if (!(f.at == prev)) x11::fake_motion(dpy, px(f.at.x), px(f.at.y));
      if (!f.down) x11::fake_button(dpy, kLeft, false);
    } else if (f.down) {
      if (state_ == State::Scrolling || dist(f.at, drive_.start) > kScrollSlop) {
        // Core X has no pixel scroll: whole wheel steps, the rest carried to the next frame.
        // The pointer stays where the hover left it, as the wheel goes to the window under it.
        drive_.carry += f.at.y - (state_ == State::Scrolling ? prev.y : drive_.start.y);
        state_ = State::Scrolling;
        for (; drive_.carry >= kWheelStep; drive_.carry -= kWheelStep) wheel(kWheelUp);
        for (; drive_.carry <= -kWheelStep; drive_.carry += kWheelStep) wheel(kWheelDown);
      }
    } else if (state_ == State::Hover && !f.cancel) {
      // A tap on a panel is a click at the lift; the hover left the pointer at the first point.
      if (!(f.at == drive_.first)) x11::fake_motion(dpy, px(f.at.x), px(f.at.y));
      x11::fake_button(dpy, kLeft, true);
      x11::fake_button(dpy, kLeft, false);
    }
    if (f.down) return;
    pending_ =
        Restore{drive_.saved, state_ == State::Scrolling ? drive_.start : f.at, drive_.first, now};
    state_ = State::Idle;
  }

  bool restoring() const override { return pending_.has_value(); }

  void check(task::TimePoint now) override {
    if (!pending_ || now - pending_->lifted < kRestoreAfter) return;
    ::Display* dpy = conn_->dpy();
    if (const auto p = x11::pointer(dpy)) {
      const touch::ScreenPoint at{double(p->first), double(p->second)};
      if (dist(at, pending_->a) > kMouseMoved && dist(at, pending_->b) > kMouseMoved) {
        pending_.reset();
        return;
      }
    }
    // A menu the tap opened is still up: the pointer stays on it for a while.
    if (now - pending_->lifted < kMenuWait) {
      for (Window w : raised_of_ours())
        if (!before_.count(w)) return;
    }
    x11::warp(dpy, px(pending_->saved.x), px(pending_->saved.y));
    pending_.reset();
  }

  void close_popup() override {
    ::Display* dpy = conn_->dpy();
    for (const auto& w : ours_on_screen()) {
      if (w.layer != x11::kPopUpLayer) continue;
      // A menu holding the keyboard takes XTest's Escape; without that grab the key would go
      // to the focused window, the console's own page, so it goes to the pop-up alone.
      if (x11::keyboard_grabbed(dpy)) {
        x11::fake_key(dpy, XK_Escape, true);
        x11::fake_key(dpy, XK_Escape, false);
      } else {
        x11::send_key(dpy, w.window, XK_Escape);
      }
      return;
    }
  }

 private:
  enum class State { Idle, Hover, Scrolling, Pressed };
  struct Drive {
    touch::ScreenPoint saved, first, last, start;
    double carry = 0;
  };
  struct Restore {
    touch::ScreenPoint saved, a, b;
    task::TimePoint lifted;
  };
  struct Shown {
    Window window;
    int layer;
  };

  void wheel(unsigned button) {
    x11::fake_button(conn_->dpy(), button, true);
    x11::fake_button(conn_->dpy(), button, false);
  }

  // The console's viewable top-levels with their layer, topmost first; the owner read from
  // the client window (a frame belongs to the window manager), and first, as most windows
  // are other programs'.
  std::vector<Shown> ours_on_screen() {
    ::Display* dpy = conn_->dpy();
    std::vector<Shown> out;
    const auto order = x11::stacking(dpy);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      if (!x11::viewable(dpy, *it)) continue;
      const auto pid = x11::owner_pid(dpy, x11::client_of(dpy, *it));
      if (!pid || !ours_(*pid)) continue;
      if (const auto layer = x11::layer(dpy, *it)) out.push_back({*it, *layer});
    }
    return out;
  }

  // The console's windows above ordinary ones, now.
  std::set<Window> raised_of_ours() {
    std::set<Window> out;
    for (const auto& w : ours_on_screen())
      if (w.layer >= 4) out.insert(w.window);
    return out;
  }

  std::unique_ptr<x11::Conn> conn_;
  Ours ours_;
  State state_ = State::Idle;
  Drive drive_;
  std::optional<Restore> pending_;
  // The console's raised windows at the driving finger's down: those the tap did not open.
  std::set<Window> before_;
};

}  // namespace

std::shared_ptr<touch::MousePlayer> x11_mouse_player(Ours ours) {
  static bool logged = false;
  const auto once = [](std::string text) {
    if (std::exchange(logged, true)) return;
    rx::log(rx::Level::Warn, text);
  };
  auto conn = x11::Conn::open();
  if (!conn) {
    once("touch: no X connection for the pointer (" + conn.error() +
         "): fingers on other windows go to the embedded editor or the page");
    return nullptr;
  }
  if (!(*conn)->has_xtest()) {
    once(
        "touch: the X server has no XTest: fingers on other windows go to the embedded editor "
        "or the page");
    return nullptr;
  }
  return std::make_shared<X11Player>(std::move(*conn), std::move(ours));
}

}  // namespace ui::touch_real
