/*
 * Derives what a console page shows from the mirrored mixer state, the settings and the mode
 * signals, as memos set up while a component renders. The page memo comes first: the lit slot and
 * the followers take it as input, the locked slots feed the lit slot too, and the send knobs feed
 * the rotary sends. Inside a memo, get subscribes to a source and peek does not, so the choice
 * between them decides what causes a recompute. The rotary row is an effect instead: it runs a
 * script in the page and writes a numeric answer into the caller's signal. Hooks that read Modes
 * or Gestures need those contexts provided beforehand.
 */
#include "src/ui/console/page.hpp"

#include <algorithm>
#include <charconv>

#include "src/port/number.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::console {

// The layer returned is the one shown, which can differ from the one asked for: with three layers,
// asking for 7 gives 2. Without a state the result is layer 0 with a full page of empty slots.
Page page_of(const std::optional<proto::MixerState>& state, std::uint16_t layer,
             std::optional<proto::StripId> spill) {
  if (!state) return {0, app::console::Slots(app::console::PAGE_SLOTS)};
  // Without the empty check, size() - 1 would wrap to a huge number, the cast would make it 65535,
  // and min would let any layer through.
  const auto last = state->layers.empty() ? std::uint16_t{0}
                                          : static_cast<std::uint16_t>(state->layers.size() - 1);
  const auto shown = std::min(layer, last);
  return {shown, app::console::page_slots(*state, shown, spill)};
}

rx::Memo<Page> use_page(const connection::Engine& engine, const settings::SettingsStore& settings) {
  const auto& modes = vdom::use_context<app::console::Modes>();
  // The layers and the spill's members are none of a strip's own values: a fader move of a
  // strip leaves the page as it was.
  return vdom::use_memo([keyed = engine.keyed, state = engine.state.read_only(), settings,
                         spill = modes.spill] {
    (void)keyed->rest();
    // The state is peeked, so the rest() read before it is what wakes this memo. A get here would
    // recompute the page on each write to the state.
    return page_of(state.peek(), settings.field<&settings::Settings::layer>().get(), spill.get());
  });
}

rx::Memo<std::vector<std::uint8_t>> use_locked(const connection::Engine& engine) {
  const auto& modes = vdom::use_context<app::console::Modes>();
  return vdom::use_memo([keyed = engine.keyed, shown = modes.spill] {
    // Read ahead of the null check, so the memo depends on the spill even while there is no state.
    const auto spill = shown.get();
    const auto* s = keyed->rest();
    if (!s) return std::vector<std::uint8_t>{};
    // Spilling a plain strip, or one that is no longer found, falls through and keeps the locked
    // slots.
    if (spill)
      if (const auto* strip = keyed->strip(*spill); strip && strip->is_control())
        return std::vector<std::uint8_t>{};
    return s->locked_slots;
  });
}

rx::Memo<std::optional<std::size_t>> use_lit_slot(rx::Memo<Page> page,
                                                  rx::Memo<std::vector<std::uint8_t>> locked,
                                                  const settings::SettingsStore& settings) {
  return vdom::use_memo([page, locked, settings]() -> std::optional<std::size_t> {
    // The page, both settings and the locks are all read before the first return, so the memo
    // depends on the same sources whichever branch it takes.
    const auto& [layer, slot_list] = page.get();
    const auto& slots = slot_list;
    const auto selected = settings.field<&settings::Settings::selected_strip>().get();
    const auto slot = settings.field<&settings::Settings::selected_slot>().get();
    const auto& lock = locked.get();
    if (!selected) return std::nullopt;
    // The stored index comes from the settings and may lie past the page, so the bound is tested
    // first. The selection is known to be set here, so an empty slot cannot match it.
    const auto holds = [&](std::uint64_t i) { return i < slots.size() && slots[i] == selected; };
    const auto search = [&]() -> std::optional<std::size_t> {
      for (std::size_t j = 0; j < slots.size(); ++j)
        if (slots[j] == selected) return j;
      return std::nullopt;
    };
    if (!slot) return search();
    const auto i = slot->second;
    // A slot remembered on another layer counts just when it is locked and still holds the strip
    // here. There is no search in that case, so a strip that also sits elsewhere on this page
    // stays unlit.
    if (slot->first != layer) {
      // The range check comes before the cast because index 257 would otherwise turn into 1 and
      // match a lock on slot 1.
      const bool is_locked = i <= 0xFF && std::find(lock.begin(), lock.end(),
                                                    static_cast<std::uint8_t>(i)) != lock.end();
      return is_locked && holds(i) ? std::optional<std::size_t>{i} : std::nullopt;
    }
    // On the remembered layer, a slot that has since been given another strip falls back to the
    // first slot holding the selection.
    return holds(i) ? std::optional<std::size_t>{i} : search();
  });
}

rx::Memo<std::vector<app::console::Labelled>> use_send_knobs(
    const app::console::Topology& topology, const settings::SettingsStore& settings) {
  return vdom::use_memo([topology = topology.memo, settings] {
    const auto& t = topology.get();
    const auto selected = settings.field<&settings::Settings::selected_strip>().get();
    if (!t || !selected) return std::vector<app::console::Labelled>{};
    return app::console::send_knobs(*t, *selected);
  });
}

// Joins the knob list with the live routes by connection id. Labels and order come from the knobs
// and the connection from the routes; a knob whose route is gone drops out.
rx::Memo<std::vector<app::console::Labelled>> use_rotary_sends(
    std::shared_ptr<connection::Keyed> keyed, rx::Memo<std::vector<app::console::Labelled>> knobs) {
  return vdom::use_memo([keyed, knobs] {
    std::vector<app::console::Labelled> out;
    const auto& routes = keyed->routes();
    const auto& list = knobs.get();
    for (const auto& [label, conn] : list)
      for (const auto& live : routes)
        if (live.id == conn.id) {
          out.emplace_back(label, live);
          break;
        }
    return out;
  });
}

rx::Memo<std::vector<proto::StripId>> use_followers(MirrorSignal state, rx::Memo<Page> page,
                                                    const settings::SettingsStore& settings) {
  const auto& modes = vdom::use_context<app::console::Modes>();
  const auto& gestures = vdom::use_context<app::console::Gestures>();
  return vdom::use_memo([state, page, settings, modes, fader = gestures.fader] {
    std::vector<proto::StripId> out;
    // A running drag decides alone and returns before the modes or the state are read. Its anchor
    // is appended after the followers.
    const auto& gesture = fader.get();
    if (gesture.drag) {
      for (const auto& [id, level] : gesture.drag->levels) out.push_back(id);
      out.push_back(gesture.drag->anchor);
      return out;
    }
    if (!modes.all_faders.get()) return out;
    const auto& s = state.get();
    if (!s) return out;
    const auto [start, end] = app::console::shown_slots(settings, modes);
    const auto& slots = page.get().second;
    if (const auto bus = modes.strip_send.get()) {
      for (const auto& [channel, conn, level] :
           app::console::shown_sends(*s, slots, start, end, *bus))
        out.push_back(channel);
      return out;
    }
    for (const auto& [id, level] :
         app::console::fader_followers(s->strips, slots, start, end, false, proto::StripId{}))
      out.push_back(id);
    return out;
  });
}

namespace {

// A number answer as a double; null, anything else and failures as none.
std::optional<double> number_of(const serde::Result<std::string>& answer) {
  if (!answer) return std::nullopt;
  const auto& text = *answer;
  double v = 0;
  const auto [end, ec] =
      cv::port::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // The whole text has to be consumed, so "42.5" passes while "null" or a number with trailing
  // characters gives none.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

task::Task<void> measure_rotary_row(vdom::Root* root, rx::Signal<std::optional<double>> row) {
  const auto answer = co_await root->eval_value(ROTARY_ROW_SCRIPT);
  const auto t = number_of(answer);
  if (!t) co_return;
  // An equal measurement is not written, so readers of the row are not woken for nothing.
  if (row.peek() != t) row.set(t);
}

}  // namespace

void use_rotary_row(vdom::Root& root, rx::Memo<Page> page, const settings::SettingsStore& settings,
                    rx::Signal<std::optional<double>> row) {
  // Taken while the component renders, because the effect body runs later. Measurements are
  // spawned on this scope.
  rx::Scope* scope = &vdom::component_scope();
  // The values read at the top are discarded; reading them is what makes the effect run again when
  // the page or one of these settings changes.
  vdom::use_effect([root = &root, page, settings, row, scope] {
    (void)page.get();
    (void)settings.field<&settings::Settings::home_view>().get();
    (void)settings.field<&settings::Settings::eight_faders>().get();
    (void)settings.field<&settings::Settings::half>().get();
    task::spawn(*scope, measure_rotary_row(root, row));
  });
}

}  // namespace ui::console
