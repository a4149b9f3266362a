// Trials of fixes on copies of the state, and the fan-out of an edit of a ganged strip to
// the other members of its control strips.

#include "src/proto/check/state_ops.hpp"

#include <algorithm>
#include <array>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/gang.hpp"

namespace proto {

namespace {

using strip_dsp::params::Stage;

// The position in this array is also the index into a group's stages, so reordering it would make
// control strips share the wrong stages. Index 1 is the EQ, for example.
constexpr std::array<Stage, 5> kStockStages{Stage::Gate, Stage::Eq, Stage::Comp, Stage::DeEsser,
                                            Stage::Sat};

bool holds(const std::vector<StripId>& ids, StripId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The first control strip of the list that exists and shares stage or slot k.
std::optional<StripId> first_sharing(const MixerState& state, const std::vector<StripId>& groups,
                                     std::size_t k, bool stage) {
  for (const StripId v : groups) {
    const Strip* c = find_strip(state.strips, v);
    if (!c || !c->group) continue;
    // The index is not range-checked here; callers keep it below five. The order of the strip's
    // own group list decides which control strip wins.
    if (stage ? c->group->stages[k] : c->group->slots[k]) return v;
  }
  return std::nullopt;
}

// Members copied from the state when first touched, kept in touch order.
class Touched {
 public:
  // The state is held by reference and must outlive this object. The channel order is worked out
  // once and reused for each group.
  Touched(const MixerState& state, StripId edited)
      : state_(state), edited_(edited), order_(channel_order(state)) {}

  template <class F>
  void each_member(StripId group, F&& change) {
    for (const StripId m : members_of(state_, order_, group)) {
      // The edited strip already has the new values, so only the others are changed. A member
      // reached for several stages gets the same copy each time, and its changes end up in one
      // delta.
      if (m == edited_) continue;
      if (Strip* copy = get(m)) change(*copy);
    }
  }

  std::vector<Delta> deltas() const {
    std::vector<Delta> out;
    for (const auto& copy : copies_) {
      const Strip* now = find_strip(state_.strips, copy.id);
      // A member that already had the new values compares equal and yields no delta.
      if (now && *now == copy) continue;
      Outcome o = delta_unchecked(state_, cmd::SetStrip{copy});
      if (o.has_delta()) out.push_back(std::move(o.delta()));
    }
    return out;
  }

 private:
  Strip* get(StripId id) {
    for (auto& c : copies_)
      if (c.id == id) return &c;
    const Strip* s = find_strip(state_.strips, id);
    if (!s) return nullptr;
    // Adding a copy can move the earlier ones in memory, so a returned pointer holds only until
    // the next call. each_member uses it at once.
    copies_.push_back(*s);
    return &copies_.back();
  }

  const MixerState& state_;
  StripId edited_;
  std::vector<StripId> order_;
  std::vector<Strip> copies_;
};

const insert::Vst3* plugin_at(const Strip& s, std::size_t i) {
  // Gives null for an index past the end, an empty slot or an insert that is not a VST3 plug-in.
  if (i >= s.inserts.size() || !s.inserts[i]) return nullptr;
  return s.inserts[i]->vst3();
}

}  // namespace

bool passes_after(const MixerState& state, std::span<const Command> fixes, const Command& command) {
  MixerState trial = state;
  for (const auto& fix : fixes) {
    Outcome o = delta_for(trial, fix);
    if (o.refused()) return false;
    // Each fix is checked against the state the earlier ones left, so a fix may rely on the one
    // before it. One that yields nothing is passed over.
    if (o.has_delta()) apply(trial, o.delta());
  }
  return !delta_for(trial, command).refused();
}

std::vector<Delta> fan_stages(const MixerState& state, const Strip& before, const Strip& after) {
  // At least one control strip must be kept across the edit. A strip that has just joined its
  // first one does not push its own settings onto the members.
  const bool joined = std::any_of(before.groups.begin(), before.groups.end(),
                                  [&](StripId id) { return holds(after.groups, id); });
  if (!joined) return {};
  Touched touched(state, after.id);
  for (std::size_t k = 0; k < kStockStages.size(); ++k) {
    const auto v = first_sharing(state, before.groups, k, true);
    // The control strip is chosen from the groups before the edit. If the strip has left that one,
    // this stage stays put, even when another kept group shares it.
    if (!v || !holds(after.groups, *v)) continue;
    // Copying just this stage onto the old strip shows whether its shared part changed. Values
    // that copy_stage leaves out, such as the EQ listen, do not start a fan-out.
    Strip probe = before;
    copy_stage(probe, after, kStockStages[k]);
    if (probe.section == before.section) continue;
    touched.each_member(*v, [&](Strip& m) { copy_stage(m, after, kStockStages[k]); });
  }
  for (std::size_t i = 0; i < 5; ++i) {
    if (i >= before.inserts.size() || i >= after.inserts.size() || !before.inserts[i]) continue;
    const insert::Vst3* now = plugin_at(after, i);
    // Swapping the plug-in itself is not carried over; only settings of an unchanged plug-in are.
    if (!now || !same_plugin(before.inserts[i], after.inserts[i])) continue;
    const insert::Vst3* was = plugin_at(before, i);
    if (was && was->off == now->off && was->gain_db == now->gain_db && was->mix == now->mix)
      continue;
    const auto v = first_sharing(state, before.groups, i, false);
    if (!v || !holds(after.groups, *v)) continue;
    touched.each_member(*v, [&](Strip& m) {
      // A member takes part only if it has the same plug-in in the same slot. Others keep their
      // settings.
      if (i >= m.inserts.size() || !m.inserts[i] || !m.inserts[i]->vst3()) return;
      if (!same_plugin(m.inserts[i], after.inserts[i])) return;
      insert::Vst3* p = m.inserts[i]->vst3();
      p->off = now->off;
      p->gain_db = now->gain_db;
      p->mix = now->mix;
    });
  }
  return touched.deltas();
}

Delta with_fan(const MixerState& state, StripId strip, const Delta& delta) {
  const Strip* before = find_strip(state.strips, strip);
  if (!before) return delta;
  // Follow-up deltas are worked out on a copy that already has the first one applied, so the list
  // must be applied in this order.
  MixerState copy = state;
  apply(copy, delta);
  const Strip* changed = find_strip(copy.strips, strip);
  if (!changed) return delta;
  if (before->groups.empty() && changed->groups.empty()) return delta;
  std::vector<Delta> list{delta};
  // Joining comes before the fan-out, so the strip has taken over the shared values before its
  // changes are compared.
  if (auto join = joined_in(copy, *changed, before->groups); join && *join) {
    Outcome o = delta_unchecked(copy, cmd::SetStrip{std::move(**join)});
    if (o.has_delta()) {
      apply(copy, o.delta());
      list.push_back(std::move(o.delta()));
    }
  }
  // The strip is looked up again because the join may have changed it, while `before` still points
  // into the untouched state.
  if (const Strip* now = find_strip(copy.strips, strip))
    for (auto& d : fan_stages(copy, *before, *now)) list.push_back(std::move(d));
  // With no follow-ups the caller gets the plain delta back, not a batch of one.
  if (list.size() == 1) return std::move(list.front());
  return delta::Batch{std::move(list)};
}

}  // namespace proto
