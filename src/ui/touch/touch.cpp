/*
 * Turns touch screen frames into messages for whoever owns each finger. The reader's items pass
 * through a cross-thread queue to receive, which hands them to Tracker::item on the UI loop, while
 * a 30 ms timer calls Tracker::idle as long as something needs watching. The tracker keeps held
 * fingers in a table, picks an owner when a finger lands, and gathers output for the page, overlay
 * and editor in a Batch that dispatch sends at the end; pointer frames are played at once. Forced
 * lifts go through cancel, which uses the same deliver and dispatch steps.
 */
#include "src/ui/touch/touch.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "platform/touch_hid/linux.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/cross_queue.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::touch {

using namespace std::chrono_literals;

// The table stays as it is: the copies keep the last page and screen points and have just their
// down flag cleared.
std::vector<std::pair<PageContact, ScreenPoint>> lifts(const Table& table) {
  std::vector<std::pair<PageContact, ScreenPoint>> out;
  out.reserve(table.size());
  for (const auto& [id, held] : table) {
    auto p = held.page;
    p.down = false;
    out.emplace_back(p, held.screen);
  }
  return out;
}

// Takes the largest unit that gives at least 1: 1250 ms reads "1.25s" and 270 ms reads "270ms".
std::string duration_text(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  if (d >= 1s) return fmt::format("{}s", ns / 1e9);
  if (d >= 1ms) return fmt::format("{}ms", ns / 1e6);
  if (d >= 1us) return fmt::format("{}µs", ns / 1e3);
  return fmt::format("{}ns", d.count());
}

namespace {

std::string page_entry(const PageContact& p, bool cancel) {
  return fmt::format("[{},{},{},{},{}]", p.id, p.down, p.x, p.y, cancel);
}

std::string joined(const std::vector<std::string>& entries) {
  std::string s = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) s += ',';
    s += entries[i];
  }
  return s + "]";
}

bool is_overlay(const Owner& o) {
  return std::holds_alternative<Owner::Overlay>(o.who);
}

}  // namespace

// latch_ makes this fire once per locking. The first look that finds the lock lifts the fingers
// off the overlay and returns true; later looks return false until one finds the console unlocked.
// Items after the first thus get through while locked, which is how the overlay receives its
// fingers.
bool Tracker::check_lock() {
  const bool locked = env_.locked && env_.locked();
  if (!locked) {
    latch_ = false;
    return false;
  }
  if (latch_) return false;
  latch_ = true;
  cancel([](const Held& h) { return is_overlay(h.owner); });
  return true;
}

bool Tracker::watching() const {
  return !table_.empty() || (env_.mouse && env_.mouse->restoring());
}

void Tracker::restore_check(task::TimePoint now) {
  if (env_.mouse && env_.mouse->restoring()) env_.mouse->check(now);
}

bool Tracker::item(const touch_hid::Item& it, task::TimePoint now) {
  // Set before anything else: deliver and clicks read now_ instead of taking a time.
  now_ = now;
  restore_check(now);
  if (check_lock()) return false;
  if (const auto* code = std::get_if<std::int32_t>(&it)) {
    rx::log(rx::Level::Warn, fmt::format("touch: opening the HID manager failed: {:#x}",
                                         static_cast<std::uint32_t>(*code)));
    return true;
  }
  last_frame_ = now;
  frame(std::get<touch_hid::frames::Frame>(it));
  return true;
}

void Tracker::closed() {
  ended_ = true;
  cancel([](const Held&) { return false; });
}

void Tracker::idle(task::TimePoint now) {
  now_ = now;
  restore_check(now);
  if (check_lock() || table_.empty()) return;
  const auto quiet = now - last_frame_;
  // Looks come 30 ms apart after a frame, so at 240 ms nothing happens and the lift comes at 270
  // ms.
  if (quiet < 250ms) return;
  rx::log(rx::Level::Warn, fmt::format("touch: no frame for {} with {} finger(s) down: lifted",
                                       duration_text(quiet), table_.size()));
  cancel([](const Held&) { return false; });
}

// Lifts and forgets the fingers for which keep returns false, at their last known points and with
// the cancel flag set. mouse_finger_ is reset after deliver, because deliver gives a free pointer
// to the finger at hand and would name one that is about to be erased.
template <class Keep>
void Tracker::cancel(Keep keep) {
  Batch b;
  for (auto it = table_.begin(); it != table_.end();) {
    if (keep(it->second)) {
      ++it;
      continue;
    }
    auto p = it->second.page;
    p.down = false;
    deliver(it->second.owner, p, it->second.screen, false, true, b);
    if (mouse_finger_ == it->first) mouse_finger_.reset();
    it = table_.erase(it);
  }
  dispatch(b);
}

void Tracker::frame(const touch_hid::frames::Frame& f) {
  const bool on = !env_.windowed && env_.on_display && env_.on_display();
  if (on_display_logged_ != on) {
    on_display_logged_ = on;
    rx::log(rx::Level::Info, on ? "touch: the window is on its chosen display again"
                                : "touch: the window isn't on its chosen display: touches dropped");
  }
  // A missing display rectangle counts as being off the display: held fingers are cancelled and
  // this frame's contacts are dropped.
  const auto screen = on && env_.screen ? env_.screen() : std::nullopt;
  if (!screen) {
    cancel([](const Held&) { return false; });
    return;
  }
  const std::array<long long, 4> whole{
      static_cast<long long>(screen->x), static_cast<long long>(screen->y),
      static_cast<long long>(screen->w), static_cast<long long>(screen->h)};
  // Compared as whole numbers, so the line is logged again only when the truncated rectangle
  // changes.
  if (frame_logged_ != whole) {
    frame_logged_ = whole;
    rx::log(rx::Level::Info,
            fmt::format("touch: mapped onto the display at [{}, {}, {}, {}] (points)", whole[0],
                        whole[1], whole[2], whole[3]));
  }
  const auto offset = env_.offset ? env_.offset() : std::pair<float, float>{0, 0};
  // The mapping works with y upwards from a bottom edge; flipping about 0 gives the same
  // clamps on the top-left frame.
  const ScreenFrame flipped{screen->x, -(screen->y + screen->h), screen->w, screen->h};
  Batch b;
  for (const auto& c : f.contacts) {
    // For a display at y 0 and 800 high, the flipped frame starts at -800; a contact halfway down
    // maps to -400, and negating it gives 400 from the top.
    const auto up = map_contact(c.x, c.y, f.size_mm, flipped, offset);
    const ScreenPoint s{up.x, -up.y};
    const auto page = env_.to_page ? env_.to_page(s.x, s.y) : std::nullopt;
    auto it = table_.find(c.id);
    const bool fresh = it == table_.end();
    // The lift of a finger not in the table, such as one cancelled earlier, reaches nobody.
    if (fresh && !c.down) continue;
    // Without a page point a finger stays where it was, but its lift still ends it there.
    if (!page && (fresh || c.down)) continue;
    const PageContact p = page ? PageContact{c.id, c.down, page->first, page->second}
                               : PageContact{c.id, false, it->second.page.x, it->second.page.y};
    const ScreenPoint at = page ? s : it->second.screen;
    // The owner stays fixed until the lift, whatever window the finger moves over. choose may also
    // record a press through clicks, so it must run once per finger, not per frame.
    const Owner owner = fresh ? choose(at, p) : it->second.owner;
    deliver(owner, p, at, fresh, false, b);
    if (!c.down) {
      // Freed after the lift was delivered and before the next contact, so another pointer finger
      // later in this frame can take over.
      if (mouse_finger_ == c.id) mouse_finger_.reset();
      table_.erase(it);
    } else if (fresh) {
      table_.emplace(c.id, Held{owner, p, s});
    } else {
      it->second.page = p;
      it->second.screen = s;
    }
  }
  dispatch(b);
}

// A press less than 300 ms and less than 20 page points from the remembered one counts 2 and
// clears the memory, so a quick third press counts 1 again. choose calls this just for pointer and
// editor fingers; page and overlay touches leave the memory alone.
std::uint8_t Tracker::clicks(const PageContact& p) {
  if (last_press_ && now_ - last_press_->at < 300ms &&
      std::hypot(p.x - last_press_->x, p.y - last_press_->y) < 20) {
    last_press_.reset();
    return 2;
  }
  last_press_ = Press{now_, p.x, p.y};
  return 1;
}

// The order decides: a visible overlay wins even while locked, the lock then rules out the pointer
// and the editor, and a modal alert keeps fingers from the editor but not from the pointer.
Owner Tracker::choose(ScreenPoint s, const PageContact& p) {
  if (env_.overlay_visible && env_.overlay_visible()) return {Owner::Overlay{}};
  if (env_.locked && env_.locked()) return {Owner::Page{}};
  const auto editor = env_.embedded ? env_.embedded() : std::nullopt;
  const auto under = env_.window_under ? env_.window_under(s.x, s.y) : std::nullopt;
  const auto main = env_.main_window ? env_.main_window() : std::nullopt;
  // Without a window under the finger there is nothing but the console to give it to.
  if (!under || under == main) return {Owner::Page{}};
  if (env_.mouse && env_.trusted && env_.trusted()) return {Owner::Mouse{editor, under, clicks(p)}};
  if (editor && !(env_.modal && env_.modal())) return {Owner::Editor{*editor, clicks(p)}};
  return {Owner::Page{}};
}

void Tracker::deliver(const Owner& owner, const PageContact& p, ScreenPoint s, bool fresh,
                      bool cancel, Batch& out) {
  const auto contact = [&](std::uint8_t clicks, bool outside, bool hint) {
    return proto::TouchContact{
        p.id,   p.down, static_cast<float>(s.x), static_cast<float>(s.y), clicks, outside,
        cancel, hint};
  };
  const auto to_editor = [&](const Insert& at, proto::TouchContact c) {
    if (!out.editor_insert) out.editor_insert = at;
    out.editor.push_back(c);
  };
  std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, Owner::Page>) {
          if (fresh) {
            if (env_.mouse && env_.trusted && env_.trusted() &&
                (!env_.editor_open || env_.editor_open()))
              env_.mouse->close_popup();
            out.key = true;
            // The editor learns of a touch outside it.
            if (const auto e = env_.embedded ? env_.embedded() : std::nullopt)
              to_editor(*e, proto::TouchContact{p.id, true, static_cast<float>(s.x),
                                                static_cast<float>(s.y), 1, true, false, false});
          }
          out.page.push_back(page_entry(p, cancel));
        } else if constexpr (std::is_same_v<O, Owner::Overlay>) {
          out.overlay.push_back(page_entry(p, cancel));
        } else if constexpr (std::is_same_v<O, Owner::Editor>) {
          to_editor(o.insert, contact(o.clicks, false, false));
        } else {
          // The first pointer finger to arrive while none drives the pointer claims it. Frames of
          // the others aren't played until it lifts.
          if (!mouse_finger_) mouse_finger_ = p.id;
          if (mouse_finger_ == p.id && env_.mouse)
            env_.mouse->play(MouseFinger{s, p.down, o.clicks, o.window, cancel}, now_);
          // The embedded editor is told of a pointer finger's down and lift as hints; the moves
          // between are left out.
          if (o.editor && (fresh || !p.down)) to_editor(*o.editor, contact(o.clicks, false, true));
        }
      },
      owner.who);
}

void Tracker::dispatch(Batch& b) {
  if (b.key && env_.ensure_key) env_.ensure_key();
  if (!b.page.empty() && env_.page) env_.page(joined(b.page));
  if (!b.overlay.empty() && env_.overlay) env_.overlay(joined(b.overlay));
  // to_editor sets editor_insert along with the first contact, so it has a value whenever the list
  // isn't empty.
  if (!b.editor.empty() && env_.editor)
    env_.editor(proto::cmd::TouchEditor{b.editor_insert->first, b.editor_insert->second,
                                        std::move(b.editor)});
}

namespace {

struct Running : std::enable_shared_from_this<Running> {
  std::shared_ptr<Tracker> tracker;
  std::shared_ptr<task::CrossQueue<touch_hid::Item>> frames;
  std::shared_ptr<void> reader;
  std::optional<task::TimerId> tick;

  // While fingers are down: 30 ms after the last message or look, the lock and the silence;
  // while the pointer waits to be given back, its check.
  void keep_watching() {
    // One timer at most: a pending tick is left to run.
    if (tick || !tracker->watching()) return;
    // The weak pointer keeps a waiting timer from holding Running alive.
    tick = task::loop().post_after(30ms, [w = weak_from_this()] {
      auto self = w.lock();
      if (!self) return;
      // Cleared before keep_watching, which would otherwise see a pending tick and arm no further
      // look.
      self->tick.reset();
      self->tracker->idle(task::loop().now());
      self->keep_watching();
    });
  }
};

task::Task<void> receive(std::shared_ptr<Running> r) {
  if (!r) co_return;
  for (;;) {
    auto got = co_await r->frames->recv();
    if (!got) {
      // The queue has ended, so no lift can arrive any more: fingers still held are cancelled.
      r->tracker->closed();
      co_return;
    }
    r->tracker->item(*got, task::loop().now());
    // A message starts the 30 ms wait afresh, as a receive with a time limit would.
    if (r->tick) task::loop().cancel(*std::exchange(r->tick, std::nullopt));
    r->keep_watching();
  }
}

}  // namespace

std::shared_ptr<void> hidraw_reader(touch_hid::Send send) {
  return nodes_reader(touch_hid::linux::udev_nodes(), std::move(send));
}

std::shared_ptr<void> nodes_reader(std::unique_ptr<touch_hid::linux::Nodes> nodes,
                                   touch_hid::Send send) {
  auto sink = std::make_shared<touch_hid::Sink>(std::move(send));
  // The callback shares ownership of the sink, which therefore lives as long as the callback does.
  return std::make_shared<touch_hid::linux::Reader>(
      std::move(nodes), [sink](touch_hid::Event e) { return (*sink)(std::move(e)); });
}

void use_touch(Env env, bool wayland, Reader reader) {
  using namespace vdom;
  auto running = use_hook<std::shared_ptr<Running>>([&]() -> std::shared_ptr<Running> {
    if (wayland) {
      rx::log(rx::Level::Info, "touch: screen positions need an X11 session");
      return nullptr;
    }
    auto r = std::make_shared<Running>();
    r->tracker = std::make_shared<Tracker>(std::move(env), task::loop().now());
    r->frames = task::CrossQueue<touch_hid::Item>::make(task::loop());
    // Held weakly by the reader's callback: an item arriving after the queue is gone is dropped.
    std::weak_ptr<task::CrossQueue<touch_hid::Item>> q = r->frames;
    if (reader)
      r->reader = reader([q](touch_hid::Item item) {
        if (auto s = q.lock()) s->push(std::move(item));
      });
    return r;
  });
  use_task([&] { return receive(running); });
  use_drop([running] {
    if (!running) return;
    // The reader's handle goes first, so the stream is let go before its queue closes.
    running->reader.reset();
    running->frames->close();
    if (running->tick) task::loop().cancel(*running->tick);
  });
}

}  // namespace ui::touch
