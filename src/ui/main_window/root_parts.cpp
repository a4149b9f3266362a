/*
 * Holds the hooks and helpers the main window's root uses to react to changes outside its own
 * drawing: page reloads, engine state, the link and saved settings. Most of the work sits in
 * effects, which use get() for the values that should run them again and peek() for those they
 * only consult or are about to write. Modes, keyboard, layer and offers are therefore adjusted
 * after state arrives, through signals and stores shared with the rest of the window. What has
 * already been seen, asked or announced is kept in hook-held signals or shared pointers, so a
 * repeated update does not repeat its effect. The pure functions among them take a MixerState and
 * return an answer without changing anything.
 */
#include "src/ui/main_window/root_parts.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::main_window {

using namespace ui::vdom;
using connection::Engine;
namespace lk = connection::link;

namespace {

bool connected(const connection::Link& l) {
  return std::holds_alternative<lk::Connected>(l);
}

// Runs as a spawned task so that the signal is written outside the render that noticed the change.
task::Task<void> publish_generation(rx::Signal<std::uint32_t> signal, std::uint32_t generation,
                                    bool recovered) {
  signal.set(generation);
  // The first page of a window attaching is not a recovery.
  if (recovered) rx::log(rx::Level::Info, "webview recovered");
  co_return;
}

}  // namespace

// Mirrors the shell's page generation into a signal that effects can follow. The value is compared
// on each render with the last one seen, and a change is published by a task instead of being set
// directly.
rx::Signal<std::uint32_t> use_page_generation() {
  Root& root = current_root();
  const app::window::WindowHandle* window = try_use_context<app::window::WindowHandle>();
  const auto shell_generation = [&] {
    if (window && *window) (*window)->follow_generations();
    // Read while rendering: the root renders again when the page comes back.
    return root.page_generation().get();
  };
  auto signal = use_hook<rx::Signal<std::uint32_t>>(
      [&] { return rx::Signal<std::uint32_t>(shell_generation()); });
  // A shared pointer and not a signal: it is written during render, and a signal written there
  // could ask for another render.
  auto seen = use_hook<std::shared_ptr<std::uint32_t>>(
      [&] { return std::make_shared<std::uint32_t>(shell_generation()); });
  const auto now = shell_generation();
  if (now != *seen) {
    // Generation 0 means no page had attached yet, so 0 to 1 is the first attach and is not
    // logged, while 1 to 2 is a recovery.
    const bool recovered = *seen != 0;
    *seen = now;
    // The seen value is already updated at this point, so a second render before the task runs
    // does not spawn another one.
    task::spawn(component_scope(), publish_generation(signal, now, recovered));
  }
  return signal;
}

// Counts the window's recoveries. Without a window in the context no handler is installed and the
// tick stays 0.
rx::Signal<std::uint32_t> use_recovery_tick() {
  const app::window::WindowHandle* window = try_use_context<app::window::WindowHandle>();
  auto tick = use_signal(std::uint32_t{0});
  // The hook's value is unused; it is there to install the handler once, on the first render. The
  // handler reads with peek() because it runs outside any render or effect that should follow the
  // tick.
  use_hook<bool>([&] {
    if (window && *window) (*window)->set_recovery_handler([tick] { tick.set(tick.peek() + 1); });
    return true;
  });
  return tick;
}

// Ends modes that make no sense where the person now is. The first effect follows the spill, the
// second the view and the layout tab.
void use_page_mode_effects(const settings::SettingsStore& settings,
                           const app::console::Modes& modes, const app::stores::CopyMode& copy,
                           const app::stores::SwapMode& swap) {
  // end_modes_on_spill: starting a spill ends a pending copy and swap.
  use_effect([modes, copy, swap] {
    // Only the spill is subscribed to. Ending a spill also runs this effect but returns here, so a
    // copy or swap started without a spill is left alone.
    if (!modes.spill.get()) return;
    if (copy.source.peek()) copy.source.set(std::nullopt);
    if (swap.source.peek()) swap.source.set(std::nullopt);
  });
  // reset_modes_on_page: only the console keeps a spill and a strip-send view; the edit page
  // keeps the copy and swap, the layout screen's strips tab the copy.
  use_effect([settings, modes, copy, swap] {
    const auto view = settings.field<&settings::Settings::view>().get();
    const auto tab = settings.field<&settings::Settings::layout_tab>().get();
    if (view == settings::View::Console) return;
    // Layout's strips tab drops the swap and keeps the copy, Edit keeps both, and the remaining
    // views drop both. All of these then go on to end the spill and the strip-send view below.
    if (view == settings::View::Layout && tab == settings::LayoutTab::Strips) {
      swap.source.set(std::nullopt);
    } else if (view != settings::View::Edit) {
      copy.source.set(std::nullopt);
      swap.source.set(std::nullopt);
    }
    end_spill(settings, modes);
    if (modes.strip_send.peek()) modes.strip_send.set(std::nullopt);
  });
}

// Keeps the modes in step with the mixer state: a mode that points at a strip or slot is cleared
// once the strip is gone or no longer fits, and the pending modes are dropped when a session
// starts loading.
void use_state_mode_effects(const settings::SettingsStore& settings,
                            const app::console::Modes& modes, const Engine& engine,
                            rx::Memo<Page> current_page, const app::stores::CopyMode& copy,
                            const app::stores::SwapMode& swap,
                            const app::stores::LayoutModes& layout,
                            const soft::Controls& soft_controls) {
  // all_faders_off_on_page.
  use_effect([current_page, modes] {
    (void)current_page.get();
    // The page is read above only to subscribe to it; the page's value does not matter, just that
    // it changed.
    if (modes.all_faders.peek()) modes.all_faders.set(false);
  });
  // save_screen_positions: these fields have no setter that saves.
  use_effect([settings] {
    (void)settings.field<&settings::Settings::settings_part>().get();
    (void)settings.field<&settings::Settings::general_section>().get();
    (void)settings.field<&settings::Settings::settings_group>().get();
    (void)settings.field<&settings::Settings::layout_automix>().get();
    (void)settings.field<&settings::Settings::settings_device>().get();
    (void)settings.field<&settings::Settings::settings_controller>().get();
    // The discarded reads above are the subscription list. A new settings field without a saving
    // setter has to be read there too, or changing it will not trigger this save.
    settings.save_soon();
  });
  // The loading flag from the previous run, needed to tell the start of a load from a load still
  // going on.
  auto was_loading = use_signal(false);
  // tidy_modes_on_state.
  use_effect([settings, modes, engine, copy, swap, layout, soft_controls, was_loading] {
    const auto* state = engine.keyed->shape();
    if (!state) return;
    const bool loading = state->session.loading;
    // True only in the run where loading goes from false to true. Later runs during the same load
    // see false, so a mode started meanwhile is judged by the strip checks alone.
    const bool rising = loading && !was_loading.peek();
    if (was_loading.peek() != loading) was_loading.set(loading);
    if (rising) {
      if (layout.pending_pair.peek()) layout.pending_pair.set(std::nullopt);
      if (layout.moving.peek()) layout.moving.set(std::nullopt);
    }
    // Only mode signals are written below; the mirror stays as read.
    const proto::MixerState& s = *state;
    // The source is read with get(), so a newly picked one is checked at once and not only at the
    // next state change.
    if (const auto c = copy.source.get(); c && (rising || !mirror::strip(s, c->first)))
      copy.source.set(std::nullopt);
    if (const auto w = swap.source.get()) {
      const auto& [id, layer, slot] = *w;
      bool gone = rising || !mirror::strip(s, id);
      if (!gone) {
        // A swap names a place as well as a strip, so it ends when the layer or slot no longer
        // exists or holds something else. With 2 layers, a swap on layer index 2 fails the first
        // test, which also keeps the indexing after it in range.
        gone = layer >= s.layers.size() || slot >= s.layers[layer].slots.size() ||
               s.layers[layer].slots[slot] != std::optional<proto::StripId>(id);
      }
      if (gone) swap.source.set(std::nullopt);
    }
    if (rising && !soft_controls.held.peek().empty()) soft_controls.held.set({});
    // A load start clears the signal directly. Otherwise the spill goes through end_spill, when
    // its strip has gone or has stopped being a group.
    if (const auto spill = modes.spill.peek()) {
      if (rising) {
        modes.spill.set(std::nullopt);
      } else if (const auto* strip = mirror::strip(s, *spill); !strip || !strip->group) {
        end_spill(settings, modes);
      }
    }
    if (const auto send = modes.strip_send.peek()) {
      const auto* strip = mirror::strip(s, *send);
      // The strip-send view needs an existing strip that is neither a group nor one with edits
      // set; a strip that turns into either closes the view.
      if (rising || !strip || strip->edits || strip->group) modes.strip_send.set(std::nullopt);
    }
    if (rising && modes.all_faders.peek()) modes.all_faders.set(false);
  });
}

// A generation change closes the on-screen keyboard, because the field it was typing into belonged
// to the page that was replaced.
void use_close_keyboard_on_reload(rx::Signal<std::uint32_t> generation,
                                  rx::Signal<std::optional<touch::KbRequest>> keyboard) {
  use_effect([generation, keyboard] {
    (void)generation.get();
    if (keyboard.peek()) keyboard.set(std::nullopt);
  });
}

// Derives the benchmark flags from the link and the mirror, and opens the setup popup when a run
// ends with something new.
BenchMemos use_bench_memos(const Engine& engine, const benchmark::SetupPopup& setup) {
  auto in_progress = use_memo([engine] {
    // The mirror can still show a run after the link drops, so the flag needs a live link. It
    // therefore goes false on a lost link too, which the effect below must tell apart from a
    // finished run.
    if (!connected(engine.link.get())) return false;
    const auto* s = engine.keyed->rest();
    return s && s->benchmark.run.has_value();
  });
  using Times = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  auto times = use_memo([engine]() -> Times {
    const auto* s = engine.keyed->rest();
    if (!s) return std::nullopt;
    // A missing result counts as 0, so a first result differs from having none.
    return std::pair{s->benchmark.result ? s->benchmark.result->at : 0,
                     s->benchmark.soak ? s->benchmark.soak->at : 0};
  });
  // The result stamps as they stood when the run was first seen; empty when no run is being
  // watched.
  auto stamps_at_start = use_signal(Times{});
  // open_bench_result: a run that ends with a new result opens the popup once.
  use_effect([engine, setup, in_progress, times, stamps_at_start] {
    // All three are read before any return, so the effect stays subscribed to each of them
    // whichever branch it takes.
    const auto now = times.get();
    const bool running = in_progress.get();
    const bool link_up = connected(engine.link.get());
    if (!now) return;
    if (running) {
      // Stored only once per run. Overwriting it on later updates would take in the new result and
      // hide the difference.
      if (!stamps_at_start.peek()) stamps_at_start.set(now);
      return;
    }
    // With the link down the run's end is unknown, so the stamps are kept and compared after
    // reconnecting.
    if (!link_up) return;
    if (const auto start = stamps_at_start.peek()) {
      stamps_at_start.set(std::nullopt);
      // Stamps of (0, 0) at the start and (1200, 0) at the end open the popup; (0, 0) again means
      // the run left no result and nothing opens. The stamps were cleared just before, so this
      // happens once.
      if (*start != *now) setup.open.set(true);
    }
  });
  auto mute_all_on = use_memo([engine] {
    if (!connected(engine.link.get())) return false;
    const auto* s = engine.keyed->rest();
    return s && s->mute_all;
  });
  return {in_progress, times, mute_all_on};
}

// Brings the selected strip into view by switching the layer and, with eight faders, the half.
void use_follow_selected_strip(const settings::SettingsStore& settings,
                               const app::console::Modes& modes, const Engine& engine) {
  use_effect([settings, modes, engine] {
    const auto selected = settings.field<&settings::Settings::selected_strip>().get();
    if (!selected) return;
    // Only the selection may trigger this. If the layer were tracked, a person changing layers
    // would be pulled straight back to the selected strip.
    rx::untracked([&] {
      const auto layer = settings.field<&settings::Settings::layer>().peek();
      const auto slot = settings.field<&settings::Settings::selected_slot>().peek();
      std::optional<std::pair<std::uint16_t, std::uint64_t>> target;
      // The remembered slot is used when it is on the current layer, which settles which place is
      // meant when a strip sits in several slots.
      if (slot && slot->first == layer) {
        target = std::pair{layer, slot->second};
      } else {
        const auto& state = engine.state.peek();
        if (!state) return;
        const auto look = [&](std::size_t l) -> bool {
          const auto& slots = state->layers[l].slots;
          for (std::size_t i = 0; i < std::min<std::size_t>(16, slots.size()); ++i)
            if (slots[i] == selected) {
              target = std::pair{static_cast<std::uint16_t>(l), static_cast<std::uint64_t>(i)};
              return true;
            }
          return false;
        };
        // The current layer is searched first, so a strip that is also there causes no layer
        // change. After that the first layer holding it wins, looking at the first 16 slots of
        // each.
        if (!(layer < state->layers.size() && look(layer)))
          for (std::size_t l = 0; l < state->layers.size(); ++l)
            if (look(l)) break;
      }
      if (!target) return;
      settings.set_layer(target->first);
      // Slots 0 to 7 are the first half and 8 onwards the last, so slot 10 shows Last8. During a
      // spill the half is left as it is.
      if (settings.field<&settings::Settings::eight_faders>().peek() && !modes.spill.peek())
        settings.set_half(target->second >= 8 ? settings::Strips::Last8 : settings::Strips::First8);
    });
  });
}

// The chosen device, when an acting master is set and the chosen device is open again. Its state
// is in device_state if it is itself the acting master, otherwise in secondary_states; if it is in
// neither place there is nothing to offer.
std::optional<proto::DeviceInfo> returned_clock_device(const proto::MixerState& s) {
  if (!s.acting_master || !s.device) return std::nullopt;
  const proto::DeviceState* state = nullptr;
  if (s.device->id == *s.acting_master) {
    state = &s.device_state;
  } else {
    for (const auto& f : s.secondary_states)
      if (f.id == s.device->id) {
        state = &f.state;
        break;
      }
  }
  if (!state || !std::holds_alternative<proto::device_state::Open>(*state)) return std::nullopt;
  return *s.device;
}

// The name of the first adapter that an endpoint uses and that polling is on for. Endpoints refer
// to adapters by address and the polling list by name, so ifaces is the link between the two.
std::optional<std::string> polling_adapter(const proto::MixerState& s) {
  const auto& net = s.network;
  if (net.rxpoll != proto::RxPoll::On || s.endpoints.empty() || net.ifaces.empty() ||
      net.rxpoll_ifaces.empty())
    return std::nullopt;
  for (const auto& e : s.endpoints)
    for (const auto& i : net.ifaces)
      if (i.addr == e.iface && std::find(net.rxpoll_ifaces.begin(), net.rxpoll_ifaces.end(),
                                         i.name) != net.rxpoll_ifaces.end())
        return i.name;
  return std::nullopt;
}

// Raises the questions the engine's state calls for. Each offer remembers what it asked before
// showing the alert, so later updates do not stack the same question.
void use_engine_offers(const Engine& engine, const alert::AlertStore& alerts,
                       rx::ReadSignal<bool> permissions_granted) {
  // follow_link_kind: the stopping overlay ends once the link moves on.
  auto link_kind = use_hook<rx::Signal<std::size_t>>(
      [&] { return rx::Signal<std::size_t>(engine.link.peek().index()); });
  // A change within the same kind of link leaves the stopping flag alone, except in Stopped, where
  // any update clears it.
  use_effect([engine, link_kind] {
    const auto& link = engine.link.get();
    const auto kind = link.index();
    if (link_kind.peek() != kind) {
      link_kind.set(kind);
      engine.stopping.set(false);
    } else if (std::holds_alternative<lk::Stopped>(link)) {
      engine.stopping.set(false);
    }
  });

  // offer_clock_back.
  auto returned = use_memo([engine]() -> std::optional<proto::DeviceInfo> {
    (void)engine.keyed->device();
    // The device read above makes the memo follow the device state as well, which
    // returned_clock_device inspects.
    const auto* s = engine.keyed->rest();
    return s ? returned_clock_device(*s) : std::nullopt;
  });
  auto offered_device = use_signal(std::optional<std::string>{});
  use_effect([engine, alerts, returned, offered_device] {
    const auto device = returned.get();
    if (!device) {
      // Forgetting the offer once the device is gone lets the question come up again the next time
      // it returns.
      offered_device.set(std::nullopt);
      return;
    }
    if (offered_device.peek() == device->id) return;
    offered_device.set(device->id);
    alert::Alert a;
    a.title = device->name + " is back";
    a.content =
        "Switch the clock back to it? Audio drops out for a moment. Settings \u203a Audio "
        "Devices \u203a Take the clock back does it later.";
    a.yes = "Stay";
    a.no = "Switch back";
    alerts.show(a, [engine, returned, asked = *device](alert::AlertResult r) {
      // The button labelled "Switch back" is the No answer, so closing on Yes keeps the present
      // clock.
      if (r != alert::AlertResult::No) return;
      // The alert may have been open for a while, so the device is looked up again and the command
      // is sent only if the same one is still on offer.
      const auto now = returned.peek();
      if (!now || now->id != asked.id || now->name != asked.name) return;
      (void)engine.send_with(proto::cmd::SelectDevice{*now}, true);
    });
  });

  // offer_polling_off: once per window, after the permission screens.
  auto adapter = use_memo([engine]() -> std::optional<std::string> {
    const auto* s = engine.keyed->rest();
    return s ? polling_adapter(*s) : std::nullopt;
  });
  auto polling_asked = use_signal(false);
  use_effect([engine, alerts, adapter, permissions_granted, polling_asked] {
    const auto name = adapter.get();
    if (!name) return;
    // Tested before the question is marked as asked, so waiting for permissions does not use up
    // the single offer. The get() runs the effect again when they are granted.
    if (!permissions_granted.get()) return;
    if (polling_asked.peek()) return;
    polling_asked.set(true);
    alert::Alert a;
    a.title = "Turn off macOS's network input polling?";
    a.content = "macOS hands received packets to Corvalune in bursts about 0.4 ms apart on " +
                *name +
                ", which costs the network audio receive about 0.3 ms of its latency margin. "
                "Corvalune can turn this off for the whole Mac, now and at every start (macOS "
                "asks for an administrator password). Then unplug and replug the adapter once, "
                "or restart the Mac.";
    a.yes = "Turn Off\u2026";
    a.no = "Not Now";
    alerts.show(a, [engine](alert::AlertResult r) {
      if (r == alert::AlertResult::Yes) (void)engine.send_with(proto::cmd::SetRxPoll{false}, true);
    });
  });

  // offer_build_match: once per engine process that is another build.
  using Key = std::tuple<std::uint32_t, bool, bool>;
  // Engine pid, whether a restart helps, and whether the window is the older side. Reconnecting to
  // the same process gives the same key and no question; a new pid that is still another build
  // asks again.
  auto build_offer_key = use_signal(std::optional<Key>{});
  use_effect([engine, alerts, build_offer_key] {
    const auto& link = engine.link.get();
    Key key;
    if (const auto* c = std::get_if<lk::Connected>(&link)) {
      if (!c->stale && !c->newer) return;
      // Newer wins over stale, so exactly one of the last two parts is true by the time a question
      // is shown.
      key = {c->pid, c->stale && !c->newer, c->newer};
    } else if (const auto* i = std::get_if<lk::Incompatible>(&link)) {
      // An incompatible link offers no pid here, so the largest value fills that place and the
      // question depends on the direction alone.
      key = {std::numeric_limits<std::uint32_t>::max(), !i->newer, i->newer};
    } else {
      return;
    }
    if (build_offer_key.peek() == key) return;
    build_offer_key.set(key);
    const auto [pid, restart, window_older] = key;
    (void)pid;
    alert::Alert a;
    if (window_older) {
      a.title = "This window is an older build";
      a.content = "The engine runs a newer build. Quit Corvalune and open it again.";
      a.yes = "OK";
    } else {
      a.title = "The engine is an older build";
      a.content = "Restart it to run this build? Audio drops out for a moment.";
      a.yes = "Not now";
      a.no = "Restart engine";
    }
    // Said in the log too: a window and an engine of different builds explain much later on.
    rx::log(rx::Level::Info, "the engine runs another build: asking \"" + a.title + "\"");
    alerts.show(a, [engine, restart = restart](alert::AlertResult r) {
      // Only the "Restart engine" button, the No answer, acts; for an older window the alert just
      // informs.
      if (r == alert::AlertResult::No && restart) engine.stopping_then(connection::req::Restart{});
    });
  });
}

// The outer optional is empty when no strip-send view is open or its strip is gone; the inner one
// is empty when the strip exists without a color.
rx::Memo<std::optional<std::optional<std::uint8_t>>> use_send_strip_color(
    const Engine& engine, const app::console::Modes& modes) {
  return use_memo([engine, modes]() -> std::optional<std::optional<std::uint8_t>> {
    const auto send = modes.strip_send.get();
    if (!send) return std::nullopt;
    const auto* strip = engine.keyed->strip(*send);
    if (!strip) return std::nullopt;
    return strip->color;
  });
}

// Turns changes of the link, the device, the dropout flag and the page into notices. The previous
// values live in shared pointers, so updating them inside an effect does not run it again.
void use_notice_feed(const connection::Engine& engine, const notices::Notices& notices) {
  using connection::Link;
  namespace lk = connection::link;
  auto remembered = use_hook<std::shared_ptr<std::optional<Link>>>(
      [] { return std::make_shared<std::optional<Link>>(); });
  use_effect([engine, notices, remembered] {
    const Link now = engine.link.get();
    auto& was = *remembered;
    if (was && *was == now) return;
    if (const auto* waiting = std::get_if<lk::Connecting>(&now)) {
      // A text is a refusal ("Too many remotes"): told as it stands, once per text.
      if (!waiting->text.empty())
        notices.offer(notices::kWarning, waiting->text);
      else if (was && std::holds_alternative<lk::Connected>(*was))
        notices.offer(notices::kWarning, "Engine lost: reconnecting\u2026");
    } else if (const auto* c = std::get_if<lk::Connected>(&now)) {
      // The first link seen has no predecessor, so a window that starts out connected says
      // nothing.
      if (was) notices.offer(notices::kInfo, "Connected to engine pid " + std::to_string(c->pid));
    } else if (std::holds_alternative<lk::Stopped>(now)) {
      notices.offer(notices::kInfo, "Engine stopped");
    } else if (const auto* i = std::get_if<lk::Incompatible>(&now)) {
      notices.offer(notices::kWarning, "Engine is incompatible (" + i->text + ")");
    }
    was = now;
  });
  using Digest = std::optional<std::pair<proto::DeviceState, std::string>>;
  // Pairs the device state with its name so that both come from the same update; empty until both
  // parts of the mirror exist.
  auto digest = use_memo([engine]() -> Digest {
    const auto* d = engine.keyed->device();
    const auto* s = engine.keyed->rest();
    if (!d || !s) return std::nullopt;
    return std::pair{*d, s->device ? s->device->name : std::string()};
  });
  auto last_device = use_hook<std::shared_ptr<std::optional<proto::DeviceState>>>(
      [] { return std::make_shared<std::optional<proto::DeviceState>>(); });
  use_effect([digest, notices, last_device] {
    const auto& d = digest.get();
    if (!d) return;
    const auto& [state, name] = *d;
    // Opening is skipped without being remembered, so Lost, Opening, Open still counts as coming
    // back from Lost.
    if (std::holds_alternative<proto::device_state::Opening>(state)) return;
    auto& was = *last_device;
    const bool was_lost = was && std::holds_alternative<proto::device_state::Lost>(*was);
    if (const auto* lost = std::get_if<proto::device_state::Lost>(&state)) {
      // One notice per loss: a second Lost with another reason stays quiet.
      if (!was_lost)
        notices.offer(notices::kWarning, name + ": audio device lost (" + lost->reason + ")");
    } else if (const auto* open = std::get_if<proto::device_state::Open>(&state)) {
      if (was_lost) {
        char khz[32];
        // One decimal keeps the common rates apart: 44100 gives "44.1" and 48000 gives "48.0".
        std::snprintf(khz, sizeof khz, "%.1f",
                      static_cast<double>(static_cast<float>(open->rate) / 1000.0f));
        notices.offer(notices::kInfo, name + " is back at " + khz + " kHz");
      }
    }
    was = state;
  });
  // A dropout is heard once and gone: the bar's ", dropouts" lasts a minute, the notice stays.
  // One notice per spell: the flag stays up while dropouts keep coming.
  auto dropping = use_memo([engine] {
    const auto* s = engine.keyed->rest();
    return s && s->headroom.dropouts_recent;
  });
  auto was_dropping = use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(false); });
  use_effect([dropping, notices, was_dropping] {
    const bool now = dropping.get();
    if (now && !*was_dropping) notices.offer(notices::kWarning, "The audio dropped out");
    *was_dropping = now;
  });
  // A page loaded again after its web process died was blank meanwhile: the person is told.
  Root& root = current_root();
  auto last_page = use_hook<std::shared_ptr<std::uint32_t>>(
      [&] { return std::make_shared<std::uint32_t>(root.page_generation().peek()); });
  use_effect([&root, notices, last_page] {
    const auto now = root.page_generation().get();
    // As with the log above, leaving generation 0 is the first attach and not a reload.
    const bool again = *last_page != 0 && now != *last_page;
    *last_page = now;
    if (again) notices.offer(notices::kWarning, "The window's page stopped and was loaded again");
  });
}

// The page the arrow keys move the selection on: the neighbour of the selected strip, or the
// first strip of the page when none is selected there.
std::optional<std::tuple<std::uint16_t, std::uint64_t, proto::StripId>> neighbour_slot(
    int step, const settings::SettingsStore& settings, const app::console::Modes& modes,
    const proto::MixerState& state) {
  // Returns the layer, slot and strip to select, or nothing when there is no move. A selected
  // strip with send_of or edits set does not move by arrow at all.
  const auto selected = settings.field<&settings::Settings::selected_strip>().peek();
  if (selected)
    if (const proto::Strip* s = mirror::strip(state, *selected); s && (s->send_of || s->edits))
      return std::nullopt;
  // Clamped to the last layer: a saved layer 5 with 3 layers becomes 2, and with no layers it
  // becomes 0.
  const std::uint16_t layer = std::min<std::uint16_t>(
      settings.field<&settings::Settings::layer>().peek(),
      state.layers.empty() ? 0 : static_cast<std::uint16_t>(state.layers.size() - 1));
  const auto spill = modes.spill.peek();
  auto slots = app::console::page_slots(state, layer, spill);
  bool locks = true;
  if (spill) {
    // With eight faders a spill page is cut to its first 8 slots, so the arrows stay within those.
    if (settings.field<&settings::Settings::eight_faders>().peek() && slots.size() > 8)
      slots.resize(8);
    // Locked slots do not count while a group is spilled.
    for (const auto& s : state.strips)
      if (s.id == *spill && s.group) locks = false;
  }
  const auto locked = [&](std::uint64_t i) {
    return locks && std::find(state.locked_slots.begin(), state.locked_slots.end(), i) !=
                        state.locked_slots.end();
  };
  const auto search = [&]() -> std::optional<std::uint64_t> {
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (slots[i] == selected) return i;
    return std::nullopt;
  };
  std::optional<std::uint64_t> at;
  if (selected) {
    const auto slot = settings.field<&settings::Settings::selected_slot>().peek();
    if (!slot) {
      at = search();
    } else if (slot->first == layer) {
      // The remembered slot is believed only if it still holds the selected strip; otherwise the
      // page is searched for it.
      at = slot->second < slots.size() && slots[slot->second] == selected ? slot->second : search();
    } else if (locked(slot->second) && slot->second < slots.size() &&
               slots[slot->second] == selected) {
      // A slot remembered on another layer counts here only if it is locked and shows the same
      // strip on this page. Otherwise the selection is treated as not being on the page.
      at = slot->second;
    }
  }
  // Empty slots are left out so that a step goes from one strip to the next across gaps.
  std::vector<std::pair<std::uint64_t, proto::StripId>> filled;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i]) filled.emplace_back(i, *slots[i]);
  if (filled.empty()) return std::nullopt;
  if (!at) return std::tuple{layer, filled.front().first, filled.front().second};
  std::size_t k = 0;
  while (k < filled.size() && filled[k].first != *at) ++k;
  // Signed, so that stepping back from the first strip gives -1 and not a huge index. With strips
  // in slots 0 and 2, step 1 from slot 0 lands on slot 2; another step returns nothing, as the
  // ends do not wrap.
  const auto next = static_cast<long>(k) + step;
  if (k == filled.size() || next < 0 || next >= static_cast<long>(filled.size()))
    return std::nullopt;
  return std::tuple{layer, filled[next].first, filled[next].second};
}

}  // namespace ui::main_window
