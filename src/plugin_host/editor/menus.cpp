/*
 * Hands a plug-in's pop-up menu to a remote touch display and returns the choice as if the menu
 * had run locally. Touch reports open a timed gate naming a member and slot; relay needs that
 * gate, sends a copy of the menu through the wired writer, then blocks until a pick with the same
 * member, slot and token arrives. The gate and the pick each sit behind their own mutex, so they
 * can be reported from another thread while relay blocks the main one. Until wire has supplied a
 * writer, relay answers -1 and the plug-in opens its own menu.
 */
#include "src/plugin_host/editor/menus.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "src/plugin_host/editor/editor.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include <X11/Xlib.h>

namespace plugin_host::editor::menus {

namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSec = 1'000'000'000;

struct Gate {
  std::uint64_t member = 0;
  std::uint8_t slot = 0;
  // Nanoseconds on the clock of vst3::now_ns(), which relay passes to gate().
  std::uint64_t until = 0;
};
struct Pick {
  std::uint64_t member = 0;
  std::uint32_t token = 0;
  std::uint8_t slot = 0;
  // Empty when the menu was dismissed.
  std::optional<Path> path;
};

std::mutex gate_lock;
std::optional<Gate> gate_value;
std::mutex pick_lock;
std::optional<Pick> pick_value;
std::atomic<std::uint32_t> tokens{0};
bool relayed_flag = false;  // main thread only
Wiring wiring;

// The first `n` characters of UTF-8 text.
std::string cut_chars(const char* text, std::size_t n) {
  if (!text) return {};
  std::string_view s(text);
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte counts as one character, so the loop still advances.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    i = std::min(s.size(), i + len);
    ++chars;
  }
  return std::string(s.substr(0, i));
}

float coordinate(std::int32_t v) {
  const double d = v;
  if (!std::isfinite(d)) return 0;
  return static_cast<float>(std::clamp(d, -1000000.0, 1000000.0));
}

// Waits for the pick without dispatching window events: what reaches the host meanwhile is
// dropped, as a modal menu would swallow it.
std::optional<Path> wait_pick(std::uint64_t member, std::uint8_t slot, std::uint32_t token) {
  const auto start = std::chrono::steady_clock::now();
  ::Display* dpy = wiring.ctx ? wiring.ctx->dpy() : nullptr;
  for (;;) {
    const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
    if (dpy) {
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      for (;;) {
        // Xlib may already hold events in its own queue, which poll on the socket would not
        // report, so the queue is drained before each poll.
        while (XPending(dpy) > 0) {
          XEvent e;
          XNextEvent(dpy, &e);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              slice - std::chrono::steady_clock::now())
                              .count();
        // Less than a millisecond left truncates to 0 and ends the slice, so a stream of events
        // cannot hold off the check for a pick.
        if (left <= 0) break;
        ::poll(&p, 1, static_cast<int>(left));
      }
    } else {
      std::this_thread::sleep_until(slice);
    }
    // The outer optional says an answer came, the inner one whether it holds a path; a dismissal
    // therefore ends the wait too.
    if (auto got = picked(member, slot, token)) return *got;
    // A timeout reads as a dismissal: relay then answers 0, not -1, and the plug-in does not open
    // a second menu.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) return std::nullopt;
  }
}

// The pick's path when it still fits the menu.
bool fits(const cv_menu_entry* items, std::int32_t count, const Path& path) {
  // Path {2, 0} needs more than two entries here, a submenu on entry 2 and at least one entry in
  // it. An empty path never fits.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!items || path[i] >= count) return false;
    const auto& e = items[path[i]];
    if (i + 1 == path.size()) return true;
    if (!e.submenu) return false;
    count = e.submenu_count;
    items = e.submenu;
  }
  return false;
}

struct Service {
  // Must stay first: service() hands out the object's address as a pointer to a table pointer, and
  // the callbacks cast it back.
  const cv_host_menu_cpp* vtbl;
  bool panel;
};

// The service objects are static, so the count is constant and a release frees nothing.
uint32_t V3_API service_ref(void*) { return 1; }
uint32_t V3_API service_unref(void*) { return 1; }
v3_result V3_API service_query(void* self, const v3_tuid iid, void** obj) {
  if (!obj) return V3_INVALID_ARG;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, cv_host_menu_iid)) {
    *obj = self;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
int32_t V3_API service_popup(void* self, const cv_menu_entry* items, int32_t count,
                             int32_t pull_down, int32_t x, int32_t y, uint16_t* path, int32_t max) {
  if (!static_cast<Service*>(self)->panel) return -1;
  return relay(items, count, pull_down != 0, x, y, path, max);
}
const cv_host_menu_cpp kServiceVt = {{&service_query, &service_ref, &service_unref},
                                     {&service_popup}};
Service panel_service{&kServiceVt, true};
Service window_service{&kServiceVt, false};

}  // namespace

void note_touch(std::uint64_t member, std::uint8_t slot,
                const std::vector<proto::TouchContact>& contacts, std::uint64_t now_ns) {
  std::lock_guard l(gate_lock);
  // A held contact keeps the gate open for 30 s, a lifted one for 1 s, which still covers a menu
  // opened on release. Outside contacts leave the gate unchanged.
  for (const auto& c : contacts)
    if (!c.outside) gate_value = Gate{member, slot, now_ns + (c.down ? 30 * kSec : kSec)};
}

void note_pick(std::uint64_t member, std::uint8_t slot, std::uint32_t token,
               std::optional<Path> path) {
  std::lock_guard l(pick_lock);
  pick_value = Pick{member, token, slot, std::move(path)};
}

std::optional<std::pair<std::uint64_t, std::uint8_t>> gate(std::uint64_t now_ns) {
  std::lock_guard l(gate_lock);
  if (!gate_value || now_ns >= gate_value->until) return std::nullopt;
  return std::pair{gate_value->member, gate_value->slot};
}

void close_gate() {
  std::lock_guard l(gate_lock);
  if (gate_value) gate_value->until = 0;
}

std::optional<std::optional<Path>> picked(std::uint64_t member, std::uint8_t slot,
                                          std::uint32_t token) {
  std::lock_guard l(pick_lock);
  // Empties the slot even when the pick does not match, so an answer is read once at most and a
  // stale one is discarded.
  auto p = std::exchange(pick_value, std::nullopt);
  if (!p || p->member != member || p->slot != slot || p->token != token) return std::nullopt;
  return std::move(p->path);
}

bool take_relayed() { return std::exchange(relayed_flag, false); }

// The budget is shared by reference across all levels and spent depth first; hidden entries cost
// nothing. Depths 0 to 3 are copied, deeper submenus are left out.
std::vector<proto::MenuItem> snapshot(const cv_menu_entry* items, std::int32_t count,
                                      std::int32_t first, int depth, int& budget) {
  std::vector<proto::MenuItem> out;
  if (!items) return out;
  for (std::int32_t i = std::max(first, 0); i < count && i < 65536 && budget > 0; ++i) {
    const cv_menu_entry& e = items[i];
    if (e.hidden) continue;
    --budget;
    proto::MenuItem m;
    // Keeps the position in the plug-in's own array: if entry 2 is hidden, its neighbours still go
    // out as 1 and 3, so a returned path indexes the original menu. The 65536 bound makes it fit
    // 16 bits.
    m.index = static_cast<std::uint16_t>(i);
    m.title = cut_chars(e.title, 80);
    m.enabled = e.enabled != 0;
    m.state = static_cast<std::int8_t>(e.state < 0 ? -1 : e.state > 0 ? 1 : 0);
    m.separator = e.separator != 0;
    if (e.submenu && depth < 3) m.submenu = snapshot(e.submenu, e.submenu_count, 0, depth + 1, budget);
    out.push_back(std::move(m));
  }
  return out;
}

void wire(Wiring w) { wiring = std::move(w); }

cv_host_menu** service(bool panel) {
  return reinterpret_cast<cv_host_menu**>(panel ? &panel_service : &window_service);
}

std::int32_t relay(const cv_menu_entry* items, std::int32_t count, bool pull_down, std::int32_t x,
                   std::int32_t y, std::uint16_t* path, std::int32_t max) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::pair<std::uint64_t, std::uint8_t>> g;
  // Allows 50 ms for a touch report that arrives just after the plug-in asks for its menu.
  while (!(g = gate(vst3::now_ns()))) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(50)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!vst3::on_main_thread()) return -1;
  int budget = 400;
  auto snap = snapshot(items, count, pull_down ? 1 : 0, 0, budget);
  if (snap.empty()) return -1;
  const auto [member, slot] = *g;
  const std::uint32_t token = tokens.fetch_add(1) + 1;
  (void)picked(member, slot, token);  // drops a pick left from an earlier relay
  shm::FromHost msg{shm::from_host::Menu{slot, token, {coordinate(x), coordinate(y)}, std::move(snap)}};
  // The last point that can answer -1; once the menu is sent, the result is 0 or a length.
  if (!wiring.write || !wiring.write(member, std::move(msg))) return -1;
  const auto pick = wait_pick(member, slot, token);
  std::int32_t n = 0;
  if (pick && !pick->empty() && fits(items, count, *pick)) {
    // A path of three with max 2 writes two indexes and answers 2; a negative max counts as 0.
    n = static_cast<std::int32_t>(std::min<std::size_t>(pick->size(), static_cast<std::size_t>(std::max(max, 0))));
    if (path) std::copy_n(pick->begin(), n, path);
  }
  // The next menu needs a fresh touch to be relayed.
  close_gate();
  relayed_flag = true;
  return n;
}

}  // namespace plugin_host::editor::menus
