// The levels page's columns, worked out from the console state alone.
#include <algorithm>
#include <unordered_map>

#include "src/port/unicode.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/serde/utf8.hpp"
#include "src/ui/levels/levels.hpp"

namespace ui::levels {

namespace {

// Null when the route does not start at a hardware input, so callers use it both as a test and to
// reach the port. The pointer is borrowed from the connection.
const proto::HwPort* hw_from(const proto::Connection& c) {
  const auto* hw = std::get_if<proto::source::Hw>(&c.from);
  return hw ? &hw->port : nullptr;
}

// Also the number of neighbouring channels the port takes up: two for a stereo port.
std::uint64_t bars(const proto::HwPort& port) {
  return port.width == proto::Width::Stereo ? 2 : 1;
}

// The pointers lead into `s.strips`, so the map must not outlive the state or a change to that
// vector. Should two strips share an id, emplace keeps the first.
std::unordered_map<std::uint32_t, const proto::Strip*> strips_by_id(const proto::MixerState& s) {
  std::unordered_map<std::uint32_t, const proto::Strip*> out;
  out.reserve(s.strips.size());
  for (const auto& strip : s.strips) out.emplace(strip.id.value, &strip);
  return out;
}

}  // namespace

LiveSet live_inputs(const std::optional<proto::MixerState>& state) {
  LiveSet live;
  if (!state) return live;
  const auto strips = strips_by_id(*state);
  for (const auto& c : state->connections) {
    if (!hw_from(c)) continue;
    // A route without a slot is live whichever slot its strip listens to. It goes in before its
    // destination is looked at, so a hardware-to-hardware route may be in the set too; inputs()
    // drops it by asking for a strip.
    if (!c.slot) {
      live.insert(c.id.value);
      continue;
    }
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    if (!to) continue;
    const auto it = strips.find(to->id.value);
    if (it == strips.end()) continue;
    // The console's slot is the default and the strip's own mode overrides it: with the console on
    // Primary, a strip set to Secondary takes its Secondary routes and loses its Primary ones.
    proto::InputSlot listens = state->input_slot;
    if (it->second->slot_mode == proto::SlotMode::Primary) listens = proto::InputSlot::Primary;
    if (it->second->slot_mode == proto::SlotMode::Secondary) listens = proto::InputSlot::Secondary;
    if (listens == *c.slot) live.insert(c.id.value);
  }
  return live;
}

std::vector<Group> inputs(const std::optional<proto::MixerState>& topology, const LiveSet& live) {
  std::vector<Group> groups;
  if (!topology) return groups;
  const auto& s = *topology;
  // Live routes by destination strip id, each list in the order of `connections`, which becomes
  // the order of a strip's columns.
  std::unordered_map<std::uint32_t, std::vector<const proto::Connection*>> fed;
  if (!s.connections.empty() && !live.empty())
    for (const auto& c : s.connections) {
      const auto* to = std::get_if<proto::dest::Strip>(&c.to);
      if (hw_from(c) && to && live.contains(c.id.value)) fed[to->id.value].push_back(&c);
    }
  const auto strips = strips_by_id(s);
  const auto naming = proto::naming_of(s);
  // Raised before the strip is looked up and before its routes are checked, so the printed number
  // is the place in console order: with inputs on the third strip alone, its column still reads 3.
  std::uint64_t position = 0;
  for (const auto id : proto::channel_order(s)) {
    ++position;
    const auto it = strips.find(id.value);
    if (it == strips.end()) continue;
    const proto::Strip& strip = *it->second;
    // Stays null both for a strip without a template and for a template id the state does not
    // hold; both go under "No template".
    const proto::Template* tpl = nullptr;
    if (strip.template_)
      for (const auto& t : s.templates)
        if (t.id == *strip.template_) {
          tpl = &t;
          break;
        }
    std::string key = tpl ? "t" + std::to_string(tpl->id) : "none";
    // Compared with the last block alone, so one block per template rests on channel_order giving
    // a template's strips side by side.
    if (groups.empty() || groups.back().key != key)
      groups.push_back(Group{std::move(key), tpl ? tpl->name : "No template", {}});
    const auto routes = fed.find(id.value);
    if (routes == fed.end()) continue;
    const std::string number = std::to_string(position);
    for (const auto* c : routes->second) {
      // Cannot be null here: `fed` took in just the connections that hw_from accepted.
      const auto& port = *hw_from(*c);
      groups.back().cells.push_back(Cell{
          .meter = "c" + std::to_string(c->id.value),
          .number = number,
          .name = strip.name,
          .title = number + " " + strip.name + " \u00b7 " + proto::port_label(naming, "In", port),
          .channels = bars(port),
          .color = strip.color,
      });
    }
  }
  // A block is opened before its strip's routes are known, so those that gained no column are
  // taken out here.
  std::erase_if(groups, [](const Group& g) { return g.cells.empty(); });
  return groups;
}

std::vector<Group> outputs(const std::optional<proto::MixerState>& state) {
  std::vector<Group> groups;
  if (!state) return groups;
  const auto& s = *state;
  const auto strips = strips_by_id(s);
  // Position in this list is a device's rank in the sort: the console's own device, then the
  // secondaries in their order.
  std::vector<const proto::DeviceInfo*> order;
  if (s.device) order.push_back(&*s.device);
  for (const auto& f : s.secondaries) order.push_back(&f.device);
  const auto naming = proto::naming_of(s);

  std::vector<OutRow> rows;
  for (const auto& c : s.connections) {
    const auto* from = std::get_if<proto::source::Strip>(&c.from);
    const auto* to = std::get_if<proto::dest::Hw>(&c.to);
    if (!from || !to) continue;
    const auto source = strips.find(from->id.value);
    if (source == strips.end()) continue;
    // A send strip shows under the strip it belongs to: number and title come from the port and
    // the sending strip, name and colour from the owner. If either strip is missing, the route
    // gives no column.
    const auto owner =
        strips.find(source->second->send_of ? source->second->send_of->value : from->id.value);
    if (owner == strips.end()) continue;
    const proto::HwPort& port = to->port;
    const bool stereo = port.width == proto::Width::Stereo;
    const std::uint32_t channel = port.channel;

    // The first alias of the port's device whose output run holds it; a stereo port that
    // leaves that run takes no alias at all.
    const proto::DeviceAlias* alias = nullptr;
    // Port channels count from 0, alias runs from 1 with both ends included. In a run 9 to 16,
    // channel 10 is output 11 and inside; a stereo port at channel 15 covers 16 and 17 and leaves
    // it.
    for (const auto& a : s.aliases) {
      if (a.device != port.device || !a.outputs) continue;
      const auto [first, last] = *a.outputs;
      if (channel + 1 < first || channel + 1 > last) continue;
      if (!stereo || channel + 2 <= last) alias = &a;
      // The search ends here even when the stereo test failed, so a later alias is not tried.
      break;
    }
    // Counted within the alias: channel 10 in a run starting at 9 gives 10 + 2 - 9 = 3. Without
    // one it is the plain output number, 11.
    const std::uint32_t n = alias ? channel + 2 - alias->outputs->first : channel + 1;
    std::string number =
        stereo ? std::to_string(n) + "\u2013" + std::to_string(n + 1) : std::to_string(n);

    OutRow row;
    if (alias) {
      row.key = "a" + std::to_string(alias->id);
      row.label = alias->name;
    } else {
      // The prefix keeps a device id apart from an alias id: device "7" gives "d7", alias 7 gives
      // "a7".
      row.key = "d" + port.device;
      const proto::DeviceInfo* record = nullptr;
      for (const auto* d : order)
        if (d->id == port.device) {
          record = d;
          break;
        }
      if (!record)
        for (const auto& d : s.devices)
          if (d.id == port.device) {
            record = &d;
            break;
          }
      if (!record) {
        row.label = port.device;
      } else if (const auto k = proto::same_name_ordinal(naming, record->id)) {
        row.label = record->name + " " + std::to_string(*k);
      } else {
        row.label = record->name;
      }
    }
    // A device outside `order` keeps the largest rank and so sorts after the ranked ones.
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i]->id == port.device) {
        row.rank = i;
        break;
      }
    row.device = port.device;
    row.channel = port.channel;
    // The meter key holds the channel counted from 0, while the printed number counts from 1.
    row.cell = Cell{
        .meter = "o" + port.device + ":" + std::to_string(port.channel),
        .number = std::move(number),
        .name = owner->second->name,
        .title = proto::port_label(naming, "Out", port) + " \u00b7 " + source->second->name,
        .channels = bars(port),
        .color = owner->second->color,
    };
    rows.push_back(std::move(row));
  }
  // Stable, so two routes to the same port keep the order they have in `connections`.
  std::stable_sort(rows.begin(), rows.end(), [](const OutRow& a, const OutRow& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.device != b.device) return a.device < b.device;  // unsigned bytes, a prefix first
    return a.channel < b.channel;
  });
  // A block stands where its first row falls, and later rows join it even when another block began
  // in between. An alias in the middle of a device therefore does not split the device's block.
  std::unordered_map<std::string, std::size_t> index;
  for (auto& row : rows) {
    // The map copies the key, so moving it into the group afterwards is harmless; `groups.size()`
    // is the index the new group is about to get.
    const auto [at, fresh] = index.emplace(row.key, groups.size());
    if (fresh) groups.push_back(Group{std::move(row.key), std::move(row.label), {}});
    groups[at->second].cells.push_back(std::move(row.cell));
  }
  return groups;
}

std::vector<std::string> words(std::string_view name) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    const std::size_t n = serde::utf8::decode(name, i, c);
    // An ill-formed byte is not white: it stays in its word.
    const std::size_t len = n == 0 ? 1 : n;
    if (n != 0 && cv::unicode::white_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(name.substr(i, len));
    }
    // At least 1 even when decoding fails, so the loop ends on any input.
    i += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace ui::levels
