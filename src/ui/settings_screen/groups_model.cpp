/*
 * Builds what the Delay Groups tab shows from the mirrored state and holds the small rules its
 * edits follow. open_devices finds the running devices, blocks_of cuts their outputs into labelled
 * grids, and group_views crosses those grids with every group to light, dim and title the cells.
 * groups_layout gathers that with names and budgets, and groups_model adds the latency figures on
 * top. An output that no group holds belongs to Main, which is why Main has no list of its own.
 * Channels are zero-based throughout and become one-based only in shown numbers.
 */
#include "src/ui/settings_screen/groups_model.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/proto/rules/latency.hpp"

namespace ui::settings_screen {

namespace {

// The main device state belongs to the acting clock, or to the configured device when no clock is
// acting. Any other id is looked up among the followers, so the configured device itself is looked
// up there once another one acts. Callers check the result for null.
const proto::DeviceState* state_of(const proto::MixerState& state, std::string_view id) {
  const std::optional<std::string>& acting = state.acting_master;
  const bool runs = acting ? *acting == id : (state.device && state.device->id == id);
  if (runs) return &state.device_state;
  return proto::follower_state(state.secondary_states, id);
}

using Output = std::pair<std::string, std::uint16_t>;

// (device, channel) → the first group holding it, found by binary search over one sorted run.
class Owners {
 public:
  // Entries point at the device names inside `groups`, so the groups must stay alive and unchanged
  // while this is in use.
  explicit Owners(const std::vector<proto::DelayGroup>& groups) {
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const auto& o : groups[g].outputs) list_.emplace_back(&o.first, o.second, g);
    // The names are compared by text, not by pointer. The sort must be stable: entries are added
    // in group order, and the lookup relies on equal keys keeping it.
    std::stable_sort(list_.begin(), list_.end(), [](const Entry& a, const Entry& b) {
      return std::tie(*std::get<0>(a), std::get<1>(a)) < std::tie(*std::get<0>(b), std::get<1>(b));
    });
  }
  std::optional<std::size_t> of(const std::string& device, std::uint16_t channel) const {
    // The search yields the first entry not below the key, which may be a different output or the
    // end, so the match is checked before the group index is returned.
    const auto it = std::lower_bound(
        list_.begin(), list_.end(), std::pair{&device, channel},
        [](const Entry& e, const std::pair<const std::string*, std::uint16_t>& k) {
          return std::tie(*std::get<0>(e), std::get<1>(e)) < std::tie(*k.first, k.second);
        });
    // Equal keys keep group order, so the first match is the first group holding it.
    if (it == list_.end() || *std::get<0>(*it) != device || std::get<1>(*it) != channel)
      return std::nullopt;
    return std::get<2>(*it);
  }

 private:
  using Entry = std::tuple<const std::string*, std::uint16_t, std::size_t>;
  std::vector<Entry> list_;
};

struct Block {
  std::string label;
  std::string device;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> pairs;  // (channel, number)
};

// A device without aliases gives one block of all its outputs. A device with aliases gives one
// block per output alias, and outputs that no alias covers get no cell.
std::vector<Block> blocks_of(const proto::MixerState& state, const std::vector<OpenDevice>& open) {
  std::vector<Block> out;
  for (const auto& d : open) {
    std::vector<const proto::DeviceAlias*> mine;
    bool any = false;
    for (const auto& a : state.aliases)
      if (a.device == d.id) {
        // Set for input-only aliases too, so a device that has only those gives no block at all.
        any = true;
        if (a.outputs) mine.push_back(&a);
      }
    if (!any) {
      Block b{d.label, d.id, {}};
      for (std::uint16_t c = 0; c < d.outputs; ++c) b.pairs.emplace_back(c, c + 1u);
      out.push_back(std::move(b));
      continue;
    }
    // Blocks follow the outputs they cover; aliases with the same range keep their order in the
    // state.
    std::stable_sort(mine.begin(), mine.end(),
                     [](const proto::DeviceAlias* a, const proto::DeviceAlias* b) {
                       return *a->outputs < *b->outputs;
                     });
    for (const auto* a : mine) {
      Block b{a->name, d.id, {}};
      const std::uint32_t first = a->outputs->first;
      // The alias range is one-based and inclusive, and is cut to what the device really has. An
      // alias over 3 to 6 on a device with 4 outputs gives channels 2 and 3, numbered 1 and 2. A
      // range wholly past the end still gives a block, with no cells.
      const std::uint32_t last = std::min<std::uint32_t>(a->outputs->second, d.outputs);
      for (std::uint32_t c = std::max<std::uint32_t>(first, 1); c <= last; ++c)
        b.pairs.emplace_back(static_cast<std::uint16_t>(c - 1), c - first + 1);
      out.push_back(std::move(b));
    }
  }
  return out;
}

}  // namespace

std::vector<OpenDevice> open_devices(const proto::MixerState& state) {
  // The pointers reach into `state`, and their order, clock device then followers, becomes the
  // order of the blocks on the page.
  std::vector<const proto::DeviceInfo*> candidates;
  if (state.device) candidates.push_back(&*state.device);
  for (const auto& s : state.secondaries) candidates.push_back(&s.device);
  const auto view = proto::naming_of(state);
  std::vector<OpenDevice> out;
  for (const auto* d : candidates) {
    const auto* st = state_of(state, d->id);
    const auto* open = st ? proto::open_of(*st) : nullptr;
    // A device that is known but not open is left out; its outputs then count as missing in the
    // groups that hold them.
    if (!open) continue;
    const auto n = proto::same_name_ordinal(view, d->id);
    // The label gets a number only when the naming rules return one for this device, to tell
    // same-named devices apart.
    out.push_back({d->id, n ? fmt::format("{} {}", d->name, *n) : d->name, open->outputs});
  }
  return out;
}

std::string group_name(const std::string& name, std::size_t number) {
  return name.empty() ? fmt::format("Group {}", number) : name;
}

std::vector<GroupView> group_views(const proto::MixerState& state) {
  const auto open = open_devices(state);
  const auto blocks = blocks_of(state, open);
  const Owners owners(state.groups);
  const auto view = proto::naming_of(state);
  // Per block cell: its owner and port name, worked out once for every group's view.
  struct Seen {
    std::optional<std::size_t> owner;
    std::string port;
  };
  // Runs parallel to the blocks and their pairs, so seen[b][i] belongs to blocks[b].pairs[i]. Both
  // must be walked in the same order.
  std::vector<std::vector<Seen>> seen(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b)
    for (const auto& [ch, n] : blocks[b].pairs)
      seen[b].push_back(
          {owners.of(blocks[b].device, ch),
           proto::port_label(view, "Out",
                             proto::HwPort{blocks[b].device, ch, proto::Width::Mono})});
  std::vector<GroupView> out;
  out.reserve(state.groups.size());
  for (std::size_t g = 0; g < state.groups.size(); ++g) {
    GroupView v;
    v.budget = state.groups[g].budget.ms;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      std::vector<OutCell> cells;
      cells.reserve(blocks[b].pairs.size());
      for (std::size_t i = 0; i < blocks[b].pairs.size(); ++i) {
        const auto [ch, n] = blocks[b].pairs[i];
        const auto& s = seen[b][i];
        OutCell c;
        c.channel = ch;
        // An empty owner never equals a group index, so an output in Main is neither lit nor dim.
        // If two groups hold the same output, only the first of them lights it.
        c.lit = s.owner == g;
        c.dim = s.owner && *s.owner != g;
        c.key = fmt::format("{}:{}", blocks[b].device, ch);
        c.device = blocks[b].device;
        c.number = std::to_string(n);
        if (c.lit)
          c.title = s.port + ": click to put it back in Main";
        else if (c.dim)
          c.title = fmt::format("{} is in {}", s.port,
                                group_name(state.groups[*s.owner].name, *s.owner + 1));
        else
          c.title = s.port + ": click to put it in this group";
        cells.push_back(std::move(c));
      }
      v.blocks.emplace_back(blocks[b].label, std::move(cells));
    }
    // Counts the outputs this group holds that cannot be reached now: the device is not open or
    // has too few outputs. With 8 outputs the channels are 0 to 7, so channel 8 is missing. An
    // output merely left out by the aliases does not count.
    for (const auto& [d, ch] : state.groups[g].outputs)
      if (std::none_of(open.begin(), open.end(), [&, d = d, ch = ch](const OpenDevice& o) {
            return o.id == d && o.outputs > ch;
          }))
        ++v.missing;
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::pair<std::string, std::uint16_t>> live_outputs(const proto::MixerState& state,
                                                                const proto::DelayGroup& group) {
  std::vector<std::pair<std::string, std::uint16_t>> out;
  for (const auto& o : group.outputs) {
    // An output is live only while its device is open and the zero-based channel is below the
    // device's output count.
    const auto* st = state_of(state, o.first);
    const auto* open = st ? proto::open_of(*st) : nullptr;
    if (open && open->outputs > o.second) out.push_back(o);
  }
  return out;
}

GroupsModel groups_model(const proto::MixerState& state) {
  auto m = groups_layout(state);
  // Latency is worked out from the whole state, so callers that do not need it can use
  // groups_layout alone.
  m.latency = proto::latency(state).budgets;
  return m;
}

GroupsModel groups_layout(const proto::MixerState& state) {
  GroupsModel m;
  m.main_budget = state.budget.ms;
  const auto* open = proto::open_of(state.device_state);
  // With no device open, 48000 stands in so the budget lines still have a rate to work with.
  m.rate = open ? open->rate : 48000;
  m.views = group_views(state);
  // Names and views both follow the order of state.groups, so one index serves for both.
  for (const auto& g : state.groups) m.names.emplace_back(g.name, live_outputs(state, g).size());
  return m;
}

void toggle_output(std::vector<proto::DelayGroup>& groups, std::size_t row,
                   std::pair<std::string, std::uint16_t> output) {
  // A row past the end is treated as already holding the output, so both cases end with the output
  // in no group, back in Main.
  const bool in = row >= groups.size() ||
                  std::find(groups[row].outputs.begin(), groups[row].outputs.end(), output) !=
                      groups[row].outputs.end();
  // Taking it out of every group first keeps an output in one group at most. If group 0 holds it
  // and row 1 is toggled, it moves to group 1; toggling row 1 again returns it to Main. `output`
  // is a copy, so the erasing cannot disturb it.
  for (auto& g : groups) std::erase(g.outputs, output);
  if (in) return;
  auto& outs = groups[row].outputs;
  outs.push_back(std::move(output));
  // Keeps the list ordered by device, then channel, whatever the order of the clicks.
  std::stable_sort(outs.begin(), outs.end());
}

std::pair<std::string, bool> budget_line(std::uint32_t samples, std::int64_t left,
                                         std::uint32_t rate) {
  // `left` is signed because a budget can be overrun. 480 samples left at 48000 gives 10.0 ms. The
  // warning uses the unrounded figure, so one sample over already warns although the text rounds
  // to zero.
  const float ms =
      static_cast<float>(left) * 1000.0f / static_cast<float>(proto::rate_or_one(rate));
  return {fmt::format("{} samples at {:.1f} kHz \u00b7 {:.1f} ms left", samples,
                      static_cast<float>(rate) / 1000.0f, ms),
          ms < 0};
}

proto::Limiter engine_limiter(const proto::MixerState* state, std::size_t index) {
  if (!state) return {};
  // Index 0 is Main, so group n sits at groups[n - 1], and an index equal to the group count is
  // still valid.
  if (index == 0) return state->limiter;
  if (index <= state->groups.size()) return state->groups[index - 1].limiter;
  return {};
}

proto::Limiter shown_limiter(const proto::Limiter& engine,
                             const std::optional<PendingLimiter>& pending, task::TimePoint now) {
  if (!pending || pending->limiter == engine) return engine;
  // The edit holds for strictly less than one second, then the engine's value returns even if it
  // never took the edit. A `now` earlier than the edit counts as fresh.
  if (now < pending->at || now - pending->at < std::chrono::seconds(1)) return pending->limiter;
  return engine;
}

}  // namespace ui::settings_screen
