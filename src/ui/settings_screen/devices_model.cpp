/*
 * Derives from a mixer state the rows, texts and choices that a device settings page shows, and
 * builds the records for new endpoints, streams and links. The functions keep no state between
 * calls: they read the state they are given and return values, except cut_aliases, which edits the
 * list passed to it. device_rows does the groundwork, and its rows go on to role_of, successor_of,
 * pane_status, network_line and remove_text; link_view plays the same part for link_lines.
 * add_device_choices asks next_device_id and new_endpoint what can still be made, so an offer and
 * the record behind it follow the same rules.
 */
#include "src/ui/settings_screen/devices_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace ui::settings_screen {

// Null when the source isn't a hardware port. The pointer leads into the connection, so it lasts
// no longer than that connection does.
const proto::HwPort* hw_from(const proto::Connection& c) {
  const auto* h = std::get_if<proto::source::Hw>(&c.from);
  return h ? &h->port : nullptr;
}
const proto::HwPort* hw_to(const proto::Connection& c) {
  const auto* h = std::get_if<proto::dest::Hw>(&c.to);
  return h ? &h->port : nullptr;
}

namespace {

// One end on the device is enough, and a patch with both ends on it still counts once in
// device_rows.
bool touches(const proto::Connection& c, std::string_view device) {
  const auto* f = hw_from(c);
  const auto* t = hw_to(c);
  return (f && f->device == device) || (t && t->device == device);
}

bool listed(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// A null state reads as opening: the device is in the session but no state has been reported for
// it yet.
std::string state_text(const proto::DeviceState* s) {
  if (!s) return "Opening\u2026";
  // DeviceState derives from its variant, so the cast hands std::visit the plain base.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, proto::device_state::Closed>) return "Not open";
        if constexpr (std::is_same_v<T, proto::device_state::Opening>) return "Opening\u2026";
        // Rate 48000, block 64, 8 inputs and 16 outputs read "Open · 48.0 kHz · 64 frames · 8 in /
        // 16 out".
        if constexpr (std::is_same_v<T, proto::device_state::Open>)
          return fmt::format("Open \u00b7 {:.1f} kHz \u00b7 {} frames \u00b7 {} in / {} out",
                             v.rate / 1000.0, v.block, v.inputs, v.outputs);
        if constexpr (std::is_same_v<T, proto::device_state::Lost>) return "Lost: " + v.reason;
      },
      static_cast<const proto::DeviceState::variant&>(*s));
}

bool is_open(const proto::DeviceState* s) {
  return s && proto::open_of(*s);
}

const proto::SecondaryState* follower_entry(const proto::MixerState& state, std::string_view id) {
  for (const auto& e : state.secondary_states)
    if (e.id == id) return &e;
  return nullptr;
}

// Takes a frame count with its fraction, rounds it and holds it within 8 to 19200. One millisecond
// at 44100 is 44.1 and gives 44; 100 ms at 192000 gives exactly 19200.
std::uint32_t frames_of(float ms_times_rate) {
  return static_cast<std::uint32_t>(std::clamp(std::round(ms_times_rate), 8.0f, 19200.0f));
}

// Fills the row's current block and its choices. The first choice stands for no block of the
// device's own and has the same key as row.block in that case, so the selection finds its entry.
// What follows depends on the device: an interface gets the general sizes, an endpoint gets what
// its format can run.
void block_choices(const proto::MixerState& state, const proto::DeviceInfo& d, DeviceRow& row) {
  std::optional<std::uint32_t> own;
  // Only an entry that holds Frames counts as the device's own block; any other kind leaves it on
  // the first choice.
  for (const auto& [id, b] : state.device_blocks)
    if (id == d.id)
      if (const auto* f = std::get_if<proto::device_block::Frames>(&b)) own = f->frames;
  row.block = own ? std::to_string(*own) : std::string();
  const std::string project =
      state.block_size ? fmt::format("Project ({})", *state.block_size) : std::string("Project");
  const auto* ep = proto::endpoint(state.endpoints, d.id);
  if (!ep) {
    row.blocks = {{"", project}};
    // Compares with the entry added last, so a repeated size is dropped only when the two are
    // neighbours.
    for (auto& c : app::texts::block_sizes(own))
      if (row.blocks.back() != c) row.blocks.push_back(std::move(c));
    return;
  }
  // A Native endpoint runs at a power of two from 8 to 1024, so the label shows what the chosen
  // block becomes.
  if (ep->format == proto::AoipFormat::Native) {
    row.blocks = {{"", project}};
    if (own) {
      std::uint32_t p = 1024;
      // Takes the first size that holds the chosen block: 100 gives 128. Above 1024 nothing
      // matches and p keeps its starting value, so 2000 shows as "2000 → 1024".
      for (std::uint32_t a : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u})
        if (a >= *own) {
          p = a;
          break;
        }
      row.blocks.emplace_back(std::to_string(*own), p == *own
                                                        ? std::to_string(*own)
                                                        : fmt::format("{} \u2192 {}", *own, p));
    }
    return;
  }
  // The other format has one period for each rate class, 1 ms at 48000 and at 96000. A different
  // block stays listed with an arrow to that period, so the stored value can still be shown as
  // selected.
  const std::uint32_t p = ep->rate <= 48000 ? 48 : 96;
  row.blocks = {{"", fmt::format("Default ({})", p)}, {std::to_string(p), std::to_string(p)}};
  if (own && *own != p)
    row.blocks.emplace_back(std::to_string(*own), fmt::format("{} \u2192 {}", *own, p));
}

}  // namespace

// One row for each device in use: the master, then the followers in session order, then the acting
// master if it is neither of these. Later code relies on this order, since the first row is taken
// as the master's.
std::vector<DeviceRow> device_rows(const proto::MixerState& state) {
  std::vector<proto::DeviceInfo> list;
  if (state.device) list.push_back(*state.device);
  for (const auto& s : state.secondaries) list.push_back(s.device);
  if (state.acting_master &&
      std::none_of(list.begin(), list.end(),
                   [&](const proto::DeviceInfo& d) { return d.id == *state.acting_master; })) {
    // An acting master that is missing from the known devices still gets a row, with its id as its
    // name.
    auto known =
        std::find_if(state.devices.begin(), state.devices.end(),
                     [&](const proto::DeviceInfo& d) { return d.id == *state.acting_master; });
    list.push_back(known != state.devices.end()
                       ? *known
                       : proto::DeviceInfo{*state.acting_master, *state.acting_master});
  }
  // The acting master holds the clock while there is one; otherwise the configured master does.
  const std::optional<std::string> clock_id =
      state.acting_master ? state.acting_master
                          : (state.device ? std::optional(state.device->id) : std::nullopt);
  // device_state belongs to the device that holds the clock, which need not be the configured
  // master. Its rate converts the frame counts of every row to milliseconds, with 48000 used while
  // it isn't open.
  const auto* clock_open = proto::open_of(state.device_state);
  const float rate =
      clock_open ? static_cast<float>(proto::rate_or_one(clock_open->rate)) : 48000.0f;
  const auto view = proto::naming_of(state);

  std::vector<DeviceRow> rows;
  rows.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& d = list[i];
    DeviceRow r;
    r.device = d;
    // Devices that share a name are told apart by a number after it; without an ordinal the name
    // stands alone.
    const auto n = proto::same_name_ordinal(view, d.id);
    r.title = n ? fmt::format("{} {}", d.name, *n) : d.name;
    const bool clock = clock_id && *clock_id == d.id;
    const auto* entry = follower_entry(state, d.id);
    // The clock holder's state is in device_state and the others' in their follower entries. With
    // neither, st is null: the row reads as opening, is not open and shows no fault.
    const proto::DeviceState* st = clock ? &state.device_state : (entry ? &entry->state : nullptr);
    r.status = state_text(st);
    r.open = is_open(st);
    r.fault = st && std::holds_alternative<proto::device_state::Lost>(*st);
    const auto* ep = proto::endpoint(state.endpoints, d.id);
    const auto* ln = ep ? nullptr : proto::link(state.links, d.id);
    if (ep) {
      r.endpoint = ep->id;
      r.kind = ep->format == proto::AoipFormat::Native ? "Native" : "AES67";
    } else if (ln) {
      r.link = ln->id;
      r.kind = "Tessarine";
    } else {
      r.kind = "Audio interface";
    }
    // A link counts as input-only by its id prefix alone, whether or not the state lists it.
    r.input_only = d.id.starts_with(proto::LinkConfig::kPrefix) || listed(state.input_only, d.id);
    r.first = i == 0;
    r.clock = clock;
    r.acting = state.acting_master && *state.acting_master == d.id;
    r.backup = state.backup_clock && *state.backup_clock == d.id;
    // An outsider holds the clock without belonging to the session. The first row is exempt
    // because the master isn't among the secondaries either.
    r.outsider =
        i != 0 && std::none_of(state.secondaries.begin(), state.secondaries.end(),
                               [&](const proto::Secondary& s) { return s.device.id == d.id; });
    // Tells that the master is open again while an acting master is still set. When another device
    // acts, device_state describes that one, so the master's own state has to come from its
    // follower entry.
    if (i == 0 && state.device && state.acting_master) {
      if (*state.acting_master == state.device->id)
        r.master_back = clock_open != nullptr;
      else
        r.master_back = entry && proto::open_of(entry->state);
    }
    r.patches = static_cast<std::size_t>(
        std::count_if(state.connections.begin(), state.connections.end(),
                      [&](const proto::Connection& c) { return touches(c, d.id); }));
    if (clock && clock_open) {
      const float block = static_cast<float>(clock_open->block);
      float in = block;
      // A Native endpoint's input is 8 frames shorter than its block: 64 frames at 48000 give
      // about 1.17 ms in and 1.33 ms out. The test for more than 8 keeps the unsigned subtraction
      // from reaching zero or wrapping.
      if (ep && ep->format == proto::AoipFormat::Native && clock_open->block > 8)
        in = static_cast<float>(clock_open->block - 8);
      r.latency = std::pair{in * 1000.0f / rate, block * 1000.0f / rate};
    } else if (!clock && entry && proto::open_of(entry->state)) {
      // Follower latencies are also frames at the clock holder's rate: 96 frames at 48000 are 2
      // ms.
      r.latency = std::pair{static_cast<float>(entry->in_latency) * 1000.0f / rate,
                            static_cast<float>(entry->out_latency) * 1000.0f / rate};
    }
    block_choices(state, d, r);
    rows.push_back(std::move(r));
  }
  return rows;
}

// The order of the tests decides: a backup that has taken over is shown as holding the clock, not
// as a backup.
std::string role_of(const DeviceRow& row) {
  if (row.acting) return "Holds the clock";
  if (row.first) return "Master";
  if (row.backup) return "Backup";
  return "Follower";
}

// Picks the device that takes over when the master is removed: the backup if it is usable, else
// the first usable row. An input-only, closed or outside device is passed over, and with no
// candidate the result is empty, which remove_text words differently.
std::optional<proto::DeviceInfo> successor_of(const std::vector<DeviceRow>& rows) {
  const auto usable = [](const DeviceRow& r) {
    return !r.first && !r.outsider && !r.input_only && r.open;
  };
  for (const auto& r : rows)
    if (usable(r) && r.backup) return r.device;
  for (const auto& r : rows)
    if (usable(r)) return r.device;
  return std::nullopt;
}

// An acting master from outside the session has a row but isn't a follower, so the size of the
// list would be too high.
std::size_t follower_count(const std::vector<DeviceRow>& rows) {
  return static_cast<std::size_t>(std::count_if(
      rows.begin(), rows.end(), [](const DeviceRow& r) { return !r.first && !r.outsider; }));
}

// Builds the status line in layers around row.status; the flag returned with it asks for a warning
// look. A follower's lock details need both a latency and a meter, and without them the plain
// status stays.
std::pair<std::string, bool> pane_status(const DeviceRow& row, const proto::DeviceMeter* meter) {
  std::string t = row.status;
  bool warn = row.fault;
  if (row.acting)
    t = fmt::format("Holds the clock while the master is away{} \u00b7 {}",
                    row.outsider ? ", from outside the session" : "", t);
  if (row.clock && row.latency) {
    t = fmt::format("{} \u00b7 in {:.1f} ms \u00b7 out {:.1f} ms", t, row.latency->first,
                    row.latency->second);
  } else if (!row.clock && row.latency && meter) {
    const char* lock = "Locking";
    switch (meter->lock) {
      case proto::Lock::Locking:
        lock = "Locking";
        break;
      case proto::Lock::Locked:
        lock = "Locked";
        break;
      case proto::Lock::Slipping:
        lock = "Slipping";
        break;
      case proto::Lock::Unlockable:
        lock = "Can't lock (at the correction's limit)";
        break;
      case proto::Lock::Lost:
        lock = "Lost";
        break;
    }
    // The override text replaces only the states in which the follower still tracks the clock.
    // Unlockable and Lost keep their own words, as they matter more, though the override still
    // raises the warning below.
    const bool drifting = meter->lock == proto::Lock::Locking ||
                          meter->lock == proto::Lock::Locked ||
                          meter->lock == proto::Lock::Slipping;
    if (meter->overridden && drifting)
      lock = "It drifted while Locked: drift-corrected until the engine restarts";
    // While the follower locks (or cannot), the estimate is no drift yet: the fill is still
    // settling and the steering, up to its limit, is in the figure. Not known: a dash.
    const bool known = meter->lock == proto::Lock::Locked || meter->lock == proto::Lock::Slipping;
    const std::string ppm = known ? fmt::format("{:+.1f}", meter->ppm) : std::string("\u2014");
    // The follower's latencies carry a plus sign and the clock holder's above do not. One slip
    // reads "1 slip", any other count "slips".
    t = fmt::format("{} \u00b7 {} ppm \u00b7 {} slip{} \u00b7 in +{:.1f} ms \u00b7 out +{:.1f} ms",
                    lock, ppm, meter->slips, meter->slips == 1 ? "" : "s", row.latency->first,
                    row.latency->second);
    warn = warn || meter->lock == proto::Lock::Slipping || meter->lock == proto::Lock::Unlockable ||
           meter->overridden;
  }
  // Comes last so that it is added to whichever text was built above.
  if (row.master_back) t = fmt::format("{} \u00b7 back: another device holds the clock", t);
  return {t, warn};
}

// Gives nothing unless the row is an open endpoint with a meter. The rates may be missing on their
// own, in which case dashes stand in for the figures. The flag warns on holdover and on a negative
// margin.
std::optional<std::pair<std::string, bool>> network_line(const DeviceRow& row,
                                                         const proto::DeviceMeter* meter,
                                                         const NetRates* rates) {
  if (!row.device.id.starts_with(proto::AoipConfig::kPrefix) || !row.open || !meter)
    return std::nullopt;
  // The leader is written as 16 hex digits with leading zeros, so 0x1a ends in "001a" and ids keep
  // one width.
  const std::string leader = fmt::format("{:016x}", meter->ptp_leader);
  std::string ptp;
  if (meter->ptp == 1)
    ptp = fmt::format("PTP locked to {} {:+.1f} ppm", leader, meter->ptp_ppm);
  else if (meter->ptp == 2)
    ptp = fmt::format("PTP holdover (lost {})", leader);
  else
    ptp = "PTP: no leader yet";
  const auto whole = [](float v) { return fmt::format("{}", std::lround(v)); };
  const std::string rx = rates ? whole(rates->packets_per_s) : "\u2014";
  const std::string tx = rates ? whole(rates->tx_packets_per_s) : "\u2014";
  std::string t = fmt::format("{} \u00b7 {} pkts/s \u00b7 {} concealed", ptp, rx, meter->concealed);
  // The largest value marks that there is no margin to show. Being positive, it doesn't set off
  // the warning below either.
  if (meter->margin_min_us != std::numeric_limits<std::int64_t>::max())
    t = fmt::format("{} \u00b7 margin {} \u00b5s", t, meter->margin_min_us);
  // Tests the running total rather than the rate, so an endpoint that has sent and then stopped
  // still shows its rate.
  if (meter->tx_packets != 0) t = fmt::format("{} \u00b7 TX {} pkts/s", t, tx);
  return std::pair{t, meter->ptp == 2 || meter->margin_min_us < 0};
}

// Words what removal does to the device's patches. The network case is tested before the master
// case, so the patches of an endpoint or link are described as removed even when it is a master
// without a successor. Only an interface in that position keeps its patches in the session.
std::string remove_text(const DeviceRow& row, const std::optional<proto::DeviceInfo>& successor) {
  const std::size_t n = row.patches;
  const bool network = row.endpoint || row.link;
  const char* es = n == 1 ? "" : "es";
  std::string s;
  if (n == 0)
    s = network ? "It leaves the network and its settings are gone." : "It isn't used any more.";
  else if (network)
    s = fmt::format(
        "It has {} patch{}: they fade out and are removed with it, and it leaves the "
        "network.",
        n, es);
  else if (row.first && !successor)
    s = fmt::format(
        "It has {} patch{}: they stay in the session and play again when this device "
        "is in use again.",
        n, es);
  else
    s = fmt::format("It has {} patch{}: they fade out and are removed with it.", n, es);
  if (successor) return fmt::format("{} becomes the master (one dropout). {}", successor->name, s);
  return s;
}

// Keeps the order of the known devices and leaves out those present. With no master yet, an
// input-only device isn't offered, just as successor_of doesn't choose one as master.
std::vector<std::pair<std::string, std::string>> add_choices(
    const std::vector<proto::DeviceInfo>& known, const std::vector<proto::DeviceInfo>& present,
    bool has_master, const std::vector<std::string>& input_only) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& d : known) {
    if (std::any_of(present.begin(), present.end(),
                    [&](const proto::DeviceInfo& p) { return p.id == d.id; }))
      continue;
    if (!has_master && listed(input_only, d.id)) continue;
    out.emplace_back(d.id, d.name);
  }
  return out;
}

AddChoices add_device_choices(const proto::MixerState& state) {
  AddChoices c;
  const bool master = state.device.has_value();
  const std::size_t followers = state.secondaries.size();
  // With the followers full the interface list stays empty, even if no master is set.
  if (followers < kMaxFollowers) {
    std::vector<proto::DeviceInfo> present;
    if (state.device) present.push_back(*state.device);
    for (const auto& s : state.secondaries) present.push_back(s.device);
    // Endpoints and links have offers of their own below, so they are kept out of the interfaces.
    for (auto& p : add_choices(state.devices, present, master, state.input_only))
      if (!p.first.starts_with(proto::AoipConfig::kPrefix) &&
          !p.first.starts_with(proto::LinkConfig::kPrefix))
        c.interfaces.push_back(std::move(p));
  }
  c.no_adapter = state.network.ifaces.empty();
  // Full followers block an endpoint only when there is a master: without one, the new device can
  // still take the master's place.
  c.slots_full = master && followers >= kMaxFollowers;
  c.ids_full = !next_device_id(state, proto::AoipConfig::kPrefix);
  c.network_ok =
      !c.no_adapter && state.endpoints.size() < kMaxEndpoints && !c.slots_full && !c.ids_full;
  if (!master)
    c.link_offer = {false, "Add the master device first: a link follows it"};
  else if (followers >= kMaxFollowers || state.links.size() >= kMaxLinks ||
           !next_device_id(state, proto::LinkConfig::kPrefix))
    c.link_offer = {false, "No more devices"};
  else
    c.link_offer = {true, "Audio from Vantorell or Quellmarine"};
  // A trial run of new_endpoint whose result is dropped. It covers adapters and numbers but not
  // the device limits, so native_ok has to be read together with network_ok.
  c.native_ok = new_endpoint(state, "native").has_value();
  return c;
}

// network_ok already rules out a missing adapter and used-up numbers, so when only native_ok fails
// the cause must be that each adapter has its Native endpoint. That is why this case can name it.
std::string native_subtitle(const AddChoices& c) {
  if (c.ids_full && !c.no_adapter) return "No more devices";
  if (c.network_ok && !c.native_ok) return "One per network adapter: each has one";
  if (c.no_adapter) return "No network adapter with an IPv4 address";
  if (c.network_ok) return "Dante-compatible: patched in Dante Controller";
  return "No more network devices";
}

// A missing adapter is named ahead of used-up numbers, hence the extra condition in the first
// test.
std::string aes67_subtitle(const AddChoices& c) {
  if (c.ids_full && !c.no_adapter) return "No more devices";
  if (c.no_adapter) return "No network adapter with an IPv4 address";
  if (c.network_ok) return "Receives announced streams, sends its own";
  return "No more network devices";
}

// Starts with a leeway of 1 ms at the clock holder's rate, 96 frames at 96000, or 48 frames while
// that device isn't open.
proto::LinkConfig new_link(const proto::MixerState& state, std::uint32_t id) {
  proto::LinkConfig l;
  l.id = id;
  l.name = fmt::format("Tessarine {}", id);
  l.ins = 2;
  l.outs = 0;
  const auto* open = proto::open_of(state.device_state);
  l.leeway = open ? frames_of(static_cast<float>(open->rate) / 1000.0f) : 48;
  l.auto_ = false;
  l.period = 32;
  return l;
}

std::optional<std::uint32_t> device_number(std::string_view name, std::string_view prefix) {
  return proto::device_number(name, prefix);
}

// Gives the highest number in use plus one and doesn't fill gaps. Patches, blocks, aliases and
// groups count as well as the devices themselves, because they can still name a removed device and
// a new one with its number would inherit them. With endpoint 1 present and an alias left on
// number 3, the next is 4.
std::optional<std::uint32_t> next_device_id(const proto::MixerState& state,
                                            std::string_view prefix) {
  std::optional<std::uint32_t> top;
  const auto see = [&](std::string_view name) {
    if (auto n = device_number(name, prefix)) top = top ? std::max(*top, *n) : *n;
  };
  for (const auto& c : state.connections) {
    if (const auto* f = hw_from(c)) see(f->device);
    if (const auto* t = hw_to(c)) see(t->device);
  }
  for (const auto& [id, b] : state.device_blocks) see(id);
  for (const auto& a : state.aliases) see(a.device);
  for (const auto& g : state.groups)
    for (const auto& o : g.outputs) see(o.first);
  for (const auto& e : state.endpoints) see(e.device_name());
  for (const auto& l : state.links) see(l.device_name());
  if (!top) return 1;
  // One more would wrap to 0, so the numbers are used up and callers must handle the empty result.
  if (*top == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return *top + 1;
}

// Builds the record without adding it to the state. Any kind other than "native" gives an AES67
// endpoint on the first adapter. The result is empty without an adapter, without a free number or,
// for Native, when each adapter already has such an endpoint.
std::optional<proto::AoipConfig> new_endpoint(const proto::MixerState& state,
                                              std::string_view kind) {
  const auto& ifaces = state.network.ifaces;
  if (ifaces.empty()) return std::nullopt;
  const bool native = kind == "native";
  const proto::NetIface* on = &ifaces.front();
  if (native) {
    on = nullptr;
    // Matches adapters by address. An endpoint occupies one for Native use as soon as either of
    // its native channel counts isn't zero; AES67 endpoints on the same address don't count.
    for (const auto& a : ifaces)
      if (std::none_of(state.endpoints.begin(), state.endpoints.end(),
                       [&](const proto::AoipConfig& e) {
                         return e.iface == a.addr && (e.native_tx != 0 || e.native_rx != 0);
                       })) {
        on = &a;
        break;
      }
    if (!on) return std::nullopt;
  }
  const auto id = next_device_id(state, proto::AoipConfig::kPrefix);
  if (!id) return std::nullopt;
  proto::AoipConfig e;
  e.id = *id;
  // The number goes into the default name only when other endpoints exist.
  e.name = proto::AoipConfig::default_name(
      state.network.host, state.endpoints.empty() ? std::nullopt : std::optional(*id));
  e.iface = on->addr;
  e.rate = 48000;
  e.ptp_domain = 0;
  if (native) {
    e.format = proto::AoipFormat::Native;
    e.native_tx = 64;
    e.native_rx = 128;
  } else {
    e.format = proto::AoipFormat::Aes67;
    // new_stream reads the endpoint's address, rate and native channels, so these must be set
    // before this call.
    e.transmits.push_back(new_stream(state, e));
  }
  return e;
}

// Chooses a group address, a name and a channel count that fit beside the existing streams. The
// caller adds the result; until then a second call would choose the same again.
proto::AoipTx new_stream(const proto::MixerState& state, const proto::AoipConfig& endpoint) {
  const std::size_t n = endpoint.transmits.size();
  const std::uint8_t o3 = endpoint.iface.octets[2], o4 = endpoint.iface.octets[3];
  // A group is taken only together with port 5004, the port that the new stream gets. Streams
  // sent, received and announced on the network all count.
  const auto used = [&](const proto::Ipv4& g) {
    for (const auto& e : state.endpoints) {
      for (const auto& r : e.receives)
        if (r.group == g && r.port == 5004) return true;
      for (const auto& t : e.transmits)
        if (t.group == g && t.port == 5004) return true;
    }
    // The endpoint may be a draft that isn't in the state yet, so its own streams are checked
    // separately.
    for (const auto& t : endpoint.transmits)
      if (t.group == g && t.port == 5004) return true;
    for (const auto& s : state.network.streams)
      if (s.group == g && s.port == 5004) return true;
    return false;
  };
  // The third octet comes from the adapter and the last one wraps: 250 + 10 gives 4.
  const auto at = [&](std::size_t x) {
    return proto::Ipv4::of(239, 69, o3, static_cast<std::uint8_t>(x % 256));
  };
  proto::AoipTx t;
  bool found = false;
  for (std::size_t i = 0; i < 255 && !found; ++i)
    if (!used(at(o4 + n + i))) {
      t.group = at(o4 + n + i);
      found = true;
    }
  // The loop covers 255 candidates and this tries the last of the 256. If that is taken too, the
  // group derived from the adapter is used although it is shared.
  if (!found) t.group = !used(at(o4 + n + 255)) ? at(o4 + n + 255) : at(o4);
  const auto taken = [&](const std::string& name) {
    for (const auto& e : state.endpoints)
      for (const auto& x : e.transmits)
        if (x.name == name) return true;
    for (const auto& x : endpoint.transmits)
      if (x.name == name) return true;
    return false;
  };
  t.name = "Corvalune";
  // The bare name is tried first, then the numbers from 2 up, against the streams of all endpoints
  // and of the draft.
  for (std::uint32_t k = 2; taken(t.name); ++k) t.name = fmt::format("Corvalune {}", k);
  t.port = 5004;
  // Native channels and streams share 64 channels. With 60 in use the new stream gets 4; with 64
  // or more it gets 0, and the test before the subtraction keeps it from wrapping. Otherwise it
  // gets 8 channels up to 48000 and 5 above.
  std::uint32_t use = endpoint.native_tx;
  for (const auto& x : endpoint.transmits) use += x.channels;
  use = std::min<std::uint32_t>(use, 65535);
  const std::uint32_t free = use > 64 ? 0 : 64 - use;
  t.channels = static_cast<std::uint16_t>(
      std::min<std::uint32_t>({8u, free, endpoint.rate <= 48000 ? 10u : 5u}));
  return t;
}

// Finds what would lose its channel on one side of the device, where keep says which channels
// stay. Group outputs are counted only for the output side, as groups hold no inputs.
Orphans orphans(const proto::MixerState& state, std::string_view device, bool outputs,
                const KeepFn& keep) {
  Orphans o;
  for (const auto& c : state.connections) {
    const auto* p = outputs ? hw_to(c) : hw_from(c);
    if (p && p->device == device && !keep(p->channel)) o.patches.push_back(c.id);
  }
  if (outputs)
    for (const auto& g : state.groups)
      for (const auto& [d, ch] : g.outputs)
        if (d == device && !keep(ch)) ++o.group_outputs;
  return o;
}

// Reads "1 patch and 2 group outputs", or just the patches when no group output is affected.
std::string orphans_text(std::size_t patches, std::size_t group_outputs) {
  std::string t = fmt::format("{} patch{}", patches, patches == 1 ? "" : "es");
  if (group_outputs == 0) return t;
  return fmt::format("{} and {} group output{}", t, group_outputs, group_outputs == 1 ? "" : "s");
}

// Edits the list in place. Alias channels count from 1, so a cut of 6 turns 5-8 into 5-6, while a
// cut of 4 drops that range. An alias left with neither inputs nor outputs is erased.
void cut_aliases(std::vector<proto::DeviceAlias>& aliases, std::string_view device, bool outputs,
                 std::uint16_t cut) {
  for (auto& a : aliases) {
    if (a.device != device) continue;
    auto& range = outputs ? a.outputs : a.inputs;
    if (!range) continue;
    if (range->first <= cut)
      range->second = std::min(range->second, cut);
    else
      range.reset();
  }
  std::erase_if(aliases, [](const proto::DeviceAlias& a) { return !a.inputs && !a.outputs; });
}

// Records both ends of each patch for still_same to compare later. Ids that are no longer in the
// state are left out.
std::vector<CheckedPatch> checked_patches(const proto::MixerState& state,
                                          const std::vector<proto::ConnId>& ids) {
  std::vector<CheckedPatch> out;
  for (const auto id : ids)
    for (const auto& c : state.connections)
      if (c.id == id) {
        out.push_back({c.id, c.from, c.to});
        break;
      }
  return out;
}

// Returns only the patches that still run between the recorded ends. One that was removed or
// rerouted in the meantime drops out, so an earlier answer isn't applied to a different patch.
std::vector<proto::ConnId> still_same(const proto::MixerState& state,
                                      const std::vector<CheckedPatch>& patches) {
  std::vector<proto::ConnId> out;
  for (const auto& p : patches)
    for (const auto& c : state.connections)
      if (c.id == p.id) {
        if (c.from == p.from && c.to == p.to) out.push_back(p.id);
        break;
      }
  return out;
}

// Gives the title and text of the question to ask before a channel count shrinks, or nothing when
// the count doesn't shrink or nothing is lost by it. The cut is passed apart from the new count:
// it alone decides what is lost.
std::optional<std::pair<std::string, std::string>> cut_question(
    const proto::MixerState& state, std::string_view device, bool outputs, std::uint16_t old_count,
    std::uint16_t new_count, std::uint16_t cut) {
  std::size_t trimmed = 0;
  // Counts an alias that lies wholly past the cut too, although cut_aliases removes that range
  // instead of shortening it.
  for (const auto& a : state.aliases) {
    const auto& range = outputs ? a.outputs : a.inputs;
    if (a.device == device && range && range->second > cut) ++trimmed;
  }
  // Patch channels count from 0 and alias channels from 1. A cut of 8 therefore keeps channels 0-7
  // here and alias channels 1-8 above.
  const auto o = orphans(state, device, outputs, [cut](std::uint16_t c) { return c < cut; });
  if (new_count >= old_count || (o.patches.empty() && o.group_outputs == 0 && trimmed == 0))
    return std::nullopt;
  const std::string alias_end = trimmed == 0 ? std::string()
                                : trimmed == 1
                                    ? std::string(", and 1 alias is cut to fit")
                                    : fmt::format(", and {} aliases are cut to fit", trimmed);
  return std::pair{
      fmt::format("{} {} \u2192 {}?", outputs ? "Outputs" : "Inputs", old_count, new_count),
      fmt::format("{} on the channels past {} are removed{}. The device reopens (a short dropout).",
                  orphans_text(o.patches.size(), o.group_outputs), cut, alias_end)};
}

}  // namespace ui::settings_screen

namespace ui::settings_screen {

// Copies the parts of the state that concern devices and leaves the rest at their defaults. A
// function given the slice sees a default for a field not copied here, so one that starts to read
// another field needs it added.
proto::MixerState device_slice(const proto::MixerState& s) {
  proto::MixerState o;
  o.connections = s.connections;
  o.budget = s.budget;
  o.limiter = s.limiter;
  o.groups = s.groups;
  o.device = s.device;
  o.secondaries = s.secondaries;
  o.endpoints = s.endpoints;
  o.links = s.links;
  o.link_status = s.link_status;
  o.aliases = s.aliases;
  o.block_size = s.block_size;
  o.device_blocks = s.device_blocks;
  o.device_state = s.device_state;
  o.secondary_states = s.secondary_states;
  o.acting_master = s.acting_master;
  o.backup_clock = s.backup_clock;
  o.devices = s.devices;
  o.input_only = s.input_only;
  o.network = s.network;
  return o;
}

namespace {
// Finds a link's state by the rule device_rows uses: device_state if the link holds the clock,
// else its follower entry, else null. The entry is handed out in both cases, since link_view takes
// the latency from it.
const proto::DeviceState* link_state(const proto::MixerState& s, const std::string& device,
                                     const proto::SecondaryState** entry) {
  const std::optional<std::string> clock =
      s.acting_master ? s.acting_master : (s.device ? std::optional(s.device->id) : std::nullopt);
  *entry = nullptr;
  for (const auto& e : s.secondary_states)
    if (e.id == device) *entry = &e;
  if (clock && *clock == device) return &s.device_state;
  return *entry ? &(*entry)->state : nullptr;
}

// For use as a divisor: a rate of 0 becomes 1.
float rate_prime(std::uint32_t rate) {
  return rate <= 1 ? 1.0f : static_cast<float>(rate);
}
}  // namespace

// Gathers what the page shows of one link, or nothing if the id isn't in the state, for instance
// after the link was removed.
std::optional<LinkView> link_view(const proto::MixerState& s, std::uint32_t id) {
  const auto l = std::find_if(s.links.begin(), s.links.end(),
                              [&](const proto::LinkConfig& x) { return x.id == id; });
  if (l == s.links.end()) return std::nullopt;
  LinkView v;
  v.config = *l;
  for (const auto& st : s.link_status)
    if (st.id == id) {
      v.status = st;
      break;
    }
  const auto* open = proto::open_of(s.device_state);
  v.rate = open ? open->rate : 48000;
  const proto::SecondaryState* entry = nullptr;
  const auto* st = link_state(s, l->device_name(), &entry);
  // The null test must come first, as the branches after it dereference st.
  if (!st || std::holds_alternative<proto::device_state::Opening>(*st)) {
    v.status_text = "Opening\u2026";
  } else if (std::holds_alternative<proto::device_state::Closed>(*st)) {
    v.status_text = "Not open";
  } else if (const auto* lost = std::get_if<proto::device_state::Lost>(&*st)) {
    v.status_text = "Lost: " + lost->reason;
    v.warn = true;
  } else {
    // The reported input latency goes before the configured leeway, which serves only while there
    // is no entry. 48 frames at 48000 read "Input latency 1.00 ms".
    const std::uint32_t frames = entry ? entry->in_latency : l->leeway;
    const float r = open ? static_cast<float>(proto::rate_or_one(open->rate)) : 48000.0f;
    const float ms = static_cast<float>(frames) * 1000.0f / r;
    v.status_text = l->auto_
                        ? fmt::format("Input latency {:.0f} ms (Auto's cap, in the budget)", ms)
                        : fmt::format("Input latency {:.2f} ms", ms);
  }
  v.networks = {{"", "All networks"}, {"lo", "This computer"}};
  // An adapter name is listed once, with the first address found for it.
  for (const auto& a : s.network.ifaces)
    if (std::none_of(v.networks.begin(), v.networks.end(),
                     [&](const app::texts::Choice& c) { return c.first == a.name; }))
      v.networks.emplace_back(a.name, fmt::format("{} \u00b7 {}", a.name, a.addr.text()));
  // A configured network whose adapter is gone stays in the list, so the current choice can still
  // be shown. The missing flag also changes the beacon text in link_lines.
  if (std::none_of(v.networks.begin(), v.networks.end(),
                   [&](const app::texts::Choice& c) { return c.first == l->network; })) {
    v.networks.emplace_back(l->network, fmt::format("{} \u00b7 not on this computer", l->network));
    v.missing = true;
  }
  return v;
}

// The keys are frames at the given rate and the labels are milliseconds: at 48000, 0.25 ms is "12"
// and 200 ms is "9600". The last key, "auto", isn't a number, so a reader of the choice must test
// for it before converting.
app::texts::Choices latency_entries(const proto::LinkConfig& link, std::uint32_t rate) {
  app::texts::Choices out;
  for (const double ms : {0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0})
    out.emplace_back(std::to_string(static_cast<std::uint64_t>(std::round(ms * rate / 1000.0))),
                     app::texts::ms_label(static_cast<float>(ms)));
  // A leeway that matches no preset gets an entry of its own, after the presets and not in order
  // of size.
  const std::string cur = std::to_string(link.leeway);
  if (std::none_of(out.begin(), out.end(),
                   [&](const app::texts::Choice& c) { return c.first == cur; }))
    out.emplace_back(
        cur, app::texts::ms_label(static_cast<float>(link.leeway) * 1000.0f / rate_prime(rate)));
  out.emplace_back("auto", "Auto (Wi-Fi)");
  return out;
}

// A current count outside the list is added at its end, so that it can be shown as selected.
app::texts::Choices count_entries(std::vector<std::uint16_t> counts, std::uint16_t current) {
  if (std::find(counts.begin(), counts.end(), current) == counts.end()) counts.push_back(current);
  app::texts::Choices out;
  for (auto n : counts) out.emplace_back(std::to_string(n), std::to_string(n));
  return out;
}

// Returns the lines from top to bottom, each with its warning flag. The status comes first, and
// the figures on late and missing frames follow only while a peer holds the link.
std::vector<std::pair<std::string, bool>> link_lines(const LinkView& v) {
  std::vector<std::pair<std::string, bool>> out{{v.status_text, v.warn}};
  const auto& st = v.status;
  const float rp = rate_prime(v.rate);
  if (st && st->no_beacons)
    out.emplace_back(
        v.missing ? fmt::format("No beacons: {} is not on this computer", v.config.network)
                  : fmt::format("No beacons: {} has no broadcast address (a VPN?): pick another "
                                "network",
                                v.config.network),
        true);
  const bool held = st && !st->peer.empty();
  out.emplace_back(held ? "Held by " + st->peer : "Waiting for Vantorell or Quellmarine to use it",
                   false);
  if (!held) return out;
  std::string late = fmt::format("Late {} \u00b7 missing {}", st->late, st->holes + st->empty);
  if (st->margin_us) late += fmt::format(" \u00b7 margin {:.1f} ms", *st->margin_us / 1000.0);
  if (st->saved != 0) late += fmt::format(" \u00b7 {} saved by a repeat", st->saved);
  out.emplace_back(late, false);
  // The leeway in use as reported wins over the configured one; 0 means none was reported. The
  // 64-bit type keeps the product below from overflowing.
  const std::uint64_t eff = st->leeway != 0 ? st->leeway : v.config.leeway;
  // From 20 ms up, 960 frames at 48000, or with Auto on, dropouts are told as notes without a
  // warning. Below that, missed frames bring a warning that points to a longer leeway.
  if (v.config.auto_ || eff * 1000 >= std::uint64_t{v.rate} * 20) {
    std::vector<std::string> notes;
    // The longest dropout is in frames: 24000 at 48000 read as 0.5 s.
    if (st->dropouts_hour == 1)
      notes.push_back(fmt::format("1 short dropout in the last hour, {:.1f} s",
                                  static_cast<double>(st->dropout_longest) / rp));
    else if (st->dropouts_hour > 1)
      notes.push_back(fmt::format("{} short dropouts in the last hour, longest {:.1f} s",
                                  st->dropouts_hour,
                                  static_cast<double>(st->dropout_longest) / rp));
    // Above 100 ms, the leeway that with_network sets for Wi-Fi, Auto has grown it: more than 4800
    // frames at 48000.
    if (v.config.auto_ && eff > std::uint64_t{v.rate} * 100 / 1000)
      notes.push_back(fmt::format("leeway grown to {} to ride out this network's pauses",
                                  app::texts::ms_label(static_cast<float>(eff) * 1000.0f / rp)));
    std::string t;
    for (const auto& n : notes) t += (t.empty() ? "" : " \u00b7 ") + n;
    // The leeway note starts with a small letter and may stand first, so the joined line gets its
    // capital here. A line that starts with a digit is unchanged.
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
    if (!t.empty()) out.emplace_back(t, false);
  } else if (st->late + st->holes + st->empty != 0) {
    out.emplace_back(fmt::format("Frames were missed at {}: a longer leeway holds more",
                                 app::texts::ms_label(static_cast<float>(eff) * 1000.0f / rp)),
                     true);
  }
  return out;
}

// Returns the link moved to another network, with a leeway to suit it. Choosing all networks
// leaves leeway and Auto as they were.
proto::LinkConfig with_network(proto::LinkConfig link, const std::string& network,
                               const std::vector<proto::NetIface>& ifaces, std::uint32_t rate) {
  link.network = network;
  if (network.empty()) return link;
  const float r = static_cast<float>(rate);
  // A name that matches no adapter counts as not being Wi-Fi.
  const bool wifi = std::any_of(ifaces.begin(), ifaces.end(), [&](const proto::NetIface& a) {
    return a.name == network && a.wifi;
  });
  // Wi-Fi starts with 100 ms, 4800 frames at 48000, and Auto on. On other networks a leeway of up
  // to 3 ms, 144 frames at 48000, is kept if Auto was off; a longer or automatic one goes back to
  // 1 ms, so a Wi-Fi leeway isn't carried over.
  if (wifi) {
    link.leeway = frames_of(r * 100.0f / 1000.0f);
    link.auto_ = true;
  } else if (link.auto_ ||
             link.leeway > static_cast<std::uint32_t>(std::round(r * 3.0f / 1000.0f))) {
    link.leeway = frames_of(r / 1000.0f);
    link.auto_ = false;
  }
  return link;
}

}  // namespace ui::settings_screen
