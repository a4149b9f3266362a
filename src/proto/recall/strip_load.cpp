/*
 * Works a saved strip onto a console strip inside a Load, asking for one command after another and
 * reading the strip anew where an earlier command may have changed it. The sequence sits in
 * strip_load_into: merge the chosen fields, write the strip, set shares and gain mode, remake
 * inputs, hand the send strips to SendStrips, remake outputs, gather plug-in settings, then judge
 * the delay budgets. A refusal of the strip itself or of the budgets rewinds to the mark taken
 * near the start, while smaller losses mostly become notices. The entry points at the end wrap
 * that sequence in a Load of their own.
 */
#include "src/proto/recall/strip_load.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check_edit.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load_sends.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/rules/console_order.hpp"

namespace proto {

namespace {

// Indexed by stage number, in the order take_parts uses for parts.stages: 0 is the gate and 4 the
// saturation. Group::stages is read with the same index, so a reordering here would put the wrong
// name in the notices.
constexpr std::array<std::string_view, 5> kStageLabels = {"Gate", "EQ", "Compressor", "De-esser",
                                                          "Saturation"};

// Neither a send strip nor a control strip.
bool is_channel(const Strip& s) {
  return !s.send_of && !s.group;
}

bool is_off(const Late& late) {
  return std::holds_alternative<late::Off>(late);
}

// Copies the selected fields of the file strip onto the loaded strip.
void take_parts(Strip& into, const Strip& from, const StripParts& parts) {
  if (parts.look) {
    into.name = from.name;
    into.color = from.color;
    into.icon = from.icon;
  }
  if (parts.input) {
    into.width = from.width;
    into.trim_db = from.trim_db;
    into.secondary_trim_db = from.secondary_trim_db;
    into.slot_mode = from.slot_mode;
    into.invert = from.invert;
    into.delay = from.delay;
    into.stereo_width = from.stereo_width;
    // The loaded strip decides, not the file's: a send strip or a control strip keeps its own gain
    // mode even when the input part is chosen.
    if (is_channel(into)) into.gain_mode = from.gain_mode;
  }
  auto& sec = into.section;
  if (parts.stages[0]) sec.gate = from.section.gate;
  if (parts.stages[1]) sec.eq = from.section.eq;
  if (parts.stages[2]) sec.comp = from.section.comp;
  if (parts.stages[3]) sec.deess = from.section.deess;
  if (parts.stages[4]) sec.sat = from.section.sat;
  if (parts.order) into.order = from.order;
  // A chosen slot beyond the strip's list grows it: with one insert and only index 3 chosen, the
  // list becomes four long and indexes 1 and 2 stay empty. A chosen slot that the file doesn't
  // have is emptied, not left alone.
  for (std::size_t n = 0; n < parts.slots.size(); ++n) {
    if (!parts.slots[n]) continue;
    if (into.inserts.size() <= n) into.inserts.resize(n + 1);
    into.inserts[n] = n < from.inserts.size() ? from.inserts[n] : std::nullopt;
  }
  if (parts.plugin_process) {
    into.plugin_block = from.plugin_block;
    into.own_process = from.own_process;
  }
  if (parts.pan) into.pan = from.pan;
  if (parts.solo_send) {
    into.solo_to = from.solo_to;
    into.send_tap = from.send_tap;
    into.takes = from.takes;
  }
  if (parts.automix) into.automix = from.automix;
  if (parts.fader_mute) {
    into.fader_db = from.fader_db;
    into.mute = from.mute;
  }
}

// A file key mapped into the console; a key not found there is noted and dropped.
std::optional<Key> mapped_key(const std::optional<Key>& key, const StripMap& map,
                              const StripFile& file, std::string_view stage,
                              std::vector<std::string>& notices) {
  // A file without a side chain gives none and adds no notice, as nothing was lost.
  if (!key) return std::nullopt;
  if (const auto to = map(key->strip)) return Key{*to, key->post_fader};
  notices.push_back("the " + std::string(stage) + "'s side chain (" +
                    file_name_for(file, key->strip) + "): not in this session");
  return std::nullopt;
}

// The control memberships of the file strip, found in the console, without two control
// strips that share the same stage or slot.
std::vector<StripId> rebuilt_groups(Load& load, const StripFile& file,
                                    const StripMap& map, std::vector<std::string>& notices) {
  std::vector<StripId> out;
  // Entry k is the control strip already accepted for stage or slot k. The pointers hold through
  // the loop because it asks for no command that could move the strips.
  std::array<const Strip*, 5> stage_by{};
  std::array<const Strip*, 5> slot_by{};
  for (const StripId id : file.strip.groups) {
    const auto to = map(id);
    const Strip* control = to ? load.strip(*to) : nullptr;
    if (!control || !control->group) {
      notices.push_back("control strip " + file_name_for(file, id) + ": not in this session");
      continue;
    }
    // Two ids of the file can map to one control strip, and the repeat is skipped without a
    // notice.
    if (std::find(out.begin(), out.end(), control->id) != out.end()) continue;
    const Group& g = *control->group;
    std::optional<std::string> shared;
    // The first in file order wins. If A and B both share stage 1, A is accepted and B is dropped
    // whole, with "shares the EQ through A already" as its notice. Stages are searched before
    // slots and only the first clash is named.
    for (std::size_t k = 0; k < 5 && !shared; ++k)
      if (g.stages[k] && stage_by[k])
        shared = "the " + std::string(kStageLabels[k]) + " through " + stage_by[k]->name;
    for (std::size_t k = 0; k < 5 && !shared; ++k)
      if (g.slots[k] && slot_by[k])
        shared = "slot " + std::to_string(k + 1) + " through " + slot_by[k]->name;
    if (shared) {
      notices.push_back("control strip " + control->name + ": shares " + *shared + " already");
      continue;
    }
    out.push_back(control->id);
    // Noted only once the control strip is accepted, so one that was turned away blocks none after
    // it.
    for (std::size_t k = 0; k < 5; ++k) {
      if (g.stages[k]) stage_by[k] = control;
      if (g.slots[k]) slot_by[k] = control;
    }
  }
  return out;
}

// A control strip's edit keeps its shares, which change only through SetGang: each share
// the file sets otherwise is asked for, one way at a time. A share turned on gives the others
// the first member's settings, as ticking it does; a refused one is a notice.
void gang_shares(Load& load, StripId target, const Group& want, bool on) {
  for (std::uint8_t k = 0; k < 5; ++k)
    for (const bool slot : {false, true}) {
      // Looked up on each turn, since the SetGang of the turn before may have changed or moved the
      // strip.
      const Strip* now = load.strip(target);
      if (!now || !now->group) return;
      const auto& have = slot ? now->group->slots : now->group->stages;
      const auto& file = slot ? want.slots : want.stages;
      // Passes over shares the file wants the other way and shares that already stand as wanted.
      // With on false, a share that the file turns on is left for the call with on true.
      if (file[k] != on || have[k] == on) continue;
      std::optional<StripId> from;
      if (on)
        if (const auto members = members_of(load.state, target); !members.empty())
          from = members.front();
      const GangPart part = slot ? GangPart{gang::Slot{k}}
                                 : GangPart{gang::Stage{static_cast<strip_dsp::params::Stage>(k)}};
      const std::string what = slot ? "slot " + std::to_string(k + 1) + "'s share"
                                    : "the " + std::string(kStageLabels[k]) + "'s share";
      load.keep(load.ask(cmd::SetGang{target, part, on, from}), what);
    }
}

// False for a slot past the end, an empty slot and an insert of another kind, so a caller may read
// the slot's insert after a true answer.
bool plugin_at(const Inserts& inserts, std::size_t slot) {
  return slot < inserts.size() && inserts[slot] &&
         std::holds_alternative<insert::Vst3>(*inserts[slot]);
}

}  // namespace

void shares_off_into(Load& load, StripId target, const Group& want) {
  gang_shares(load, target, want, false);
}

std::string file_name_for(const StripFile& file, StripId id) {
  for (const auto& [i, name] : file.names)
    if (i == id) return name;
  return "a strip";
}

StripMap standard_map(const MixerState& state, StripId target, const StripFile& file) {
  // The map owns copies of the ids and names, so it outlives the state and file it was made from.
  // It goes on answering for the console as it stood at this point, even while a load renames
  // strips.
  std::vector<std::pair<StripId, std::string>> strips;
  std::vector<std::pair<StripId, std::string>> named;  // strips that edit no template
  for (const auto& s : state.strips) {
    strips.emplace_back(s.id, s.name);
    if (!s.edits) named.emplace_back(s.id, s.name);
  }
  return [own = file.strip.id, names = file.names, target, strips = std::move(strips),
          named = std::move(named)](StripId i) -> std::optional<StripId> {
    // Comes before the names, so a reference of the file strip to itself lands on the target, even
    // where another console strip has that id.
    if (i == own) return target;
    const auto n =
        std::find_if(names.begin(), names.end(), [&](const auto& e) { return e.first == i; });
    if (n == names.end()) return std::nullopt;
    // Searches all strips, template editors included, because an id and a name that both agree are
    // enough. An id that now carries another name falls through to the search by name.
    for (const auto& [id, name] : strips)
      if (id == i) {
        if (name == n->second) return i;
        break;
      }
    // Suppose the file calls strip 7 "Bus" while the console's strip 7 is "Vox". If strip 12 alone
    // is named "Bus", the answer is 12; if strip 15 has that name too, the answer is none, as
    // nothing tells the two apart.
    std::optional<StripId> found;
    for (const auto& [id, name] : named) {
      if (name != n->second) continue;
      if (found) return std::nullopt;
      found = id;
    }
    return found;
  };
}

serde::Result<PluginLoads> strip_load_into(Load& load, StripId target, const StripFile& file,
                                           const StripParts& parts, const StripMap& map,
                                           bool seamless, bool check, LatencyCarry* carry) {
  // The two refusals here come before the mark is taken, so there is nothing to rewind.
  const Strip* found = load.strip(target);
  if (!found) return tl::unexpected(std::string("that strip is gone"));
  if (found->group.has_value() != file.strip.group.has_value())
    return tl::unexpected(std::string("a control strip and a channel don't load onto each other"));
  // The strip as it stands: later writes may move the strips of the load.
  const Strip current = *found;

  // The budgets are judged against the state before the load: a kept model holds it until
  // the load is followed, else it is worked out here.
  const bool keeps = carry && carry->upkeep == LatencyUpkeep::Kept;
  // Set only for a carry that is rebuilt per load. Null means there are no worked-out figures to
  // take over or hand on.
  std::optional<PlannedBefore>* plan = carry && !keeps ? &carry->before : nullptr;
  std::optional<PlannedBefore> before;
  if (check && keeps) {
    // Built at the first checked load of a run, while load.state is still untouched by this load;
    // later loads find it in the carry.
    if (!carry->kept) carry->kept.emplace(load.state);
  } else if (check) {
    // The figures leave the carry while the load is worked. A refusal puts them back, and so does
    // a load that changes nothing; a checked load that goes through with changes leaves new ones.
    if (plan && *plan) {
      before = std::move(**plan);
      plan->reset();
    } else {
      before = PlannedBefore::of(load.state);
    }
  }

  LoadMark mark = load.mark();
  // After the rewind the state is again the one `before` was worked out for, so the carry gets it
  // back. The mark is given up here, so a caller has to return at once.
  const auto refuse = [&](std::string why) -> serde::Result<PluginLoads> {
    load.rewind(std::move(mark));
    if (plan && before) *plan = std::move(before);
    return tl::unexpected(std::move(why));
  };

  const Strip& from = file.strip;
  // Starting from the strip as it stands keeps every field that no chosen part covers, its id
  // among them.
  Strip loaded = current;
  take_parts(loaded, from, parts);
  loaded = listen_off(std::move(loaded));
  // A side chain goes with its stage, but it names a strip by the file's id, so it can't be copied
  // in take_parts and has to pass through the map.
  if (parts.stages[0]) loaded.key = mapped_key(from.key, map, file, "gate", load.notices);
  if (parts.stages[2])
    loaded.comp_key = mapped_key(from.comp_key, map, file, "compressor", load.notices);

  if (parts.control) {
    // A control strip takes the group as the file has it, while the shares in it are set further
    // down by gang_shares. Other strips take memberships, which must be found in this console
    // first.
    if (current.group)
      loaded.group = from.group;
    else
      loaded.groups = rebuilt_groups(load, file, map, load.notices);
  }

  // Asked ahead of SetStrip so that a refused side chain costs only itself: the strip keeps the
  // key it had and a notice says why. Left to SetStrip, the same refusal could end the whole load.
  if (loaded.key)
    if (auto why = key_refusal(load.state, target, current.key, *loaded.key)) {
      load.notices.push_back("the gate's side chain: " + *why);
      loaded.key = current.key;
    }
  if (loaded.comp_key)
    if (auto why = key_refusal(load.state, target, current.comp_key, *loaded.comp_key)) {
      load.notices.push_back("the compressor's side chain: " + *why);
      loaded.comp_key = current.comp_key;
    }

  if (parts.plugin_process) {
    // A strip that plays out of a hardware output isn't left running late, as decided below. When
    // the file's outputs replace the present ones anyway, the hardware routes go first so that
    // they don't stand in the way.
    if (!is_off(from.late) && parts.outputs) {
      // The ids are gathered before the first Disconnect, because the route pointers may not
      // survive a change to the connections.
      std::vector<ConnId> outs;
      for (const Connection* c : load.routes_from(target))
        if (std::holds_alternative<dest::Hw>(c->to)) outs.push_back(c->id);
      for (const ConnId id : outs) load.keep(load.ask(cmd::Disconnect{id}), "an output");
    }
    std::vector<StripId> own{target};
    for (const StripId s : load.index.send_strips(load.state, target))
      if (s != target) own.push_back(s);
    // The first route to an output, in list order, from the strip or one of its send strips.
    const Connection* plays = nullptr;
    // The routes are elements of one connection list, so the lower address is the earlier route.
    for (const StripId s : own)
      for (const Connection* c : load.routes_from(s))
        if (std::holds_alternative<dest::Hw>(c->to) && (!plays || c < plays)) plays = c;
    // A hardware route that is still there wins over the file: late is turned off, with a notice
    // only if the file had asked for it.
    if (plays) {
      loaded.late = late::Off{};
      if (!is_off(from.late))
        load.notices.push_back(
            "Run late: it plays out of " +
            port_label(naming_of(load.state), "Out", std::get<dest::Hw>(plays->to).port));
    } else {
      loaded.late = from.late;
    }
  }

  {
    Outcome first = load.ask(cmd::SetStrip{loaded});
    if (first.refused()) {
      // The automix group may be what was refused, so if the load changes it, the strip is tried
      // once more with the group it had. If that fails too, the first refusal is the one reported,
      // since it answers what was really asked for.
      if (loaded.automix == current.automix) return refuse(first.refusal());
      Strip again = loaded;
      again.automix = current.automix;
      Outcome second = load.ask(cmd::SetStrip{again});
      if (second.refused()) return refuse(first.refusal());
      load.keep(std::move(second), "");
      load.notices.push_back("the automix group: " + first.refusal());
      loaded = std::move(again);
    } else {
      load.keep(std::move(first), "");
    }
  }
  // Those turned off first, so that one turned on meets the others as the file leaves them.
  if (parts.control && current.group && from.group) {
    gang_shares(load, target, *from.group, false);
    gang_shares(load, target, *from.group, true);
  }

  // Compares the mode the strip ended up with after SetStrip to the one wanted, and asks for
  // SetGainMode only if they differ. An answer without a delta is passed over.
  if (const Strip* now = load.strip(target); now && now->gain_mode != loaded.gain_mode) {
    Outcome mode = load.ask(cmd::SetGainMode{target, loaded.gain_mode});
    if (mode.has_delta()) load.keep(std::move(mode), "");
  }

  if (parts.input_patch) {
    Connections have;
    for (const Connection* route : load.routes_to(target)) {
      const Connection& c = *route;
      // Routes from send strips stay out of `have` in a seamless load, so that sync doesn't take
      // them for inputs the file has dropped.
      if (seamless)
        if (const auto* f = std::get_if<source::Strip>(&c.from))
          if (const Strip* s = load.strip(f->id); s && s->send_of) continue;
      have.push_back(c);
    }
    std::vector<WantedRoute> want;
    for (const auto& c : file.inputs) {
      Source src = c.from;
      if (auto* f = std::get_if<source::Strip>(&src)) {
        const auto to = map(f->id);
        // The file's route names its source by the file's id; an input whose source strip can't be
        // found is left out, and the others go on.
        if (!to) {
          load.notices.push_back("the input from " + file_name_for(file, f->id) +
                                 ": not in this session");
          continue;
        }
        f->id = *to;
      }
      want.push_back(WantedRoute{c, std::move(src), dest::Strip{target}});
    }
    if (seamless) {
      load.sync(std::move(have), std::move(want), "an input");
    } else {
      // A plain load clears the old inputs before it patches the first new one, so the two sets
      // don't meet.
      for (const auto& c : have) load.keep(load.ask(cmd::Disconnect{c.id}), "an input");
      for (const auto& w : want) load.patch(w.conn, w.to, w.from, "an input");
    }
  }

  // Has to run before the outputs below: it notes the input slots that `remembered` hands out, and
  // it settles which send strips there are.
  SendStrips sends(load, target, file, parts, map, seamless);
  sends.run();

  if (parts.outputs) {
    // Asked for after the run, so send strips just made count and removed ones don't. The routes
    // that feed them belong to SendStrips and are kept out of `have`.
    const auto own = sends.own_send_strips();
    Connections have;
    for (const Connection* route : load.routes_from(target)) {
      const Connection& c = *route;
      if (const auto* to = std::get_if<dest::Strip>(&c.to))
        if (std::find(own.begin(), own.end(), to->id) != own.end()) continue;
      have.push_back(c);
    }
    std::vector<WantedRoute> want;
    for (const auto& c : file.outputs) {
      const auto* f = std::get_if<source::Strip>(&c.from);
      if (!f) continue;
      Dest to = c.to;
      if (auto* t = std::get_if<dest::Strip>(&to)) {
        const auto m = map(t->id);
        if (!m) {
          load.notices.push_back("the output to " + file_name_for(file, t->id) +
                                 ": not in this session");
          continue;
        }
        t->id = *m;
      }
      Connection conn = c;
      // The slot number in the file is replaced by the one this same route had in the console
      // before the load, or by none if it had none.
      conn.slot = sends.remembered(target, to);
      want.push_back(WantedRoute{std::move(conn), source::Strip{target, f->send}, std::move(to)});
    }
    if (seamless) {
      load.sync(std::move(have), std::move(want), "an output");
    } else {
      // Nothing is disconnected here, because in a plain load SendStrips has already asked for the
      // old outputs to go.
      for (const auto& w : want) load.patch(w.conn, w.to, w.from, "an output");
    }
  }

  PluginLoads plugins;
  // Read after all the writes, so settings are passed on only for a plug-in the strip really ended
  // up with. Those for a slot that wasn't chosen are passed over.
  if (const Strip* now = load.strip(target)) {
    for (const auto& [slot, kind, blob] : file.states) {
      if (slot >= parts.slots.size() || !parts.slots[slot]) continue;
      if (!plugin_at(now->inserts, slot)) continue;
      plugins.emplace_back(target, SlotState{slot, *now->inserts[slot], blob});
    }
  }
  sends.plugin_states(plugins);

  const bool changed = load.deltas.size() > mark.deltas;
  // Without a check nothing follows the change, so the carried figures would describe a state that
  // is gone. Dropping them makes the next checked load work them out anew.
  if (!check && changed && carry) {
    carry->kept.reset();
    carry->before.reset();
  }
  if (check && keeps) {
    if (changed) {
      auto change = load.change_since(mark);
      KeptLatency& kept = *carry->kept;
      // The model follows each change, whether or not the load moved anything that the budgets
      // depend on, as the next load starts from it.
      kept.follow(load.state, change);
      if (load.moved)
        if (auto trouble = trouble_kept(kept, load.state)) {
          // The text is put together before the rewind, while load.state still holds what went
          // over the budget.
          std::string why =
              over_budget_text(*trouble, load.state, cmd::LoadStripFile{"", target, parts});
          load.rewind(std::move(mark));
          // The same strips and routes, written back: the model follows them back too, in
          // a state the load's index no longer vouches for.
          if (change) change->route_at = nullptr;
          kept.follow(load.state, change);
          return tl::unexpected(std::move(why));
        }
    }
  } else if (check) {
    // No delta means the figures from before the load still fit the state, so they go back to the
    // carry as they are.
    if (!changed) {
      if (plan) *plan = std::move(before);
    } else if (load.moved || plan) {
      // Worked out for what the load reached where it can be, else whole.
      std::optional<Latency> follows;
      if (const auto change = load.change_since(mark))
        follows = planned_latency_after(before->latency, load.state, *change);
      Latency later = follows ? std::move(*follows) : planned_latency(load.state);
      if (load.moved)
        if (auto trouble = trouble_between(*before, load.state, later)) {
          std::string why =
              over_budget_text(*trouble, load.state, cmd::LoadStripFile{"", target, parts});
          return refuse(std::move(why));
        }
      // What this load reached becomes the starting point of the next one, which spares working it
      // out twice.
      if (plan) *plan = PlannedBefore::of(load.state, std::move(later));
    }
  }
  load.settle(mark);
  return plugins;
}

serde::Result<StripLoad> strip_load_by(const MixerState& state, StripId target,
                                       const StripFile& file, const StripParts& parts,
                                       const StripMap& map, bool seamless, bool check,
                                       const Judge& judge) {
  Load load{state, {}, {}, {}, judge};
  // No carry is passed, so a checked load works out the latency before it for itself.
  auto plugins = strip_load_into(load, target, file, parts, map, seamless, check);
  if (!plugins) return tl::unexpected(std::move(plugins.error()));
  StripLoad out;
  out.delta = load.batch();
  out.plugin_states = std::move(*plugins);
  out.notices = std::move(load.notices);
  out.later = std::move(load.later);
  return out;
}

serde::Result<StripLoad> strip_load(const MixerState& state, StripId target, const StripFile& file,
                                    const StripParts& parts, const Judge& judge) {
  return strip_load_by(state, target, file, parts, standard_map(state, target, file), false, true,
                       judge);
}

BatchFit strip_load_fit(const MixerState& state, StripId target, const StripFile& file,
                        const StripParts& parts, const Judge& judge) {
  // The load is worked on a copy with budgets of 10000 ms, so that going over the real ones
  // doesn't refuse it and its delta can be had.
  MixerState lifted = state;
  lifted.budget = BudgetMs{10000.0f};
  for (auto& g : lifted.groups) g.budget = BudgetMs{10000.0f};
  auto load = strip_load_by(lifted, target, file, parts, standard_map(lifted, target, file), false,
                            true, judge);
  // A load refused for any other reason has no delta to measure, and the answer is an empty fit.
  if (!load) return {};
  // Starts from `state` and not from `lifted`, so that fit_of sees the load's result with the real
  // budgets.
  MixerState after = state;
  apply(after, load->delta);
  return fit_of(state, after);
}

}  // namespace proto
