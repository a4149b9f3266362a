// The pool's layout pass: inserts moved between strips, the foreign-architecture set, and
// `reconcile`, which keeps the placement in step with the mixer state.

#include <algorithm>

#include <fmt/format.h>

#include "src/engine/sandbox/layout.hpp"
#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

// Strips count as Intel when the configured `intel_only` check says so for at least one of their
// VST3 paths. The verdict is cached per strip next to its sorted, de-duplicated path list, so
// reordering inserts or loading a plugin twice doesn't ask again; only a changed set of paths
// does. Without an Intel host the result is empty and the cache stays untouched.
std::set<proto::StripId> Layout::intel_set(const proto::MixerState& state) {
  std::set<proto::StripId> out;
  if (!p_.hosts.has_intel_host()) return out;
  // Answers shared within this call: a path used on several strips is checked once.
  std::map<std::string, bool> asked;
  std::set<proto::StripId> with_vst3;
  for (const auto& s : state.strips) {
    std::vector<std::string> paths;
    for (const auto& i : s.inserts)
      if (i && i->vst3()) paths.push_back(i->vst3()->path);
    if (paths.empty()) continue;
    with_vst3.insert(s.id);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    const auto c = intel_cache_.find(s.id);
    if (c != intel_cache_.end() && c->second.first == paths) continue;
    bool intel = false;
    // Stops at the first match, since one such plugin decides for the whole strip.
    for (const auto& p : paths) {
      auto a = asked.find(p);
      if (a == asked.end())
        a = asked.emplace(p, core_.cfg.intel_only ? core_.cfg.intel_only(p) : false).first;
      if (a->second) {
        intel = true;
        break;
      }
    }
    intel_cache_[s.id] = {std::move(paths), intel};
  }
  // Strips that are gone or have no VST3 insert left lose their entry, so the result below can be
  // read straight from the cache.
  std::erase_if(intel_cache_, [&](const auto& e) { return !with_vst3.contains(e.first); });
  for (const auto& [strip, entry] : intel_cache_)
    if (entry.second) out.insert(strip);
  return out;
}

// The numbered steps depend on their order: pruning comes first, restarts are requested before the
// stopping step, and placing comes last, so it sees which strips still lack a sandbox. Without an
// open device the pass ends after step 3. `reopening` only skips the budget check.
void Layout::reconcile(const proto::MixerState& state, std::uint32_t device_tag, bool reopening) {
  // One timestamp serves the whole pass, so idle ages and retry times are compared against the
  // same moment.
  const Instant t = core_.now();
  // 1. Process count.
  if (state.plugin_processes) {
    p_.hosts.want(*state.plugin_processes != 0, *state.plugin_processes);
  } else {
    // The automatic count is raised to at least 1, while an explicit 0 above passes false as the
    // first argument.
    p_.hosts.want(true, std::max<std::uint32_t>(state.plugin_processes_auto, 1));
  }

  // 2. Pruning.
  const auto find = [&](proto::StripId id) { return strip_of(state.strips, id); };
  const auto wants = [&](proto::StripId id) {
    const auto* s = find(id);
    return s && has_inserts(*s);
  };
  std::erase_if(core_.faults, [&](const auto& e) { return !wants(e.first); });
  p_.loads.prune(wants);
  // Unlike the faults and retry times, these entries outlive the removal of a strip's inserts and
  // go only with the strip itself.
  std::erase_if(core_.budget.over_budget, [&](const auto& e) { return !find(e.first); });
  std::erase_if(retry_at_, [&](const auto& e) { return !wants(e.first); });
  p_.editors.prune(find);
  p_.settings.prune(find);
  p_.settings.inserts_moved(state);
  for (auto& [id, f] : core_.faults)
    if (const auto* s = find(id)) lift_refused(f, *s);

  // 3. The device.
  const auto* open = proto::open_of(state.device_state);
  // With no open device there is no format to compare against, so sandboxes of strips that still
  // have inserts are kept as they are and only the unwanted ones are dropped.
  if (!open) {
    bool dropped = false;
    for (auto it = core_.sandboxes.begin(); it != core_.sandboxes.end();) {
      if (!wants(it->first)) {
        core_.drop(std::move(it->second));
        it = core_.sandboxes.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
    if (dropped) core_.handles_changed = true;
    p_.switches.prune(state);
    return;
  }
  if (!state.device) return;
  const auto colon = state.device->id.find(':');
  // The uid is everything after the first colon: "a:b:c" gives "b:c", and an id without a colon is
  // used whole.
  const std::string uid =
      colon == std::string::npos ? state.device->id : state.device->id.substr(colon + 1);
  // The final 1 is only a starting gather; placing overwrites it per strip.
  const HostSpec device{uid, open->rate, open->block, device_tag, 1};
  // Gather is left out on purpose: it differs per strip, and a mismatch there is handled by step 6
  // instead of the immediate drop in step 10.
  const auto fits = [&](const HostSpec& s) {
    return s.uid == device.uid && s.rate == device.rate && s.block == device.block &&
           s.device_tag == device.device_tag;
  };
  // Outside 1 to 1024 nothing is placed, and running sandboxes are treated as unwanted and go
  // idle.
  const bool block_ok = open->block >= 1 && open->block <= 1024;

  // 4. The Intel set. 5. A replaced executable.
  const auto intel = intel_set(state);
  const bool replaced = core_.cfg.exe_replaced && core_.cfg.exe_replaced();
  const auto gather_of = [&](const proto::Strip& s) {
    // The strip's own setting wins, then the mixer-wide one, then 32.
    const std::uint32_t want = s.plugin_block     ? *s.plugin_block
                               : state.block_size ? *state.block_size
                                                  : 32;
    return gather_for(want, open->block);
  };

  // 6. Plug-in block changes.
  std::vector<proto::StripId> list;
  // Ids are collected first, so the retire calls below run outside the iteration over the map.
  for (const auto& [id, sb] : core_.sandboxes) {
    const auto* s = find(id);
    if (!sb.idle_since && fits(sb.spec) && block_ok && !core_.muted(id) && s && has_inserts(*s) &&
        gather_of(*s) != sb.spec.gather)
      list.push_back(id);
  }
  // A strip that no longer mismatches is forgotten, so a later mismatch is announced again.
  std::erase_if(told_block_,
                [&](auto id) { return std::find(list.begin(), list.end(), id) == list.end(); });
  for (const auto id : list) {
    // The plugin block is a multiple of the device block: a device block of 64 with a gather of 4
    // gives 256.
    const std::uint32_t pb = open->block * gather_of(*find(id));
    if (!replaced) {
      if (core_.retire(id)) {
        sandbox_log().info("sandbox restarted for a new plugin block strip={} plugin_block={}",
                           id.value, pb);
        core_.budget.notices.push_back(
            fmt::format("{}: plugin block {}: inserts restarting, muted until they run again",
                        core_.name_of(state.strips, id), pb));
      }
    } else if (told_block_.insert(id).second) {
      core_.budget.notices.push_back(
          fmt::format("{}: Corvalune was updated: restart the engine for the new plugin block "
                      "(Settings › Engine); "
                      "the old one plays on",
                      core_.name_of(state.strips, id)));
    }
  }

  // 7. Host changes.
  list.clear();
  // Catches moves in both directions: a strip that gained its first Intel plugin and one that lost
  // its last.
  for (const auto& [id, sb] : core_.sandboxes) {
    const auto* s = find(id);
    const auto p = core_.processes.find(sb.process);
    if (!sb.idle_since && fits(sb.spec) && block_ok && !core_.muted(id) && s && has_inserts(*s) &&
        p != core_.processes.end() && p->second.intel != intel.contains(id))
      list.push_back(id);
  }
  std::erase_if(told_host_,
                [&](auto id) { return std::find(list.begin(), list.end(), id) == list.end(); });
  for (const auto id : list) {
    const bool to_intel = intel.contains(id);
    if (!replaced) {
      if (core_.retire(id)) {
        sandbox_log().info("sandbox restarted in another host strip={} intel={}", id.value,
                           to_intel);
        core_.budget.notices.push_back(
            fmt::format("{}: inserts restarting in {}, muted until they run again",
                        core_.name_of(state.strips, id),
                        to_intel ? "the aarch64 host (qemu-aarch64)" : "the native host"));
      }
    } else if (told_host_.insert(id).second) {
      core_.budget.notices.push_back(
          fmt::format("{}: Corvalune was updated: restart the engine to move its inserts to the {} "
                      "host; the old one "
                      "plays on",
                      core_.name_of(state.strips, id), to_intel ? "aarch64" : "native"));
    }
  }

  // 8. Own processes.
  list.clear();
  for (const auto& [id, sb] : core_.sandboxes) {
    const auto* s = find(id);
    const auto p = core_.processes.find(sb.process);
    if (!sb.idle_since && fits(sb.spec) && !core_.muted(id) && s && s->own_process &&
        p != core_.processes.end() && !p->second.alone)
      list.push_back(id);
  }
  for (const auto id : list) {
    const std::uint64_t pn = core_.sandboxes.at(id).process;
    Process& p = core_.processes.at(pn);
    // Process `p` is plain when no `e_lanes` is configured, or when its gather is below 2 and the
    // setting doesn't end in "-all".
    const bool plain = !core_.cfg.lanes.e_lanes ||
                       (p.spec.gather < 2 && !core_.cfg.lanes.e_lanes->ends_with("-all"));
    // Counted anew for each strip, because an earlier turn of this loop may have retired a
    // sandbox.
    const auto count = core_.members();
    const auto c = count.find(pn);
    // A strip that already is the sole member needs no restart: marking the process alone is
    // enough, and this works even after the executable was replaced.
    if (plain && (c == count.end() || c->second < 2)) {
      p.alone = true;
      sandbox_log().info("own process: kept alone strip={} process={}", id.value, pn);
    } else if (!replaced && core_.retire(id)) {
      sandbox_log().info("own process: leaving a shared one strip={} process={}", id.value, pn);
      core_.budget.notices.push_back(
          fmt::format("{}: moving to a plugin process of its own: inserts restarting, muted until "
                      "they run again",
                      core_.name_of(state.strips, id)));
    }
  }

  // 9. The latency budget.
  if (!reopening) check_budgets(state, open->rate, open->block, core_.budget);

  // 10. Stopping.
  const std::size_t before = core_.sandboxes.size();
  for (auto it = core_.sandboxes.begin(); it != core_.sandboxes.end();) {
    Sandbox& sb = it->second;
    const auto id = it->first;
    // A different device, rate, block or tag ends the sandbox at once, without the idle second
    // granted below.
    if (!fits(sb.spec)) {
      sandbox_log().info("sandbox stopped strip={}", id.value);
      core_.drop(std::move(sb));
      it = core_.sandboxes.erase(it);
      continue;
    }
    if (wants(id) && block_ok && !core_.muted(id)) {
      sb.idle_since.reset();
      ++it;
      continue;
    }
    if (p_.switches.holds(id, sb.member)) {
      // Restarting the clock on every pass keeps the age at zero, so a held sandbox can't reach
      // the limit.
      sb.idle_since = t;  // held for an upstream switch: stays
    } else if (!sb.idle_since) {
      sb.idle_since = t;
    }
    // A sandbox idle since 10.0 s survives a pass at 10.6 s and goes at the first pass from 11.0 s
    // on. If the strip wants it again before that, it is reused.
    if (age(t, *sb.idle_since) >= 1s) {
      sandbox_log().info("sandbox stopped strip={}", id.value);
      core_.drop(std::move(sb));
      it = core_.sandboxes.erase(it);
      continue;
    }
    // An idle sandbox is sent an empty chain of the same width. Clearing the local copy means this
    // happens once, and makes `sync_chain` see a difference when the inserts return.
    if (sb.chain && !sb.chain->second.empty()) {
      sb.ctl.send(shm::to_host::Chain{sb.chain->first, {}, {}, std::nullopt, std::nullopt});
      sb.chain->second.clear();
    }
    ++it;
  }
  if (core_.sandboxes.size() != before) core_.handles_changed = true;
  for (auto& [id, sb] : core_.sandboxes)
    if (!sb.idle_since)
      if (const auto* s = find(id); s && sync_chain(sb, *s))
        p_.switches.supersede(id, sb.member);  // a newer chain is on its way
  // Runs after stopping, so an entry stays while its strip has inserts or its idle sandbox still
  // exists.
  std::erase_if(core_.held, [&](const auto& e) {
    return !wants(e.first) && !core_.sandboxes.contains(e.first);
  });

  // 11. Placing.
  std::vector<const proto::Strip*> to_place;
  if (block_ok)
    for (const auto& s : state.strips) {
      if (!has_inserts(s) || core_.muted(s.id) || core_.sandboxes.contains(s.id)) continue;
      const auto r = retry_at_.find(s.id);
      if (r != retry_at_.end() && r->second > t) continue;
      to_place.push_back(&s);
    }
  p_.switches.prune(state);
  if (replaced && !to_place.empty()) {
    // The log line appears once, but the notice and the per-strip mark are repeated on each pass
    // that has something to place.
    if (!std::exchange(told_replaced_, true))
      sandbox_log().warn("the binary was replaced: no new sandboxes until the engine restarts");
    core_.budget.notices.push_back(
        "Corvalune was updated: restart the engine (Settings › Engine) to start inserts");
    for (const auto* s : to_place)
      p_.settings.not_started(*s, "Corvalune was updated: restart the engine");
    return;
  }
  for (const auto* s : to_place) {
    HostSpec spec = device;
    spec.gather = gather_of(*s);
    const bool in_intel = intel.contains(s->id);
    auto sb = p_.hosts.place(s->id, spec, s->own_process || s->edits.has_value(), in_intel);
    if (!sb) {
      sandbox_log().warn("sandbox failed to start, again in 5 s: {} strip={}", sb.error(),
                         s->id.value);
      // After a failure at 100 s, passes before 105 s skip the strip; success erases the entry.
      retry_at_[s->id] = t + 5s;
      continue;
    }
    sandbox_log().info("sandbox started strip={} rate={} block={} gather={} process={} intel={}",
                       s->id.value, spec.rate, spec.block, spec.gather, sb->process, in_intel);
    sync_chain(*sb, *s);
    // `emplace` doesn't overwrite an existing key, so an older entry must be dropped first or the
    // new sandbox would be lost.
    if (auto old = core_.sandboxes.find(s->id); old != core_.sandboxes.end()) {
      core_.drop(std::move(old->second));
      core_.sandboxes.erase(old);
    }
    core_.sandboxes.emplace(s->id, std::move(*sb));
    retry_at_.erase(s->id);
    core_.handles_changed = true;
  }
}

// Sends the strip's chain if it differs from the last one sent or if a slot is flagged for its
// state. The result is narrower than "something was sent": a resend with a nonzero glide, or a
// difference that `same` ignores, is sent but returns false, and the caller then supersedes no
// switch.
bool Layout::sync_chain(Sandbox& sb, const proto::Strip& strip) {
  const Chain next{width_of(strip), strip.inserts};
  const bool resend =
      std::any_of(sb.to_send.begin(), sb.to_send.end(), [](auto f) { return f == 1; });
  const std::uint32_t glide = resend ? sb.glide : 0;
  // Cleared even when nothing is resent, so a glide never carries over to a later, unrelated send.
  sb.glide = 0;
  bool changed = !sb.chain || (resend && glide == 0) || sb.chain->first != next.first ||
                 sb.chain->second.size() != next.second.size();
  if (!changed)
    for (std::size_t i = 0; i < next.second.size(); ++i) {
      const auto& a = sb.chain->second[i];
      const auto& b = next.second[i];
      if (a.has_value() != b.has_value() || (a && !a->same(*b))) changed = true;
    }
  if (sb.chain && *sb.chain == next && !resend) return false;
  const bool first = !sb.chain;
  // The first chain carries all states. Later ones keep only flagged slots: with `to_send` {0, 1,
  // 0} only slot 1 keeps its blob, and slots past the end of the flags are reset too.
  auto blobs = states_for(strip, p_.settings.states());
  for (std::size_t i = 0; i < blobs.size(); ++i)
    if (!first && !(i < sb.to_send.size() && sb.to_send[i] == 1)) blobs[i].reset();
  if (first) {
    sb.loading.clear();
    // Slots are stored in a byte, so the bound keeps index 256 from wrapping to 0.
    for (std::size_t i = 0; i < next.second.size() && i < 256; ++i)
      if (next.second[i] && next.second[i]->vst3())
        sb.loading.push_back(static_cast<std::uint8_t>(i));
  }
  // Must follow the blob filter, which reads these flags. Emptying them stops the next pass from
  // resending.
  if (resend) sb.sent = std::exchange(sb.to_send, {});
  shm::to_host::Chain msg{next.first, next.second, std::move(blobs), std::nullopt,
                          glide == 1 ? std::optional<std::uint32_t>(sb.glide_ms) : std::nullopt};
  sb.ctl.send(std::move(msg));
  // Recorded after the send as the baseline for the next comparison; the message took a copy of
  // the inserts, so `next` is still whole.
  sb.chain = next;
  return changed;
}

}  // namespace engine::sandbox
