// Touch on embedded editors, turned into pointer acts: a press that follows the finger on the
// plug-in's own window, a tap on its pop-ups, and the real pointer put back afterwards.

#include <unistd.h>

#include <cmath>

#include "src/plugin_host/editor/editor.hpp"
#include "src/plugin_host/editor/menus.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace plugin_host::editor {

namespace x11 = platform::x11;

namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSec = 1'000'000'000;
// How far, in pixels, a finger may stray from where it landed and still tap a pop-up: 12 exactly
// is still a tap, 12.1 is not.
constexpr double kSlop = 12;

int px(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// Lists the plug-in's own pop-ups in stacking order: override-redirect windows of this process
// that the context does not count as its own. A window whose owner is unknown is left out.
std::vector<XWindow> popups(Context& ctx) {
  ::Display* dpy = ctx.dpy();
  std::vector<XWindow> out;
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (XWindow w : x11::stacking(dpy)) {
    if (ctx.ours(w) || !x11::override_redirect(dpy, w)) continue;
    const auto r = x11::client_rect(dpy, w);
    if (!r || r->w <= 1 || r->h <= 1) continue;
    if (x11::owner_pid(dpy, w) != self) continue;
    out.push_back(w);
  }
  return out;
}

namespace {

class RealScreen final : public Screen {
 public:
  explicit RealScreen(Context& ctx) : ctx_(ctx) {}
  std::optional<XWindow> ours_at(double x, double y) override {
    const auto w = x11::top_level_at(ctx_.dpy(), px(x), px(y));
    if (!w) return std::nullopt;
    if (ctx_.ours(*w) || x11::owner_pid(ctx_.dpy(), *w) == static_cast<std::uint32_t>(::getpid()))
      return w;
    return std::nullopt;
  }
  // Checks no owner, because handle() asks this only about windows that ours_at() has already
  // accepted.
  bool popup(XWindow w) override {
    if (ctx_.ours(w) || !x11::override_redirect(ctx_.dpy(), w)) return false;
    const auto r = x11::client_rect(ctx_.dpy(), w);
    return r && r->w > 1 && r->h > 1;
  }
  std::pair<double, double> pointer() override {
    const auto p = x11::pointer(ctx_.dpy());
    return p ? std::pair<double, double>(p->first, p->second) : std::pair<double, double>{0, 0};
  }

 private:
  Context& ctx_;
};

}  // namespace

std::optional<TouchAt>& touch_at() {
  static thread_local std::optional<TouchAt> at;
  return at;
}

// While a touch is held, and for one second after its release, the answer is the finger's
// position, not the real pointer's.
std::optional<std::pair<double, double>> mouse_location(::Display* dpy, std::uint64_t now_ns) {
  if (const auto& t = touch_at(); t && now_ns < t->until_ns) return std::pair{t->x, t->y};
  const auto p = x11::pointer(dpy);
  if (!p) return std::nullopt;
  return std::pair<double, double>(p->first, p->second);
}

// Ends the tracked contact, or does nothing without one. The button goes up only in press state 2,
// where it went down; the pointer's return is only scheduled, 30 ms ahead, and upkeep() performs
// it.
void Touch::release(std::uint64_t now_ns, Acts& acts) {
  if (!seen_) return;
  seen_.reset();
  acts.push_back({Act::ReleasePointer});
  if (press_state_ == 2)
    acts.push_back({Act::Mouse, last_.first, last_.second, clicks_, 2, window_});
  window_ = 0;
  return_to_ = home_;
  return_at_ = now_ns + 30 * kMs;
}

// A contact not reported for a second counts as lifted. Last seen at 5.00 s, it is released by the
// first pass from 6.00 s on, and the pointer goes back on a pass at least 30 ms after that one.
void Touch::upkeep(std::uint64_t now_ns, Acts& acts) {
  if (seen_ && now_ns >= *seen_ + kSec) release(now_ns, acts);
  if (return_at_ && now_ns >= *return_at_) {
    acts.push_back({Act::Warp, return_to_.first, return_to_.second});
    return_at_.reset();
  }
}

void Touch::handle(const std::vector<proto::TouchContact>& contacts, bool relayed, Screen& screen,
                   std::uint64_t now_ns, Acts& out) {
  Acts first, acts;
  if (relayed && seen_) {
    // The press opened a relayed menu, which took it: no mouse-up, and this finger starts
    // nothing new until it lifts.
    seen_.reset();
    suppressed_ = true;
    suppressed_id_ = id_;
    return_to_ = home_;
    return_at_ = now_ns + 30 * kMs;
    first.push_back({Act::ReleasePointer});
    window_ = 0;
  }
  if (suppressed_) {
    const bool held = std::any_of(contacts.begin(), contacts.end(), [&](const auto& c) {
      return c.id == suppressed_id_ && c.down;
    });
    // The block ends once the finger is reported up or is missing from the report.
    if (!held) suppressed_ = false;
  }
  if (!seen_) {
    if (std::any_of(contacts.begin(), contacts.end(), [](const auto& c) { return c.down && c.outside; }))
      acts.push_back({Act::ClosePopups});
    for (const auto& c : contacts) {
      if (!c.down || c.outside || (suppressed_ && c.id == suppressed_id_)) continue;
      const auto w = screen.ours_at(c.x, c.y);
      if (!w) continue;
      // A press on a pop-up waits for the lift, so that a drag across it chooses nothing;
      // elsewhere the button goes down at once.
      const bool press = !screen.popup(*w);
      // With a return still pending, the pointer stands where the last touch left it. Reading it
      // now would make that spot the home, so the earlier home is carried over.
      if (return_at_) {
        home_ = return_to_;
        return_at_.reset();
      } else {
        home_ = screen.pointer();
      }
      // The hold comes before the press, so that a plug-in asking for the mouse location while it
      // handles the press gets the finger's position.
      acts.push_back({Act::HoldPointer, c.x, c.y});
      acts.push_back({Act::Warp, c.x, c.y});
      if (press) acts.push_back({Act::Mouse, c.x, c.y, c.clicks, 0, *w});
      seen_ = now_ns;
      down_at_ = {c.x, c.y};
      press_state_ = press ? 2 : 0;
      window_ = *w;
      last_ = {c.x, c.y};
      id_ = c.id;
      clicks_ = c.clicks;
      break;
    }
  } else {
    const auto it = std::find_if(contacts.begin(), contacts.end(),
                                 [&](const auto& c) { return c.id == id_; });
    // A report without the tracked contact changes nothing and does not refresh `seen_`; the
    // timeout in upkeep() then ends the press.
    if (it != contacts.end()) {
      const auto& c = *it;
      last_ = {c.x, c.y};
      seen_ = now_ns;
      acts.push_back({Act::HoldPointer, c.x, c.y});
      if (press_state_ != 2 && c.down) {
        // Bit 1 stays set once the finger has strayed, so coming back to the start does not make
        // it a tap again.
        if (std::hypot(c.x - down_at_.first, c.y - down_at_.second) > kSlop) press_state_ |= 1;
      } else if (press_state_ != 2) {
        // The tap on a pop-up is played whole at the lift: the press here, the matching button-up
        // from release(), which needs state 2 for it. A strayed or cancelled touch gets neither.
        if (!(press_state_ & 1) && !c.cancel) {
          acts.push_back({Act::Mouse, c.x, c.y, clicks_, 0, window_});
          press_state_ = 2;
        }
        release(now_ns, acts);
      } else if (c.down) {
        acts.push_back({Act::Mouse, c.x, c.y, clicks_, 1, window_});
      } else {
        release(now_ns, acts);
      }
    }
  }
  // The relayed menu's ReleasePointer must run before a new finger's HoldPointer; the other way
  // round it would cut the new hold to one second.
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), acts.begin(), acts.end());
}

void perform(Context& ctx, const Acts& acts, std::uint64_t now_ns) {
  ::Display* dpy = ctx.dpy();
  for (const Act& a : acts) {
    switch (a.kind) {
      case Act::ClosePopups:
        for (XWindow w : popups(ctx)) x11::send_key(dpy, w, XK_Escape);
        break;
      case Act::HoldPointer:
        // An hour stands for "until released": ReleasePointer shortens it, and each report of the
        // contact renews it.
        touch_at() = TouchAt{a.x, a.y, now_ns + 3600 * kSec};
        break;
      case Act::Warp:
        x11::warp(dpy, px(a.x), px(a.y));
        break;
      case Act::Mouse:
        x11::fake_motion(dpy, px(a.x), px(a.y));
        // Mouse kinds are 0 for down, 1 for drag and 2 for up; a drag is motion alone.
        if (a.mouse != 1) x11::fake_button(dpy, 1, a.mouse == 0);
        break;
      case Act::ReleasePointer:
        if (touch_at()) touch_at()->until_ns = now_ns + kSec;
        break;
    }
  }
  if (!acts.empty()) XFlush(dpy);
}

void touch(Context& ctx, Editors& editors, std::uint8_t slot,
           const std::vector<proto::TouchContact>& contacts, std::uint64_t now_ns) {
  std::vector<proto::TouchContact> left;
  for (const auto& c : contacts)
    if (!c.hint) left.push_back(c);
  auto it = std::find_if(editors.begin(), editors.end(),
                         [&](const auto& e) { return e->slot == slot && e->embed; });
  // These returns come before the relayed flag is taken, so a report of hints alone leaves it for
  // the next real contact.
  if (it == editors.end() || left.empty() || !vst3::on_main_thread()) return;
  RealScreen screen(ctx);
  Acts acts;
  (*it)->touch.handle(left, menus::take_relayed(), screen, now_ns, acts);
  perform(ctx, acts, now_ns);
}

}  // namespace plugin_host::editor
