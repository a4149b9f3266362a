/*
 * Joins the fader units to the window: it publishes a View that the units subscribe to, and takes
 * their requests from one queue to apply them to the engine, settings and modes. use_controllers
 * sets both directions up, with effects that rebuild the View and start or stop a session per
 * configured controller, while request_loop hands each queued request to handle. The linked mode
 * decides who owns page, half and spill: linked, they are copied from the window; unlinked, they
 * live only in the View and are changed in place by step_layer, double_select and the loading
 * effect.
 */
#include "src/ui/controller/hook.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/stores/controller_status.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/preamp.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/controller/supervise.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/soft/resolve.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::controller {

namespace {

// Empty until set_unit_starter fills it; while it is empty, new units go to start_on_runtime.
UnitStarter& starter() {
  static UnitStarter s;
  return s;
}

// The process's starter: supervision on the one controllers thread, made on first use.
void start_on_runtime(settings::Controller c, task::WatchReceiver<View> view,
                      std::shared_ptr<xtouch_ext::OutQueue> out, task::WatchReceiver<void> stop) {
  static Runtime runtime;
  // Spawned detached, so nothing here waits for the session or sees its result. The stop receiver
  // passed in is the only hold the caller keeps on it.
  asio::co_spawn(runtime.executor(),
                 supervise(std::move(c), std::move(view), std::move(out), std::move(stop)),
                 asio::detached);
}

using Running =
    std::vector<std::pair<settings::Controller, std::unique_ptr<task::WatchSender<void>>>>;

// Targets a momentary control still acts on once, on its press.
bool fires_once(const proto::Target& t) {
  // A target type missing from this list is held from press to release instead, when its control
  // is momentary.
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        namespace pt = proto::target;
        return std::is_same_v<T, pt::ClearSolo> || std::is_same_v<T, pt::SceneGo> ||
               std::is_same_v<T, pt::ScenePrev> || std::is_same_v<T, pt::SceneNext> ||
               std::is_same_v<T, pt::Screen> || std::is_same_v<T, pt::HomeView> ||
               std::is_same_v<T, pt::RotaryMode> || std::is_same_v<T, pt::Page> ||
               std::is_same_v<T, pt::Layer> || std::is_same_v<T, pt::EndSpill> ||
               std::is_same_v<T, pt::Tap> || std::is_same_v<T, pt::Fader> ||
               std::is_same_v<T, pt::Pan> || std::is_same_v<T, pt::Send> ||
               std::is_same_v<T, pt::Stock> || std::is_same_v<T, pt::Plugin> ||
               std::is_same_v<T, pt::Record> || std::is_same_v<T, pt::Marker> ||
               std::is_same_v<T, pt::MarkerNamed> || std::is_same_v<T, pt::Player> ||
               std::is_same_v<T, pt::Cue>;
      },
      static_cast<const proto::Target::variant&>(t));
}

// The first control with an equal place wins. The pointer goes into the given state's own list, so
// it must not be used after that state is gone.
const proto::Control* control_at(const proto::MixerState& s, const proto::Place& p) {
  for (const auto& c : s.controls)
    if (c.place == p) return &c;
  return nullptr;
}

// Everything handle needs to serve a request without being inside a render. request_loop keeps its
// own Window for as long as it runs.
struct Window {
  connection::Engine engine;
  settings::SettingsStore settings;
  alert::AlertStore alerts;
  app::stores::CopyMode copy;
  app::stores::SwapMode swap;
  app::console::Modes modes;
  soft::Controls controls;
  recorder::ScreenState rec_screen;
  strip_files::MenuState strip_menu;
  app::strip::Popups popups;
  app::stores::UnitStatus status;
  app::scenes::Scenes scenes;
  std::shared_ptr<task::WatchSender<View>> view;
};

// The template editor has a template open, or the strip-files popup is in a mode.
bool busy(const Window& w) {
  if (w.settings.template_editor().peek()) return true;
  const auto& popup = w.strip_menu.popup.peek();
  return popup && popup->peek().has_value();
}

// True only for a strip that exists in the state and has a group. No state yet, or an id that has
// since been removed, gives false, so a stale spill counts as no spill.
bool control_strip(const proto::MixerState* state, proto::StripId id) {
  if (!state) return false;
  const auto* s = proto::find_strip(state->strips, id);
  return s && s->group;
}

// Linked, the spill in force is the window's; unlinked, it is the one in the units' View. A strip
// without a group then opens the console or its editor, except when the units alone have a live
// spill: there the press ends that spill instead.
void double_select(const Window& w, proto::StripId strip) {
  const bool linked = w.modes.linked.peek();
  const auto current = linked ? w.modes.spill.peek() : w.view->borrow().spill;
  const auto& mirrored = w.engine.state.peek();
  const proto::MixerState* state = mirrored ? &*mirrored : nullptr;
  const bool spill_active = current && control_strip(state, *current);
  if ((linked || !spill_active) && !control_strip(state, strip)) {
    // The first double press brings the console up; one made with the console already showing
    // opens the strip's Output section.
    if (w.settings.peek().view != settings::View::Console) {
      w.settings.field<&settings::Settings::view>().set(settings::View::Console);
      w.settings.save_soon();
    } else {
      w.settings.edit(strip, settings::section::Output{});
    }
    return;
  }
  // While a copy or swap has its source picked, the spill stays as it is.
  if (w.copy.source.peek() || w.swap.source.peek()) return;
  std::optional<proto::StripId> next;
  // A group strip that is not the spilled one becomes the spill. Pressing the spilled strip again
  // leaves next empty, which closes it.
  if (control_strip(state, strip) && !(spill_active && *current == strip)) {
    w.modes.spill.set(strip);
    next = strip;
  } else {
    soft::end_spill(w.settings, w.modes);
  }
  w.settings.field<&settings::Settings::view>().set(settings::View::Console);
  w.settings.save_soon();
  // Unlinked, the publishing effect keeps the View's own spill, so a change to modes.spill would
  // never reach the units; it has to be written here. Linked, that effect copies it over.
  if (!linked) w.view->modify([&](View& v) { v.spill = next; });
}

void handle(const Window& w, xtouch_ext::Out r) {
  if (std::holds_alternative<xtouch_ext::out::Phantom>(r) && w.alerts.modal().peek()) return;
  // Selections, phantom and soft presses are dropped while an editor or popup is busy. Soft
  // releases still pass, or a control held since before would never be let go; status and send
  // destinations pass too.
  if (busy(w)) {
    const auto* soft_req = std::get_if<xtouch_ext::out::Soft>(&r);
    if (std::holds_alternative<xtouch_ext::out::Select>(r) ||
        std::holds_alternative<xtouch_ext::out::DoubleSelect>(r) ||
        std::holds_alternative<xtouch_ext::out::Phantom>(r) || (soft_req && soft_req->pressed))
      return;
  }
  if (auto* st = std::get_if<xtouch_ext::out::Status>(&r)) {
    w.status.by_host.update([&](app::stores::StatusMap& m) { m[st->host] = {st->up, st->text}; });
  } else if (auto* sel = std::get_if<xtouch_ext::out::Select>(&r)) {
    w.settings.select_at(sel->strip, sel->layer, sel->at);
    // Linked, a selection from a unit leaves the window's layer alone. Unlinked, the window moves
    // to the layer of the selected strip and, with eight faders, to its half: slot 7 is in the
    // first, slot 8 in the last.
    if (w.modes.linked.peek()) return;
    w.settings.set_layer(sel->layer);
    if (w.settings.peek().eight_faders)
      w.settings.set_half(sel->at > 7 ? settings::Strips::Last8 : settings::Strips::First8);
  } else if (auto* dest = std::get_if<xtouch_ext::out::SendDest>(&r)) {
    w.popups.picked_output.set(dest->dest);
  } else if (auto* dbl = std::get_if<xtouch_ext::out::DoubleSelect>(&r)) {
    double_select(w, dbl->strip);
  } else if (auto* soft_req = std::get_if<xtouch_ext::out::Soft>(&r)) {
    // A release needs only the place, since pointer_of gives the same id the press was held under.
    // It therefore works even if the control has been removed or retargeted in between.
    if (!soft_req->pressed) {
      soft::release_pointer(w.engine, w.settings, w.modes, w.controls, pointer_of(soft_req->place));
      return;
    }
    if (w.controls.pressed_by_touch.peek()) w.controls.pressed_by_touch.set(false);
    const auto& state = w.engine.state.peek();
    if (!state) return;
    const auto* c = control_at(*state, soft_req->place);
    if (!c) return;
    // The target is resolved against the strip selected now. A target that can't be resolved
    // becomes a warning to the user and nothing is acted on.
    const auto t = soft::resolve(*state, w.settings.peek().selected_strip, c->target);
    if (!t) {
      w.engine.notices.offer(notices::kWarning, t.error());
      return;
    }
    // Plain controls and the one-shot targets act on the press. What remains is momentary and is
    // held under the place's pointer id until the release arrives.
    if (!c->momentary || fires_once(*t))
      soft::act(w.engine, w.settings, w.modes, w.controls, w.alerts, w.rec_screen, w.scenes, *t);
    else
      soft::hold(w.engine, w.settings, w.modes, w.controls, soft_req->place, *t, c->invert,
                 pointer_of(soft_req->place));
  } else if (auto* ph = std::get_if<xtouch_ext::out::Phantom>(&r)) {
    const auto& state = w.engine.state.peek();
    if (!state) return;
    const auto* s = proto::find_strip(state->strips, ph->strip);
    if (!s) return;
    const auto view =
        app::strip::gain_view(*state, s->id, proto::live_slot(s->slot_mode, state->input_slot));
    // Acts only if the gain view of the strip's live input slot offers phantom; for other strips
    // the request is ignored.
    if (view.phantom) app::strip::toggle_phantom(w.engine, w.alerts, view, true);
  }
}

// Window and queue are taken by value so that the coroutine frame owns them across each wait.
// Requests are handled one at a time in queue order, and an empty result from recv ends the loop.
task::Task<void> request_loop(Window w, std::shared_ptr<xtouch_ext::OutQueue> q) {
  for (;;) {
    auto r = co_await q->recv();
    if (!r) {
      w.view.reset();
      co_return;
    }
    handle(w, std::move(*r));
  }
}

}  // namespace

// Takes effect for units started afterwards; running ones are untouched. An empty starter brings
// back the default.
void set_unit_starter(UnitStarter s) {
  starter() = std::move(s);
}

// Gives each place a negative pointer id, so that held soft controls can be found again and told
// apart by kind. A Push place with number 3 gives -1100 - 3 = -1103. The bases are 100 apart, so
// numbers must stay below 100 for the kinds not to overlap, and the cleanup in use_controllers
// relies on every id being -1000 or lower.
std::int32_t pointer_of(const proto::Place& place) {
  const std::int32_t base = std::visit(
      [](const auto& p) -> std::int32_t {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, proto::place::Rec>)
          return -1000;
        else if constexpr (std::is_same_v<T, proto::place::Push>)
          return -1100;
        else if constexpr (std::is_same_v<T, proto::place::Soft>)
          return -1200;
        else
          return -1300;
      },
      static_cast<const proto::Place::variant&>(place));
  return base - place.number();
}

// Works in one running position: whole layers, or half layers when eight is set. With eight, page
// 1 and the last half are position 3; Next makes it 4, which is page 2, first half. A jump to a
// layer lands on its first half.
void step_layer(View& v, proto::LayerTo to, std::size_t layers, bool eight) {
  const unsigned shift = eight ? 1 : 0;
  std::size_t pos = std::size_t{v.page} << shift;
  if (eight && v.half == settings::Strips::Last8) pos += 1;
  const auto& step = static_cast<const proto::LayerTo::variant&>(to);
  if (std::holds_alternative<proto::layer_to::Next>(step))
    pos += 1;
  else if (std::holds_alternative<proto::layer_to::Prev>(step))
    pos = pos > 0 ? pos - 1 : 0;
  else
    pos = std::size_t{std::get<proto::layer_to::Layer>(step).index} << shift;
  // Stops at the last position rather than wrapping: two layers with eight faders allow 0 to 3, so
  // Next from 3 stays at 3. Zero layers count as one, which keeps the subtraction from
  // underflowing.
  pos = std::min(pos, (std::max<std::size_t>(layers, 1) << shift) - 1);
  v.page = static_cast<std::uint16_t>(pos >> shift);
  v.half = eight ? std::optional((pos & 1) ? settings::Strips::Last8 : settings::Strips::First8)
                 : std::nullopt;
  // Any step ends the units' spill, even one that was clamped and did not move.
  v.spill.reset();
}

void use_controllers(const settings::SettingsStore& settings, rx::Signal<bool> lock,
                     const app::stores::CopyMode& copy, const app::stores::SwapMode& swap) {
  using vdom::use_hook;
  const auto& engine = vdom::use_context<connection::Engine>();
  const auto& alerts = vdom::use_context<alert::AlertStore>();
  const auto& modes = vdom::use_context<app::console::Modes>();
  const auto& controls = vdom::use_context<soft::Controls>();
  const auto& rec_screen = vdom::use_context<recorder::ScreenState>();
  const auto& strip_menu = vdom::use_context<strip_files::MenuState>();
  const auto& popups = vdom::use_context<app::strip::Popups>();
  const auto& status = vdom::use_context<app::stores::UnitStatus>();
  const auto& scenes = vdom::use_context<app::scenes::Scenes>();
  auto& view = use_hook<std::shared_ptr<task::WatchSender<View>>>(
      [] { return std::make_shared<task::WatchSender<View>>(); });
  // One queue for all units, read on the window's loop, so requests from different units are
  // handled in turn there and not on the controllers thread.
  auto& requests = use_hook<std::shared_ptr<xtouch_ext::OutQueue>>(
      [] { return xtouch_ext::OutQueue::make(task::loop()); });
  vdom::use_task([&] {
    return request_loop(
        Window{engine, settings, alerts, copy, swap, modes, controls, rec_screen, strip_menu,
               popups, status, scenes, std::make_shared<task::WatchSender<View>>(*view)},
        requests);
  });
  // The lit state of the soft controls on the units' REC places; no lamp follows a level or pan.
  auto lit = vdom::use_memo([engine, settings, modes, controls] {
    std::array<bool, 16> out{};
    const auto* state = engine.keyed->shape();
    if (!state) return out;
    const auto selected = settings.field<&settings::Settings::selected_strip>().get();
    (void)modes.spill.get();
    // The spill is read just above only so that a change of it recomputes the lamps.
    const auto ui = soft::ui_get(settings, modes, controls);
    for (std::uint8_t i = 0; i < 16; ++i) {
      const auto* c = control_at(*state, proto::place::Rec{i});
      if (!c) continue;
      const auto t = soft::resolve(*state, selected, c->target);
      if (!t) continue;
      // Invert flips the on state, so an inverted control lights while its target is off;
      // soft::here lights it regardless of invert. Places with no control or an unresolved target
      // stay dark.
      out[i] = (soft::is_on(*state, ui, *t) != c->invert) || soft::here(ui, *t);
    }
    return out;
  });
  // publish_view.
  vdom::use_effect([settings, modes, controls, lit, v = view] {
    const bool linked = modes.linked.get();
    const auto view_field = settings.field<&settings::Settings::view>().get();
    const bool sends = settings.field<&settings::Settings::sends_on_fader>().get() &&
                       view_field == settings::View::Edit &&
                       std::holds_alternative<settings::section::Output>(
                           settings.field<&settings::Settings::section>().get());
    View next;
    next.sends = sends;
    next.selected_strip = settings.field<&settings::Settings::selected_strip>().get();
    next.selected_slot = settings.field<&settings::Settings::selected_slot>().get();
    next.rotary_mode = settings.field<&settings::Settings::rotary_mode>().get();
    next.lit = lit.get();
    next.flip = controls.flip.get();
    next.strip_send = modes.strip_send.get();
    // The all-faders mode reaches the units only while the console is showing or sends are on the
    // faders.
    next.all_faders = modes.all_faders.get() && (view_field == settings::View::Console || sends);
    if (linked) {
      next.page = settings.field<&settings::Settings::layer>().get();
      next.half = settings.field<&settings::Settings::eight_faders>().get()
                      ? std::optional(settings.field<&settings::Settings::half>().get())
                      : std::nullopt;
      next.spill = modes.spill.get();
    }
    // The units' own page, half and spill are read from the current View inside modify, as they
    // have no other store while unlinked. Leaving this out would send the units back to page 0 at
    // each settings change.
    v->modify([&](View& cur) {
      if (!linked) {
        next.page = cur.page;
        next.half = cur.half;
        next.spill = cur.spill;
      }
      cur = next;
    });
  });
  // step_layer: a layer step for the units alone, taken once.
  vdom::use_effect([engine, settings, modes, v = view] {
    const auto to = modes.layer_to.get();
    if (!to) return;
    // Cleared before the step is made, so the request is used once; to is a copy and keeps its
    // value. The rerun this causes finds nothing and returns.
    modes.layer_to.set(std::nullopt);
    const auto& state = engine.state.peek();
    const std::size_t layers = state ? state->layers.size() : 1;
    const bool eight = settings.field<&settings::Settings::eight_faders>().peek();
    v->modify([&](View& cur) { step_layer(cur, *to, layers, eight); });
  });
  // end_spill_on_load: the units' spill ends once when a session starts loading.
  auto& was_loading = use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(false); });
  vdom::use_effect([engine, v = view, was = was_loading] {
    const auto* state = engine.keyed->rest();
    if (!state || !state->session.loading) {
      *was = false;
      return;
    }
    // The flag lets only the start of a load end the spill, so one chosen while the session is
    // still loading survives later runs of this effect.
    if (*was) return;
    *was = true;
    if (v->borrow().spill) v->modify([](View& cur) { cur.spill.reset(); });
  });
  // sync_units.
  auto& running = use_hook<std::shared_ptr<Running>>([] { return std::make_shared<Running>(); });
  // Compares the wanted controllers with the running ones, stopping before starting. A lock makes
  // the wanted list empty, which stops every unit; unlocking starts them again.
  vdom::use_effect([engine, settings, modes, controls, lock, v = view, q = requests, r = running] {
    const bool locked = lock.get();
    const auto wanted =
        locked
            ? std::vector<settings::Controller>{}
            : app::stores::with_sessions(settings.field<&settings::Settings::controllers>().get());
    const auto before = r->size();
    // Entries are matched by the whole controller value, so an edited one is stopped here and
    // started anew below. Erasing destroys its WatchSender, which is the only stop signal a unit
    // gets.
    std::erase_if(*r, [&](const auto& e) {
      return std::find(wanted.begin(), wanted.end(), e.first) == wanted.end();
    });
    if (r->size() != before) {
      // A stopped unit can no longer send its releases, so soft controls held under unit pointer
      // ids are let go here. The ids are gathered first because releasing may change the held
      // list.
      std::vector<std::int32_t> ids;
      for (const auto& h : controls.held.peek())
        if (h.pointer <= -1000) ids.push_back(h.pointer);
      for (const auto id : ids) soft::release_pointer(engine, settings, modes, controls, id);
    }
    for (const auto& c : wanted) {
      // Skips units already running, and also a second equal entry in the list, since the first
      // one has been added by then.
      if (std::any_of(r->begin(), r->end(), [&](const auto& e) { return e.first == c; })) continue;
      auto stop = std::make_unique<task::WatchSender<void>>();
      auto stop_rx = stop->subscribe();
      r->emplace_back(c, std::move(stop));
      if (starter())
        starter()(c, v->subscribe(), q, std::move(stop_rx));
      else
        start_on_runtime(c, v->subscribe(), q, std::move(stop_rx));
    }
  });
}

}  // namespace ui::controller
