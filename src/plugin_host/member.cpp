/*
 * Carries out the messages for each member: handle finds the member and changes its slots,
 * editors, watches or parameters. A chain message either updates levels on the plug-ins in place
 * or goes through build, which makes a new slot list. publish turns that list into a numbered
 * Chain record and pushes it to chains_in; report_running waits until the segment shows that
 * number, then tells the engine. Replies go through send, so current_member has to be set before
 * these functions run.
 */
#include "src/plugin_host/member.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "src/plugin_host/editor/menus.hpp"
#include "src/plugin_host/link.hpp"
#include "src/plugin_host/vst3/params.hpp"

namespace plugin_host {

namespace {

using shm::FromHost;
namespace fh = shm::from_host;

// Two empty slots match, and an empty one never matches a filled one. A match doesn't mean equal
// levels, so callers still apply those.
bool same_kind(const std::optional<proto::InsertKind>& a,
               const std::optional<proto::InsertKind>& b) {
  if (!a || !b) return !a && !b;
  return a->same(*b);
}

fh::Loaded loaded_ok(std::uint8_t slot, const proto::InsertKind& kind, const vst3::Plugin& p) {
  return fh::Loaded{slot, kind, shm::LoadResult{shm::load_result::Ok{p.name, p.latency.load()}}};
}

std::optional<proto::StateBlob> read_state(const vst3::Plugin& p, std::string* why = nullptr) {
  auto r = vst3::Plugin::state(p.instance.component.get(), p.instance.controller.get());
  if (!r) {
    if (why) *why = r.error();
    return std::nullopt;
  }
  return *r;
}

// The exchange shows whether the target really moved: an equal level leaves the ramp's word alone,
// a new one sets it to 0.
template <class T>
void swap_target(vst3::Ramp& r, T value) {
  const float old = r.target.exchange(static_cast<float>(value), std::memory_order_relaxed);
  if (old != static_cast<float>(value)) std::atomic_ref(r.word).store(0, std::memory_order_relaxed);
}

}  // namespace

// 0 counts as 1 and anything above 2 as 2, so 0, 1, 2 and 6 give 1, 1, 2 and 2.
std::uint64_t chain_width(std::uint8_t width) {
  return width == 0 ? 1 : std::min<std::uint64_t>(width, 2);
}

void apply_levels(vst3::Plugin& p, const proto::InsertKind& kind) {
  if (const auto* v = kind.vst3()) {
    p.active.store(!v->off, std::memory_order_relaxed);
    swap_target(p.gain, vst3::gain_of(v->gain_db));
    swap_target(p.mix, v->mix);
  } else {
    p.active.store(true, std::memory_order_relaxed);
    swap_target(p.gain, 1.0f);
    swap_target(p.mix, 1.0f);
  }
}

// A refusal wins over a note, so at most one report comes back. strict is for settings that came
// with the message; a refusal of settings carried over from an earlier plug-in is only a notice.
std::optional<FromHost> settings_report(std::uint8_t slot, const proto::InsertKind& kind,
                                        const std::optional<std::string>& refusal,
                                        const std::optional<std::string>& note, bool strict) {
  if (refusal) {
    if (strict) return FromHost{fh::StateRefused{slot, kind, *refusal}};
    return FromHost{fh::StateNotice{slot, kind, *refusal + ": it plays at its defaults"}};
  }
  if (note) return FromHost{fh::StateNotice{slot, kind, *note}};
  return std::nullopt;
}

// Makes a new slot list and leaves the old one as it is, so a caller can drop the result. Once a
// slot has changed, untouched stays false and every later VST3 slot is loaded again, even one
// whose kind and width match.
Slots build(const Slots& current, proto::Inserts kinds, std::uint64_t width,
            const BuildCalls& calls) {
  Slots out;
  out.reserve(kinds.size());
  std::vector<bool> taken(current.size(), false);
  bool untouched = true;
  const std::size_t n = std::max(current.size(), kinds.size());
  for (std::size_t j = 0; j < n; ++j) {
    std::optional<proto::InsertKind> kind = j < kinds.size() ? kinds[j] : std::nullopt;
    const PluginPtr prev = j < current.size() ? current[j].plugin : nullptr;
    const bool unchanged = j < current.size() && current[j].width == width &&
                           same_kind(current[j].kind, kind) && untouched;
    PluginPtr got;
    if (!kind || !kind->vst3()) {
      if (prev) untouched = false;
    } else if (prev && unchanged && !calls.has_state(j)) {
      calls.apply(prev, *kind);
      got = prev;
    } else {
      PluginPtr pred;
      // The plug-in in the same slot is the first choice; otherwise the search takes one that is
      // leaving its place. Going from [A, B] to [X, A, B], slot 1 finds A at old slot 0 and slot 2
      // finds B at old slot 1.
      if (j < current.size() && current[j].kind && current[j].plugin &&
          current[j].kind->same(*kind)) {
        pred = current[j].plugin;
      } else {
        for (std::size_t k = 0; k < current.size(); ++k) {
          const auto& c = current[k];
          if (k == j || taken[k] || !c.kind || !c.plugin) continue;
          // An old slot that keeps its kind needs its plug-in for itself, and taken stops two new
          // slots from inheriting the same one through this search.
          const bool stays = k < kinds.size() && kinds[k] && kinds[k]->same(*c.kind);
          if (stays) continue;
          if (c.kind->same(*kind)) {
            taken[k] = true;
            pred = c.plugin;
            break;
          }
        }
      }
      got = calls.load(static_cast<std::uint8_t>(j), *kind, pred);
      if (prev || got) untouched = false;
    }
    // A slot whose load failed keeps its kind with no plug-in, so indexes still match the message.
    if (j < kinds.size()) out.push_back(Slot{std::move(kind), width, std::move(got)});
  }
  return out;
}

namespace {

// Slots whose plug-in stays and that bring settings with a glide time glide there instead of
// reloading; a slot whose glide was published loses its settings from the message.
void glide_slots(Host& host, Member& m, shm::to_host::Chain& msg, std::uint64_t w) {
  if (msg.refeed || !msg.glide_ms) return;
  for (std::size_t i = 0; i < msg.states.size() && i < m.slots.size() && i < msg.inserts.size();
       ++i) {
    auto& state = msg.states[i];
    const auto& slot = m.slots[i];
    const auto& kind = msg.inserts[i];
    if (!state || state->component.empty() || !slot.kind || !slot.plugin || !kind ||
        !kind->vst3() || slot.width != w || !slot.kind->same(*kind))
      continue;
    const auto* v = kind->vst3();
    auto r = vst3::glide_moves(*host.vst3, *slot.plugin, v->path, v->name, *state, *msg.glide_ms,
                               [&host] { return host.clock->now_ns(); });
    // Without its settings the slot can pass as a levels-only change in apply_chain, which is why
    // gliding runs first. On failure they stay and the slot is reloaded with them.
    if (r) state.reset();
    send(fh::Glided{static_cast<std::uint8_t>(i), *kind, r ? *r : 0u,
                    r ? std::nullopt : std::optional<std::string>(r.error())});
  }
}

// Handles three cases: levels only, a normal rebuild that reports each slot as it loads, and a
// refeed that reloads every plug-in and replaces the slots only if no error was recorded.
void apply_chain(Host& host, Member& m, shm::to_host::Chain msg) {
  const std::uint64_t w = chain_width(msg.width);
  glide_slots(host, m, msg, w);
  const auto& states = msg.states;
  auto state_at = [&](std::size_t i) -> const std::optional<proto::StateBlob>* {
    return i < states.size() && states[i] ? &states[i] : nullptr;
  };

  // Levels only: same plug-ins, same width, no settings to restore.
  bool in_place = !msg.refeed && msg.inserts.size() == m.slots.size();
  for (std::size_t i = 0; in_place && i < m.slots.size(); ++i)
    in_place = m.slots[i].width == w && same_kind(m.slots[i].kind, msg.inserts[i]) && !state_at(i);
  if (in_place) {
    for (std::size_t i = 0; i < m.slots.size(); ++i) {
      // The kind is stored although it matched, because it carries the new levels. Returning
      // before changed is set means this path asks for no new Chain.
      m.slots[i].kind = msg.inserts[i];
      if (m.slots[i].plugin && m.slots[i].kind) apply_levels(*m.slots[i].plugin, *m.slots[i].kind);
    }
    return;
  }

  // Floating windows open now are reopened over the rebuilt chain where their plug-in stays.
  struct Reopen {
    std::uint8_t slot;
    std::optional<proto::InsertKind> kind;
    std::string title;
    std::optional<std::pair<double, double>> at;
  };
  std::vector<Reopen> reopen;
  for (const auto& e : m.editors) {
    if (!e->floating() || !e->shown) continue;
    Reopen r{e->slot, std::nullopt, e->title, std::nullopt};
    if (e->slot < m.slots.size() && m.slots[e->slot].plugin) r.kind = m.slots[e->slot].kind;
    if (host.editor)
      if (auto rect = platform::x11::client_rect(host.editor->dpy(), e->window))
        r.at = std::pair<double, double>(rect->x, rect->y);
    reopen.push_back(std::move(r));
  }
  const auto old_plugins = slot_plugins(m);

  const auto apply = [](const PluginPtr& p, const proto::InsertKind& k) { apply_levels(*p, k); };
  if (!msg.refeed) {
    BuildCalls calls;
    calls.has_state = [&](std::size_t i) { return state_at(i) != nullptr; };
    calls.apply = apply;
    calls.load = [&](std::uint8_t j, const proto::InsertKind& kind,
                     const PluginPtr& pred) -> PluginPtr {
      std::optional<proto::StateBlob> settings;
      const vst3::Plugin* handed = pred.get();
      bool given = false;
      // Settings in the message beat those of the predecessor. A blob with an empty component
      // means neither is used: settings stays empty and no plug-in is handed on.
      if (const auto* s = state_at(j)) {
        handed = nullptr;
        if (!(*s)->component.empty()) {
          settings = **s;
          given = true;
        }
      } else if (pred) {
        settings = read_state(*pred);
      }
      auto r = try_load(*host.vst3, j, kind, w, host.rate, settings, handed);
      if (!r) {
        send(fh::Loaded{j, kind, shm::LoadResult{shm::load_result::Err{r.error()}}});
        return nullptr;
      }
      send(loaded_ok(j, kind, **r));
      if (auto rep = settings_report(j, kind, (*r)->settings_refusal, (*r)->settings_note, given))
        send(*rep);
      return *r;
    };
    m.slots = build(m.slots, std::move(msg.inserts), w, calls);
    m.width = w;
  } else {
    // Replies are held back until the whole chain is built, so the engine isn't told of plug-ins
    // that a failure would throw away.
    std::vector<FromHost> replies;
    std::optional<std::string> error;
    BuildCalls calls;
    // Claiming state for each slot rules out the branch in build that keeps a plug-in, so every
    // VST3 slot goes through load and apply is never called.
    calls.has_state = [](std::size_t) { return true; };
    calls.apply = [](const PluginPtr&, const proto::InsertKind&) {};
    calls.load = [&](std::uint8_t j, const proto::InsertKind& kind,
                     const PluginPtr& pred) -> PluginPtr {
      if (error) return nullptr;
      std::optional<proto::StateBlob> settings;
      std::optional<std::string> fail;
      PluginPtr made;
      if (pred) {
        std::string why;
        settings = read_state(*pred, &why);
        if (!settings) fail = "its settings couldn't be read: " + why;
      }
      if (!fail) {
        auto r = try_load(*host.vst3, j, kind, w, host.rate, settings, pred.get());
        if (!r)
          fail = r.error();
        else if (pred && (*r)->settings_refusal)
          fail = "its settings weren't taken: " + *(*r)->settings_refusal;
        else
          made = *r;
      }
      if (fail) {
        // Only a plug-in with a predecessor can fail the refeed; a new one that fails just leaves
        // its slot empty. The text counts slots from 1.
        if (pred) error = "insert " + std::to_string(j + 1) + ": " + *fail;
        return nullptr;
      }
      replies.push_back(FromHost{loaded_ok(j, kind, *made)});
      if (auto rep = settings_report(j, kind, std::nullopt, made->settings_note, false))
        replies.push_back(*rep);
      return made;
    };
    auto slots = build(m.slots, std::move(msg.inserts), w, calls);
    if (error) {
      send(fh::RefeedFailed{*error});
      return;
    }
    for (const auto& r : replies) send(r);
    m.slots = std::move(slots);
    m.width = w;
    m.refed = *msg.refeed != 0;
    // Half a second of audio in chunks of m.frames, rounded up: at 48000 Hz and 512 frames,
    // 24000000 / 512000 is 46.875, so 47. publish uses it as a floor until report_running clears
    // it.
    const std::uint64_t num = static_cast<std::uint64_t>(host.rate) * 500;
    const std::uint64_t den =
        static_cast<std::uint64_t>(std::max<std::uint32_t>(m.frames, 1)) * 1000;
    m.min_chunks = static_cast<std::uint32_t>((num + den - 1) / den);
  }
  const auto new_plugins = slot_plugins(m);
  // Entries survive only where the slot holds the very same plug-in as before; a reloaded one of
  // the same kind loses its entry.
  std::erase_if(m.slot_states, [&](const auto& e) {
    const std::size_t i = e.first;
    return i >= old_plugins.size() || i >= new_plugins.size() || old_plugins[i] != new_plugins[i];
  });
  // Read after the rebuild, so time spent loading plug-ins doesn't age the watches and places.
  const std::uint64_t now = host.clock->now_ns();
  for (auto& entry : m.watches) entry.second.asked = now;
  for (auto& entry : m.places) entry.second.second = now;
  editor::close_stale(m.editors, new_plugins);
  for (const auto& r : reopen) {
    // A window comes back only in its own slot and only if the same kind is there; it doesn't
    // follow a plug-in that moved to another slot.
    if (!r.kind || r.slot >= m.slots.size() || !m.slots[r.slot].plugin || !m.slots[r.slot].kind ||
        !r.kind->same(*m.slots[r.slot].kind))
      continue;
    if (std::any_of(m.editors.begin(), m.editors.end(),
                    [&](const auto& e) { return e->slot == r.slot; }))
      continue;
    auto opened =
        editor::open_editor(host.editor.get(), m.editors, new_plugins, r.slot, r.title, r.at);
    if (!opened) send(fh::EditorFailed{r.slot, opened.error()});
  }
  m.changed = true;
}

void watch(Host& host, Member& m, const shm::to_host::WatchParams& msg) {
  auto [it, made] = m.watches.try_emplace(msg.slot);
  it->second.asked = host.clock->now_ns();
  if (msg.fresh) it->second.listed = false;
}

// A normalized value is set directly; text is first converted by the plug-in's controller. A slot
// without a plug-in is ignored without an answer, while text that can't be converted comes back as
// ParamRefused.
void set_param(Host& host, Member& m, const shm::to_host::SetParam& msg) {
  if (msg.slot >= m.slots.size() || !m.slots[msg.slot].plugin) return;
  auto& p = *m.slots[msg.slot].plugin;
  const auto now = host.clock->now_ns();
  if (const auto* n = std::get_if<proto::param_set::Normalized>(&msg.value)) {
    vst3::set_param(p, msg.id, n->value, now);
    return;
  }
  const auto& text = std::get<proto::param_set::Text>(msg.value).text;
  auto refused = [&] { send(fh::ParamRefused{msg.slot, text}); };
  auto c = p.instance.any_controller();
  if (!c) return refused();
  // At most 127 UTF-16 units and a zero: a pair split at the limit loses its second unit.
  std::int16_t buf[128] = {};
  std::size_t n = 0;
  const auto put = [&](std::uint32_t u) {
    if (n < 127) buf[n++] = static_cast<std::int16_t>(u);
  };
  // The top bits of the first byte give the UTF-8 length. For C3 A9, C3 >> 5 is 6, and (3 << 6) |
  // 29 hex gives E9 hex. A byte that fits no case, or a sequence cut off by the end, becomes
  // U+FFFD and advances one byte.
  for (std::size_t i = 0; i < text.size() && n < 127;) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 6 && i + 1 < text.size()) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((b >> 4) == 14 && i + 2 < text.size()) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((b >> 3) == 30 && i + 3 < text.size()) {
      cp = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      len = 4;
    }
    i += len;
    if (cp >= 0x10000) {
      // Code points above FFFF become a surrogate pair: 1F600 hex leaves F600 after the
      // subtraction, giving D83D and DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  // Starting from NaN catches a controller that reports success without writing a value.
  double value = std::numeric_limits<double>::quiet_NaN();
  if (c->get_parameter_value_for_string(c.get(), msg.id, buf, &value) != vst3::kResultOk ||
      !std::isfinite(value))
    return refused();
  vst3::set_param(p, msg.id, value, now);
}

// The member leaves the map first, so later messages don't find it. Then the lane is asked to drop
// it, and its LaneMember coming back on retired shows that the lane has let go. Blocks the caller
// for about 200 ms at most.
void detach(Host& host, std::uint64_t id) {
  auto it = host.members.find(id);
  if (it == host.members.end()) return;
  std::unique_ptr<Member> m = std::move(it->second);
  host.members.erase(it);
  auto& lane = *host.lane;
  (void)lane.removals.push(id);
  shm::wake(*lane.word);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  bool back = false;
  while (!back) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The lane may still run its plug-ins: abandon rather than free under it.
      (void)m.release();
      return;
    }
    lane.retired.consume_all([&](LaneMember* lm) {
      back |= lm->id == id;
      delete lm;
    });
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Both queues hold raw owning pointers, so what is left in them is deleted by hand before the
  // member goes.
  retire_chains(*m);
  Chain* c = nullptr;
  while (m->chains_in->pop(c)) delete c;
}

void open_editor_msg(Host& host, Member& m, const shm::to_host::OpenEditor& msg) {
  editor::Context* ctx = editor_context(host);
  // An embedded panel of the slot gives way to the window, which opens at its corner.
  std::optional<std::pair<double, double>> at;
  for (auto it = m.editors.begin(); it != m.editors.end();) {
    if ((*it)->slot == msg.slot && (*it)->embed) {
      // Copied before the erase, because the frame belongs to the editor being removed.
      if (const auto& f = (*it)->embed->applied_frame) at = std::pair<double, double>(f->x, f->y);
      it = m.editors.erase(it);
    } else {
      ++it;
    }
  }
  auto r = editor::open_editor(ctx, m.editors, slot_plugins(m), msg.slot, msg.title, at);
  if (!r) send(fh::EditorFailed{msg.slot, r.error()});
}

}  // namespace

editor::SlotPlugins slot_plugins(const Member& m) {
  editor::SlotPlugins out;
  out.reserve(m.slots.size());
  for (const auto& s : m.slots) out.push_back(s.plugin);
  return out;
}

// Makes the editor context on first use. On failure host.editor stays empty, so this call gives
// null and a later one tries again.
editor::Context* editor_context(Host& host) {
  if (!host.editor) {
    auto c = editor::Context::make();
    if (!c) return nullptr;
    host.editor = std::move(*c);
    editor::menus::wire(
        {host.editor.get(), [](std::uint64_t member, shm::FromHost msg) {
           return send_line(shm::FromProcess{shm::from_process::From{member, std::move(msg)}});
         }});
  }
  return host.editor.get();
}

// Attach sets no slots; a chain message does that later. Messages to an id that isn't in the map
// are dropped, including those that arrive after a detach.
void handle(Host& host, Main msg) {
  if (auto* a = std::get_if<main_msg::Attach>(&msg)) {
    auto m = std::make_unique<Member>();
    m->segment = std::move(a->attached.segment);
    m->chains_in = std::move(a->attached.chains_in);
    m->chains_out = std::move(a->attached.chains_out);
    m->heard = std::move(a->attached.heard);
    m->frames = a->attached.frames;
    host.members[a->member] = std::move(m);
    return;
  }
  if (auto* d = std::get_if<main_msg::Detach>(&msg)) {
    detach(host, d->member);
    return;
  }
  auto& to = std::get<main_msg::To>(msg);
  auto it = host.members.find(to.member);
  if (it == host.members.end()) return;
  current_member() = to.member;
  Member& m = *it->second;
  if (auto* c = std::get_if<shm::to_host::Chain>(&to.msg)) {
    apply_chain(host, m, std::move(*c));
  } else if (auto* h = std::get_if<shm::to_host::Heard>(&to.msg)) {
    m.heard->store(h->epoch, std::memory_order_release);
    // Only an answer to the reported epoch ends the wait; one for another epoch is stored but
    // leaves publish waiting.
    if (m.awaiting && m.reported_epoch == h->epoch) m.awaiting.reset();
  } else if (auto* w = std::get_if<shm::to_host::WatchParams>(&to.msg)) {
    watch(host, m, *w);
  } else if (auto* sp = std::get_if<shm::to_host::SetParam>(&to.msg)) {
    set_param(host, m, *sp);
  } else if (std::holds_alternative<shm::to_host::Capture>(to.msg)) {
    for (auto& entry : m.captures) entry.second.read_at = 0;
  } else if (auto* o = std::get_if<shm::to_host::OpenEditor>(&to.msg)) {
    open_editor_msg(host, m, *o);
  } else if (auto* ce = std::get_if<shm::to_host::CloseEditor>(&to.msg)) {
    std::erase_if(m.editors, [&](const auto& e) { return e->slot == ce->slot && e->floating(); });
  } else if (auto* pl = std::get_if<shm::to_host::Place>(&to.msg)) {
    if (!pl->place) {
      m.places.erase(pl->slot);
    } else {
      editor_context(host);
      m.places[pl->slot] = {*pl->place, host.clock->now_ns()};
    }
  } else if (auto* t = std::get_if<shm::to_host::Touch>(&to.msg)) {
    if (host.editor)
      editor::touch(*host.editor, m.editors, t->slot, t->contacts, host.clock->now_ns());
  }
}

// Asks each plug-in for its latency again, capped at kMaxLatency, and reports those that changed.
// Setting changed lets publish send a record with the new totals.
bool recheck_latency(Member& m) {
  bool any = false;
  for (std::size_t i = 0; i < m.slots.size(); ++i) {
    auto& s = m.slots[i];
    if (!s.plugin || !s.kind) continue;
    auto& p = *s.plugin;
    const std::uint32_t lat =
        std::min(p.processor->get_latency_samples(p.processor.get()), vst3::Plugin::kMaxLatency);
    if (p.latency.exchange(lat) != lat) {
      any = true;
      send(loaded_ok(static_cast<std::uint8_t>(i), *s.kind, p));
    }
  }
  if (any) m.changed = true;
  return any;
}

// Builds a Chain record with the next epoch from the current slots. While the wait holds it back,
// changed stays set, so a later call publishes the newest slots in one go.
bool publish(Member& m, std::uint64_t now_ns) {
  if (!m.changed) return false;
  // After report_running, waits at most 100 ms for the engine's Heard answer. Testing now_ns <
  // *m.awaiting first keeps the unsigned subtraction from wrapping.
  if (m.awaiting && (now_ns < *m.awaiting || now_ns - *m.awaiting < 100000000ull)) return false;
  m.changed = false;
  ++m.epoch_counter;
  auto c = std::make_unique<Chain>();
  std::uint64_t td = 0, lat = 0, run = 0;
  std::vector<std::uint32_t> after;
  after.reserve(m.slots.size());
  for (const auto& s : m.slots) {
    if (s.kind && !s.kind->vst3()) {
      td += std::get<proto::insert::TestDelay>(*s.kind).n;
      c->has_test_delay = true;
    }
    if (s.plugin) {
      c->plugins.push_back(s.plugin);
      const auto l = s.plugin->latency.load();
      lat += l;
      run = std::min<std::uint64_t>(run + l, 0xFFFFFFFFull);
    }
    // One running total per slot, empty ones included: latencies 64, none and 128 give 64, 64,
    // 192. The test delay is left out here but counts in c->latency.
    after.push_back(static_cast<std::uint32_t>(run));
  }
  c->test_delay = static_cast<std::uint32_t>(std::min<std::uint64_t>(td, kMaxTestDelay));
  c->epoch = m.epoch_counter;
  c->latency =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(c->test_delay + lat, 0xFFFFFFFFull));
  c->feed = m.refed;
  const std::uint64_t f = std::max<std::uint32_t>(m.frames, 1);
  // Latency in whole chunks rounded up, plus one, and at least 4 or min_chunks. With 512 frames,
  // 1000 samples give 3 and so 4; 2048 give 5.
  const std::uint32_t chunks = static_cast<std::uint32_t>(
      std::max<std::uint64_t>({(c->latency + f - 1) / f + 1, m.min_chunks, 4}));
  m.published_epoch = c->epoch;
  m.published_latency = c->latency;
  m.published_chunks = chunks;
  m.published_feed = m.refed;
  m.pending_after = std::move(after);
  Chain* raw = c.release();
  // A full queue loses its oldest record: only the newest chain matters.
  while (!m.chains_in->push(raw)) {
    Chain* oldest = nullptr;
    if (m.chains_in->pop(oldest)) delete oldest;
  }
  return true;
}

// Sends Running once the segment shows the published epoch and enough chunks. pending_after
// doubles as the flag for an open report: publish sets it, this clears it, and a newer publish
// overwrites it, so a skipped epoch isn't reported.
bool report_running(Member& m, std::uint64_t now_ns) {
  if (!m.pending_after) return false;
  auto& seg = *m.segment;
  if (shm::at(seg.epoch).load(std::memory_order_acquire) != m.published_epoch) return false;
  if (shm::at(seg.chunks).load(std::memory_order_relaxed) < m.published_chunks) return false;
  m.reported_epoch = m.published_epoch;
  m.awaiting = now_ns;
  // The floor set by a refeed has served its chain and doesn't apply to the next.
  m.min_chunks = 0;
  auto after = std::move(*m.pending_after);
  m.pending_after.reset();
  send(fh::Running{m.published_epoch, m.published_latency, static_cast<std::uint8_t>(m.width),
                   std::move(after), static_cast<std::uint8_t>(m.published_feed ? 1 : 0)});
  return true;
}

void retire_chains(Member& m) {
  Chain* c = nullptr;
  while (m.chains_out->pop(c)) delete c;
}

}  // namespace plugin_host
