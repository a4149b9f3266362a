/*
 * Turns the sandbox pool's state into deltas for the clients and handles for the audio plan, and
 * carries host messages and user commands into the pool. sandboxes_changed builds lists from the
 * pool, compares them with the mixer state and emits those that differ, so it relies on the state
 * following the deltas. host_message sorts what a host process sends, while host_gone and
 * pool_command lead to the pool's crash, restart and re-enable paths. The functions keep nothing
 * between calls: the pool, the state and the record of recent spreads belong to the caller.
 */
#include "src/engine/sandbox/sandboxes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "src/engine/sandbox/log.hpp"
#include "src/serde/overloaded.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/rules/slot_peers.hpp"
#include "src/proto/rules/validate.hpp"

namespace engine {

using sandbox::sandbox_log;

namespace {

// Gives the health and measured lists one fixed order by strip, so that comparing them with the
// state's lists doesn't depend on the order in which the pool is walked.
template <class T>
void sort_by_strip(proto::Keyed<T>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The result must be Ok or Err: std::get throws for any other alternative.
sandbox::LoadResult load_result(const shm::LoadResult& r) {
  if (const auto* ok = std::get_if<shm::load_result::Ok>(&r))
    return proto::PluginInfo{ok->name, ok->latency};
  return tl::unexpected(std::get<shm::load_result::Err>(r).why);
}

// A host's value changes on an insert a group shares, set on the peers' inserts that list the
// parameter as settable. A value that only echoes a spread made under 3 s ago goes no
// further, so two peers never bounce a change between them.
void mirror_values(sandbox::Pool& pool, const proto::MixerState& state, proto::StripId strip,
                   std::uint8_t slot, const proto::ParamList& list,
                   const std::vector<proto::ParamValue>& values, GangSets& recent,
                   std::chrono::steady_clock::time_point now) {
  const auto peers = proto::slot_peers(state, strip, slot);
  if (peers.empty()) return;
  // Changes are collected first and sent after the loop, so each peer's stamp is in `recent`
  // before the first set_param call.
  std::vector<std::tuple<proto::StripId, std::uint32_t, double>> noted;
  for (const auto& v : values) {
    const std::uint32_t id = std::get<0>(v);
    const double value = std::get<1>(v);
    const auto p = std::find_if(list.params.begin(), list.params.end(),
                                [&](const proto::ParamInfo& q) { return q.id == id; });
    // Drops a parameter missing from the list, a read-only one, and a value that hasn't really
    // moved: listed 0.5 and reported 0.5000001 differ by 1e-7, which is under the limit.
    if (p == list.params.end() || p->read_only || std::abs(value - p->value) <= 1e-6) continue;
    // The stamp sits on the peer that received a value, not on the strip it came from. If strip 1
    // spreads parameter 7 to strip 2 at 0 s, a report of 7 from strip 2 at 1 s finds its stamp and
    // stops here, while strip 1 can go on spreading its moves. At exactly 3 s strip 2 may spread
    // again.
    if (const auto r = recent.find({strip.value, slot, id});
        r != recent.end() && now - r->second < std::chrono::seconds(3))
      continue;
    for (const auto peer : peers) {
      if (!settable(state, peer, slot, id)) continue;
      recent[{peer.value, slot, id}] = now;
      noted.emplace_back(peer, id, value);
    }
  }
  for (const auto& [peer, id, value] : noted)
    pool.set_param(peer, slot, id, proto::param_set::Normalized{value});
}

}  // namespace

// Matches the whole text, so the reason must arrive bare. host_gone therefore passes it here
// without the prefix it adds for the log and the notice.
std::uint8_t lost_kind(std::string_view reason) {
  return reason == "its control pipe is full" || reason == "no answer to a ping" ? 2 : 1;
}

// Builds the list in two passes: muted strips first, then the sandboxes of strips not already
// listed, so a mute hides whatever its sandbox is doing.
proto::HealthList pool_health(const sandbox::Pool& pool, sandbox::Instant now) {
  proto::HealthList out;
  for (const auto& [strip, f] : pool.all_faults()) {
    // A fault record without a mute isn't reported here; its strip is judged by its sandbox below.
    if (!f.mute) continue;
    // Crashed is the default for a mute of any kind but Refused, which also names the slot, or
    // slot 0 if none was recorded.
    proto::Fault fault = proto::fault::Crashed{};
    if (*f.mute == sandbox::Mute::Refused) fault = proto::fault::Refused{f.mute_slot.value_or(0)};
    out.emplace_back(strip, proto::health::Bypassed{std::move(fault)});
  }
  const auto bypassed = [&](proto::StripId id) {
    return std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == id; });
  };
  // Taken before the second pass adds entries, so with no muted strip the search through the list
  // is skipped altogether.
  const std::size_t muted = out.size();
  for (const auto& [strip, sb] : pool.sandboxes()) {
    if (muted > 0 && bypassed(strip)) continue;
    proto::Health h = proto::health::Running{};
    const auto* w = pool.load_watch(strip);
    // The first test that holds decides: starting hides late, late hides a refeed, and a refeed
    // hides waiting. A strip with a failed refeed stays Running and isn't tested for waiting.
    if (!sb.rt || !sb.rt->started.load(std::memory_order_relaxed)) {
      h = proto::health::Starting{};
    } else if (w && w->late_at && (*w->late_at > now || now - *w->late_at < kLateShown)) {
      h = proto::health::Late{};
    } else if (const auto r = pool.refeeds().find(strip); r != pool.refeeds().end()) {
      // A refeed that failed is over: the strip plays what it has.
      if (!r->second.failed) h = proto::health::Duplicating{};
    } else if (pool.holding().contains(strip)) {
      h = proto::health::Waiting{};
    }
    out.emplace_back(strip, std::move(h));
  }
  sort_by_strip(out);
  return out;
}

proto::MeasuredList pool_measured(const sandbox::Pool& pool, sandbox::Instant now,
                                  std::uint32_t rate, std::uint32_t block) {
  proto::MeasuredList out;
  for (const auto& [strip, sb] : pool.sandboxes()) {
    // rearm() restarts running_since, so a re-enabled member drops out of the list until it has
    // run for kMeasuredAfter again.
    if (!sb.running_since || now - *sb.running_since < kMeasuredAfter) continue;
    std::uint32_t worst = 0;
    std::optional<std::uint8_t> slot;
    const auto& slots = sb.window.slot_worst_us;
    // Finds the slowest slot, passing over zeros. On a tie the later slot wins: {0, 400, 900, 900,
    // 0} gives 900 for slot 3.
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (slots[i] > 0 && slots[i] >= worst) {
        worst = slots[i];
        slot = static_cast<std::uint8_t>(i);
      }
    // No slot has a time above zero yet, so the strip gets no entry rather than one with no slot
    // to name.
    if (worst == 0) continue;
    proto::Measured m;
    m.worst_us = worst;
    m.plugin = slot;
    m.settled = now - *sb.running_since >= kMeasuredSettled;
    m.suggested = proto::suggest_block(worst, rate, block, block);
    out.emplace_back(strip, m);
  }
  sort_by_strip(out);
  return out;
}

// Lists each strip and slot where the strip has an insert and at least one of its groups shares
// that slot. Pairs come in the order of the strips, then by slot.
std::vector<std::pair<proto::StripId, std::uint8_t>> group_shared_slots(
    const proto::MixerState& state) {
  std::vector<std::pair<proto::StripId, std::uint8_t>> out;
  for (const auto& s : state.strips) {
    if (s.groups.empty()) continue;
    for (std::uint8_t slot = 0; slot < 5 && slot < s.inserts.size(); ++slot) {
      if (!s.inserts[slot]) continue;
      for (const auto g : s.groups) {
        const proto::Strip* group = proto::find_strip(state.strips, g);
        // Skips a group id that matches no strip, a strip that isn't a group, and a group that
        // doesn't share this slot.
        if (!group || !group->group || !group->group->slots[slot]) continue;
        out.emplace_back(s.id, slot);
        // One sharing group is enough. A strip in two groups that both share slot 2 is listed once
        // for it, not twice.
        break;
      }
    }
  }
  return out;
}

// Kind 4 becomes kind 0 and keeps its count; kinds 1 to 3 keep their number and count as one,
// whatever count they carry. A restart of strip 7, stored as {7, 3, 0}, comes out as
// StripTrouble{3, 1, 7}. Other kinds are dropped.
std::vector<perf::Event> perf_events(const std::vector<sandbox::PoolEvent>& events) {
  std::vector<perf::Event> out;
  out.reserve(events.size());
  for (const auto& e : events) {
    if (e.kind == 4)
      out.emplace_back(perf::ev::StripTrouble{0, e.count, e.strip});
    else if (e.kind >= 1 && e.kind <= 3)
      out.emplace_back(perf::ev::StripTrouble{e.kind, 1, e.strip});
  }
  return out;
}

// Merges the strips' offers into one with a single entry per index, or returns nothing when there
// are none.
std::optional<proto::delta::Offer> merge_offers(const std::vector<sandbox::Offer>& offers) {
  if (offers.empty()) return std::nullopt;
  proto::delta::Offer out;
  for (const auto& o : offers)
    for (const auto& [index, ms] : o.fixes) {
      // Keeps the largest number seen for an index, and any number beats NaN: NaN, then 5, then 3
      // ends as 5. NaN stays only if no offer has a number for that index.
      const auto at = std::find_if(out.raise.begin(), out.raise.end(),
                                   [i = index](const auto& r) { return r.first == i; });
      if (at == out.raise.end())
        out.raise.emplace_back(index, ms);
      else if (std::isnan(at->second) || (!std::isnan(ms) && ms > at->second))
        at->second = std::isnan(ms) ? at->second : ms;
    }
  if (offers.size() == 1) {
    out.text = offers.front().text;
    return out;
  }
  // The merged text gives only how many strips are affected, so each strip's own text goes to the
  // log first. A single offer keeps its text and isn't logged here.
  for (const auto& o : offers) sandbox_log().info("over the latency budget: {}", o.text);
  out.text = fmt::format(
      "{} strips' inserts need more than the latency budget: they play late, not aligned with "
      "the other paths (each one is in the engine log).",
      offers.size());
  return out;
}

// Brings clients and plan up to date after the pool has changed. New handles are set before
// plan.sync(), which runs even when no handle changed, and the notices, offers, health and
// measurements follow it.
void sandboxes_changed(const proto::MixerState& state, sandbox::Pool& pool, const Emit& emit,
                       const PlanHands& plan) {
  if (auto slots = pool.plugins(); slots != state.plugins)
    emit(proto::delta::Plugins{std::move(slots)});
  if (auto chains = pool.chains(); chains != state.chains)
    emit(proto::delta::Chains{std::move(chains)});
  if (pool.take_handles_changed()) {
    auto handles = pool.handles();
    plan.set_handles({handles.begin(), handles.end()});
  }
  plan.sync();
  // The exchange leaves the pool's list empty before the first notice goes out, so none is sent
  // twice and one added meanwhile can't disturb the loop.
  for (auto& text : std::exchange(pool.notices(), {})) emit(proto::delta::Notice{std::move(text)});
  if (auto offer = merge_offers(std::exchange(pool.offers(), {}))) emit(std::move(*offer));
  if (auto health = pool_health(pool, pool.now()); health != state.health)
    emit(proto::delta::Health{std::move(health)});
  const std::uint32_t rate = plan.rate();
  // A state without a block size is measured as if it were 32.
  const std::uint32_t block = state.block_size.value_or(32);
  if (auto measured = pool_measured(pool, pool.now(), rate, block); measured != state.measured)
    emit(proto::delta::Measured{std::move(measured)});
}

// Hands each kind of message to its own handler. `recent` may be null, in which case parameter
// values still reach the clients but aren't mirrored to group peers.
void host_message(sandbox::Pool& pool, const proto::MixerState& state, proto::StripId strip,
                  std::uint64_t member, const shm::FromHost& msg, const Emit& emit,
                  GangSets* recent, std::chrono::steady_clock::time_point now) {
  std::visit(
      serde::Overloaded{
          [&](const shm::from_host::Loaded& m) {
            // The pool logs the result and drops a report about a chain since replaced.
            pool.loaded(strip, member, m.slot, m.kind, load_result(m.result));
          },
          [&](const shm::from_host::Running& m) { pool.running(state, strip, member, m); },
          [&](const shm::from_host::RefeedFailed& m) {
            pool.refeed_failed(state, strip, member, m.why);
          },
          [&](const shm::from_host::EditorFailed& m) {
            pool.editor_failed(state.strips, strip, m.slot, m.why);
          },
          [&](const shm::from_host::EditorOpened& m) {
            sandbox_log().info("editor opened strip={} slot={} ms={}", strip.value, m.slot, m.ms);
          },
          [&](const shm::from_host::Editors& m) { pool.editors_reported(strip, member, m.list); },
          [&](const shm::from_host::State& m) {
            pool.settings_reported(strip, member, m.slot, m.kind, m.blob, m.us);
          },
          [&](const shm::from_host::StateRefused& m) {
            pool.settings_refused(state.strips, strip, member, m.slot, m.kind, m.why);
          },
          [&](const shm::from_host::StateNotice& m) {
            pool.settings_note(state.strips, strip, member, m.slot, m.kind, m.why);
          },
          [&](const shm::from_host::Glided& m) {
            pool.glide_landed(state.strips, strip, member, m.slot, m.kind, m.moved, m.why);
          },
          [&](const shm::from_host::Params& m) {
            // An empty result ends the handling: nothing is emitted. Otherwise the list carries
            // the kind on record for this slot, and the host's own only if there is none.
            auto params = pool.params_reported(strip, member, m.slot, m.kind, m.params, m.us);
            if (!params) return;
            const auto kind = pool.sent_kind(strip, member, m.slot, m.kind);
            proto::ParamList list{strip, m.slot, kind ? *kind : m.kind, std::move(*params)};
            // A host that repeats its list costs the clients nothing.
            for (const auto& l : state.params)
              if (l.strip == strip && l.slot == m.slot && l == list) return;
            emit(proto::delta::Params{strip, m.slot,
                                      std::make_shared<const proto::ParamList>(std::move(list))});
          },
          [&](const shm::from_host::ParamValues& m) {
            // Values for a list the clients do not hold, or of another plug-in, go nowhere.
            const auto* list = [&]() -> const proto::ParamList* {
              for (const auto& l : state.params)
                if (l.strip == strip && l.slot == m.slot) return &l;
              return nullptr;
            }();
            // Besides matching the clients' list, the kind must still be on record for this very
            // member, so values from a replaced one stop here.
            if (!list || !list->kind.same(m.kind) || !pool.sent_kind(strip, member, m.slot, m.kind))
              return;
            std::vector<proto::ParamValue> values;
            // No more values than the list has parameters, by position.
            const std::size_t n = std::min(m.values.size(), list->params.size());
            values.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
              const auto& [id, value, text] = m.values[i];
              std::string shown = text;
              proto::cut_chars(shown, 32);
              // NaN needs its own test because std::clamp would return it unchanged. So 1.7
              // becomes 1, -0.2 becomes 0 and NaN becomes 0.
              values.emplace_back(id, std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0),
                                  std::move(shown));
            }
            // Runs before the emit, because it finds what moved by comparing with the values still
            // in the clients' list.
            if (recent) mirror_values(pool, state, strip, m.slot, *list, values, *recent, now);
            emit(proto::delta::ParamValues{strip, m.slot, std::move(values)});
          },
          [&](const shm::from_host::ParamRefused& m) {
            pool.param_refused(state.strips, strip, m.slot, m.text);
          },
          [&](const shm::from_host::Menu& m) {
            sandbox_log().info("a plugin menu opened by touch strip={} slot={} token={} items={}",
                               strip.value, m.slot, m.token, m.items.size());
            emit(proto::delta::Menu{strip, m.slot, m.token, m.at, m.items});
          },
      },
      msg);
}

// Reports a host as lost only if it is still the strip's current member. If member 7 is reported
// gone after member 8 took its place, nothing happens and the result is false, so the new one
// keeps playing.
bool host_gone(sandbox::Pool& pool, const proto::MixerState& state, proto::StripId strip,
               std::uint64_t member, const std::string& reason) {
  const auto it = pool.sandboxes().find(strip);
  if (it == pool.sandboxes().end() || it->second.member != member) return false;
  pool.crashed(state, strip, "stopped answering: " + reason, lost_kind(reason));
  return true;
}

// Returns true only for a re-enable or a restart. The editor, menu, parameter and gain commands
// are carried out but return false, the same result as for a command not listed here.
bool pool_command(sandbox::Pool& pool, const proto::MixerState& state,
                  const proto::Command& command, const Emit& emit) {
  return serde::visit_some(
             command,
             [&](const proto::cmd::ReenableInsert& c) {
               pool.reenable(state.strips, c.strip);
               return true;
             },
             [&](const proto::cmd::RestartInserts& c) {
               pool.restart(state.strips, c.strip);
               return true;
             },
             [&](const proto::cmd::OpenEditor& c) {
               // open_editor returns a reason only when it has no editor to show; that becomes a
               // notice, with the slot counted from 1.
               if (auto why = pool.open_editor(state.strips, c.strip, c.slot))
                 emit(proto::delta::Notice{
                     fmt::format("No editor for insert {}: {}", c.slot + 1, *why)});
               return false;
             },
             [&](const proto::cmd::CloseEditor& c) {
               pool.close_editor(c.strip, c.slot);
               return false;
             },
             [&](const proto::cmd::PlaceEditor& c) {
               pool.place_editor(c.strip, c.slot, c.place);
               return false;
             },
             [&](const proto::cmd::TouchEditor& c) {
               pool.touch_editor(c.strip, c.slot, c.contacts);
               return false;
             },
             [&](const proto::cmd::MenuPick& c) {
               pool.menu_pick(c.strip, c.slot, c.token, c.path);
               return false;
             },
             [&](const proto::cmd::WatchParams& c) {
               // Ignored for a slot above 4 or a strip the state doesn't hold, so the pool isn't
               // asked to watch an insert that can't exist.
               if (c.slot < 5 && proto::find_strip(state.strips, c.strip))
                 pool.watch_params(c.strip, c.slot);
               return false;
             },
             [&](const proto::cmd::MatchGain& c) {
               pool.match_gain(c.strip, c.slot);
               return false;
             },
             [&](const proto::cmd::CancelMatch& c) {
               pool.cancel_match(c.strip);
               return false;
             })
      .value_or(false);
}

}  // namespace engine
