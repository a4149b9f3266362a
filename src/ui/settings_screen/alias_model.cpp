/*
 * Works out what the device alias settings show and what an edit to them would do. The view half
 * joins aliases with preamp links, listed consoles and endpoint subscriptions into texts and
 * options. The edit half works on copies: plan_range writes the new range, place_range shifts the
 * aliases it runs into, and the result is compared with the old list to word the question put to
 * the user. Alias ranges count channels from 1 with both ends included, while hardware ports count
 * from 0, so the code adds or subtracts 1 wherever the two meet.
 */
#include "src/ui/settings_screen/alias_model.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "src/proto/records/devices/preamp_link.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::settings_screen {

// The size check comes first because std::equal reads as many characters from b as a has. The
// casts keep bytes above 127 from reaching tolower as negative values, which is undefined.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {

const auto iequal = ascii_iequal;

// Both branches are members of the same type, so this returns a reference into the alias and not a
// copy. The overload below relies on the same to let callers assign a range.
const std::optional<proto::AliasRange>& side_of(const proto::DeviceAlias& a, bool outputs) {
  return outputs ? a.outputs : a.inputs;
}
std::optional<proto::AliasRange>& side_of(proto::DeviceAlias& a, bool outputs) {
  return outputs ? a.outputs : a.inputs;
}

// Takes a channel counted from 1. A missing range covers nothing, and neither does one whose end
// lies before its start.
bool covers(const std::optional<proto::AliasRange>& r, std::uint32_t channel) {
  return r && channel >= r->first && channel <= r->second;
}

std::string dash(const proto::AliasRange& r) {
  return fmt::format("{}\u2013{}", r.first, r.second);
}

// The subscriptions of the alias's endpoint that feed its inputs.
std::vector<const proto::NativeSub*> feeding(const proto::MixerState& s,
                                             const proto::DeviceAlias& a) {
  // The pointers lead into s.endpoints, so the result must not outlive the state or a change to
  // that list.
  std::vector<const proto::NativeSub*> out;
  const auto* e = proto::endpoint(s.endpoints, a.device);
  if (!a.inputs || !e) return out;
  std::uint32_t sum = 0;
  // Native subscriptions are numbered after the channels of the receives. With receives of 8 and 2
  // channels, a subscription with rx 3 is channel 13. Both sums stop at 65535.
  for (const auto& r : e->receives) sum = std::min<std::uint32_t>(65535, sum + r.channels);
  for (const auto& n : e->native_subs) {
    const auto ch = std::min<std::uint32_t>(65535, sum + n.rx);
    if (covers(a.inputs, ch)) out.push_back(&n);
  }
  return out;
}

std::string waiting_suffix(const proto::MixerState& s, const proto::DeviceAlias& a) {
  if (!a.inputs) return {};
  std::size_t g = 0, p = 0;
  for (const auto& [port, saved] : s.preamp_values) {
    // Ports count from 0 and the alias range from 1, hence the added 1.
    if (port.device != a.device || !covers(a.inputs, port.channel + 1u)) continue;
    g += saved.gain_db.has_value();
    // Phantom counts when it is saved as on; a saved off or no saved value adds nothing.
    p += saved.phantom == std::optional<bool>(true);
  }
  // The text starts with its own separator so it can be appended to a status as it is. Two gains
  // and one phantom give " · 2 gains, 48V on 1 waiting".
  if (g > 0 && p > 0)
    return fmt::format(" \u00b7 {} gain{}, 48V on {} waiting", g, text::plural(g), p);
  if (g > 0) return fmt::format(" \u00b7 {} gain{} waiting", g, text::plural(g));
  if (p > 0) return fmt::format(" \u00b7 48V on {} waiting", p);
  return {};
}

std::string link_status(const proto::MixerState& s, const proto::DeviceAlias& a,
                        const proto::PreampLink& link,
                        const std::vector<const proto::NativeSub*>& subs) {
  const auto w = waiting_suffix(s, a);
  // The link's own address wins; otherwise the listed console with the same serial supplies one,
  // if there is one.
  std::optional<proto::Ipv4> address = link.address;
  if (!address)
    for (const auto& c : s.consoles)
      if (c.serial == link.serial) {
        address = c.address;
        break;
      }
  // An alias can have several preamp entries, and one online entry is enough. A lock counts only
  // from an entry that is online.
  bool online = false, locked = false;
  for (const auto& p : s.preamps)
    if (p.alias == a.id) {
      online = online || p.online;
      locked = locked || (p.online && p.locked);
    }
  // The order of the cases decides: a link without a serial or a Dante name reports that before
  // its connection is looked at. Online states leave out the waiting values, and an offline
  // console shows its address only when nothing is waiting.
  std::string status;
  if (link.serial.empty())
    status = "Offline" + w;
  else if (link.transmitter.empty())
    status = "Pick the Dante name of its card" + w;
  else if (locked)
    status = "Online \u00b7 Remote Lock on: read only";
  else if (address && online)
    status = "Online at " + address->text();
  else if (address && w.empty())
    status = "Offline at " + address->text();
  else if (address)
    status = "Offline" + w;
  else
    status = "Not found" + w;
  // Points out inputs fed by a device other than the linked card. The count takes in each
  // mismatching subscription, and the name shown is that of the first.
  if (!subs.empty() && !link.transmitter.empty()) {
    std::size_t n = 0;
    const proto::NativeSub* first = nullptr;
    for (const auto* sub : subs)
      if (!iequal(sub->device, link.transmitter)) {
        ++n;
        if (!first) first = sub;
      }
    if (n > 0)
      status += fmt::format(" \u00b7 {} channel{} from {}", n, text::plural(n), first->device);
  }
  return status;
}

}  // namespace

ConsoleView console_view(const proto::MixerState& s, const proto::DeviceAlias& a) {
  ConsoleView v;
  for (const auto& l : s.preamp_links)
    if (l.alias == a.id) {
      // The first link for the alias is the one shown.
      v.link = l;
      break;
    }
  const auto subs = feeding(s, a);
  // Collects each feeding device once, ignoring case, in the order and spelling first met.
  for (const auto* n : subs)
    if (std::none_of(v.sources.begin(), v.sources.end(),
                     [&](const std::string& x) { return iequal(x, n->device); }))
      v.sources.push_back(n->device);
  if (!a.inputs)
    v.blocked = "Inputs only: an alias without inputs has no preamps";
  else if (!proto::endpoint(s.endpoints, a.device))
    v.blocked = "Needs a network endpoint";
  // The first string is the option's value, the second its label. Console options use the serial
  // as value, and the empty value matches a link without a serial.
  v.options.emplace_back("none", "None");
  if (v.blocked.empty()) {
    v.options.emplace_back("", "Wing (offline)");
    std::vector<const proto::ConsoleInfo*> order;
    // Holds pointers into s.consoles, not copies, because the twin test below tells a console from
    // its namesakes by address in memory.
    for (const auto& c : s.consoles) order.push_back(&c);
    // Consoles that already feed this alias come first; within both groups the listed order stays.
    std::stable_partition(order.begin(), order.end(), [&](const proto::ConsoleInfo* c) {
      return std::any_of(v.sources.begin(), v.sources.end(),
                         [&](const std::string& x) { return iequal(x, c->name); });
    });
    for (const auto* c : order) {
      // Two consoles with the same name get their addresses added, or the user couldn't tell them
      // apart.
      const bool twin =
          std::any_of(s.consoles.begin(), s.consoles.end(),
                      [&](const proto::ConsoleInfo& o) { return &o != c && o.name == c->name; });
      v.options.emplace_back(c->serial, twin ? c->name + " \u00b7 " + c->address.text() : c->name);
    }
    // Keeps an entry for a linked console that is no longer listed, so the current choice still
    // has an option to match.
    if (v.link && !v.link->serial.empty() &&
        std::none_of(s.consoles.begin(), s.consoles.end(),
                     [&](const proto::ConsoleInfo& c) { return c.serial == v.link->serial; }))
      v.options.emplace_back(v.link->serial, v.link->name + " \u00b7 not found");
    v.options.emplace_back("address", "Address\u2026");
  }
  if (v.link) v.status = link_status(s, a, *v.link, subs);
  return v;
}

std::vector<std::uint16_t> taken_channels(const std::vector<proto::DeviceAlias>& aliases,
                                          std::string_view device, bool outputs,
                                          std::optional<std::uint32_t> except) {
  std::vector<std::uint16_t> out;
  for (const auto& a : aliases) {
    // The excepted alias is the one being edited; its own channels must not count as taken.
    if (a.device != device || (except && a.id == *except)) continue;
    const auto& r = side_of(a, outputs);
    if (!r || r->second < r->first) continue;
    // The counter is wider than the channel type: a 16-bit one would wrap at a range ending on
    // 65535 and loop forever.
    for (std::uint32_t c = r->first; c <= r->second; ++c)
      out.push_back(static_cast<std::uint16_t>(c));
  }
  return out;
}

std::optional<app::texts::ChannelRange> first_free(const std::vector<std::uint16_t>& taken,
                                                   std::uint16_t count) {
  const auto free = [&](std::uint32_t c) {
    return std::find(taken.begin(), taken.end(), c) == taken.end();
  };
  // The first gap wins even when a longer one follows, and a run is cut at 16 channels. With 1, 2
  // and 5 taken of 32 the result is 3–4; with 1–8 taken it is 9–24.
  for (std::uint32_t first = 1; first <= count; ++first) {
    if (!free(first)) continue;
    std::uint32_t last = first;
    while (last + 1 <= count && last + 1 <= first + 15 && free(last + 1)) ++last;
    return app::texts::ChannelRange{static_cast<std::uint16_t>(first),
                                    static_cast<std::uint16_t>(last)};
  }
  return std::nullopt;
}

std::pair<std::uint16_t, std::uint16_t> device_channels(const proto::MixerState& s,
                                                        std::string_view device) {
  // The acting master takes precedence over the configured device. Its state is kept apart from
  // the secondary ones, so the id decides where to look.
  std::optional<std::string> master = s.acting_master;
  if (!master && s.device) master = s.device->id;
  const proto::DeviceState* state = nullptr;
  if (master && *master == device) {
    state = &s.device_state;
  } else {
    for (const auto& f : s.secondary_states)
      if (f.id == device) {
        state = &f.state;
        break;
      }
  }
  // A device that isn't open has no channel counts here, so the search falls through to the
  // endpoint and then to the aliases.
  if (state)
    if (const auto* open = std::get_if<proto::device_state::Open>(state))
      return {open->inputs, open->outputs};
  if (const auto* e = proto::endpoint(s.endpoints, device)) {
    // Adds up in 32 bits and clamps afterwards, so a large sum can't wrap to a small count.
    std::uint32_t in = e->native_rx, out = e->native_tx;
    for (const auto& r : e->receives) in += r.channels;
    for (const auto& t : e->transmits) out += t.channels;
    return {static_cast<std::uint16_t>(std::min<std::uint32_t>(in, 65535)),
            static_cast<std::uint16_t>(std::min<std::uint32_t>(out, 65535))};
  }
  // Last resort: the highest channel an alias reaches. Aliases on inputs 1–8 and 17–24 give 24
  // inputs, not 16.
  std::uint16_t in = 0, out = 0;
  for (const auto& a : s.aliases) {
    if (a.device != device) continue;
    if (a.inputs) in = std::max(in, a.inputs->second);
    if (a.outputs) out = std::max(out, a.outputs->second);
  }
  return {in, out};
}

AliasSectionView alias_section_view(const proto::MixerState& s, const std::string& device) {
  AliasSectionView v;
  for (const auto& a : s.aliases)
    if (a.device == device) v.aliases.emplace_back(a, console_view(s, a));
  // Unlike v.aliases, this holds the aliases of the other devices too.
  v.all = s.aliases;
  std::tie(v.inputs, v.outputs) = device_channels(s, device);
  v.consoles = s.consoles;
  return v;
}

// A range of 1–8 reads "1–8 (8 …)" with the caller's word inside, a single channel 5 reads "5 (1
// …)", and a missing range is a dash.
std::string range_text(const std::optional<proto::AliasRange>& r, std::string_view word) {
  if (!r) return "\u2014";
  if (r->first == r->second) return fmt::format("{} (1 {})", r->first, word);
  return fmt::format("{}\u2013{} ({} {})", r->first, r->second, r->second - r->first + 1, word);
}

std::optional<proto::Ipv4> typed_address(std::string_view t) {
  const auto a = text::console_address(t);
  return a ? proto::Ipv4::parse(*a) : std::nullopt;
}

std::string address_status(std::string_view t, const std::vector<proto::ConsoleInfo>& consoles) {
  // The local network check comes before the lookup, so an address outside it gets that answer
  // even if a console is listed there. This function only words the state; it sends no request.
  if (const auto a = typed_address(t)) {
    if (!proto::local_address(*a)) return "Not a local network address";
    for (const auto& c : consoles)
      if (c.address == *a) return "Found " + c.name + ": pick it under Console";
    return "Asking " + a->text() + "\u2026 no answer yet";
  }
  // Blank input counts as nothing typed and gets the prompt, not the complaint.
  if (!text::trim_white(t).empty()) return "Not an address yet";
  return "Type the console's control address";
}

void link_console(std::vector<proto::PreampLink>& links, std::uint32_t alias,
                  const proto::ConsoleInfo& console, const std::vector<std::string>& names,
                  std::optional<proto::Ipv4> address) {
  const auto old_it = std::find_if(links.begin(), links.end(),
                                   [&](const proto::PreampLink& l) { return l.alias == alias; });
  // A copy, since the entry it comes from is overwritten further down while the old serial and
  // Dante name are still needed.
  const std::optional<proto::PreampLink> old =
      old_it == links.end() ? std::nullopt : std::optional(*old_it);
  const bool same_console = old && old->serial == console.serial;
  std::string dante;
  // A Dante name already chosen stays. Otherwise a single offered name is taken, and with none
  // offered, the name the console's other links agree on. Several offered names, or links that
  // disagree, leave it empty for the user to pick.
  if (old && !old->transmitter.empty()) {
    dante = old->transmitter;
  } else if (names.size() == 1) {
    dante = names.front();
  } else if (names.empty()) {
    std::vector<const proto::PreampLink*> others;
    for (const auto& l : links)
      if (l.alias != alias && l.serial == console.serial && !l.transmitter.empty())
        others.push_back(&l);
    if (!others.empty() &&
        std::all_of(others.begin(), others.end(), [&](const proto::PreampLink* l) {
          return iequal(l->transmitter, others.front()->transmitter);
        }))
      dante = others.front()->transmitter;
  }
  // Another alias on the same console and card. It points into links, so it has to be read before
  // the push_back below, which may move the elements.
  const proto::PreampLink* sibling = nullptr;
  if (!dante.empty())
    for (const auto& l : links)
      if (l.alias != alias && l.serial == console.serial && iequal(l.transmitter, dante)) {
        sibling = &l;
        break;
      }
  proto::PreampLink n;
  n.alias = alias;
  n.serial = console.serial;
  n.name = console.name;
  n.transmitter = dante;
  n.card = old ? old->card : sibling ? sibling->card : proto::Card::Mod;
  // The given address is stored only if it is the console's current one. Failing that, the old
  // address survives while the console stays the same, as it would be wrong for another console.
  if (address && *address == console.address)
    n.address = address;
  else if (same_console)
    n.address = old->address;
  n.writes = old ? old->writes : true;
  n.lock = old ? old->lock : false;
  if (old_it != links.end())
    *old_it = n;
  else
    links.push_back(n);
  // Aliases on the same card follow it to the new console. If aliases 1 and 2 share serial A and
  // Dante name X, moving 1 to serial B takes 2 along, while an alias named Y stays on A. An empty
  // name on either side counts as a match, and the old address is dropped.
  if (old && !same_console)
    for (auto& l : links)
      if (l.alias != alias && l.serial == old->serial &&
          (old->transmitter.empty() || l.transmitter.empty() ||
           iequal(l.transmitter, old->transmitter))) {
        l.serial = console.serial;
        l.name = console.name;
        l.address.reset();
      }
}

std::vector<proto::ConnId> alias_patches(const proto::MixerState& s, const proto::DeviceAlias& a) {
  std::vector<proto::ConnId> out;
  for (const auto& c : s.connections) {
    const auto* f = hw_from(c);
    const auto* t = hw_to(c);
    // Sources are held against the alias's inputs and destinations against its outputs. A patch
    // that matches on both sides is still listed once.
    if ((f && f->device == a.device && covers(a.inputs, f->channel + 1u)) ||
        (t && t->device == a.device && covers(a.outputs, t->channel + 1u)))
      out.push_back(c.id);
  }
  return out;
}

std::string remove_text(std::size_t n) {
  return fmt::format(
      "{} patch{} on its channels {} removed, and its outputs leave their delay groups.", n,
      n == 1 ? "" : "es", n == 1 ? "is" : "are");
}

// Expects the edited alias to hold its new range in copy already. Aliases on the same device and
// side that overlap it are moved in place. Returns the name of the first that doesn't fit, by
// which time earlier ones may have moved, so the caller must discard copy then; nullopt means done
// or nothing to do.
std::optional<std::string> place_range(std::vector<proto::DeviceAlias>& copy, std::uint32_t id,
                                       bool outputs, std::uint16_t channels) {
  const auto edited = std::find_if(copy.begin(), copy.end(),
                                   [&](const proto::DeviceAlias& a) { return a.id == id; });
  if (edited == copy.end() || !side_of(*edited, outputs)) return std::nullopt;
  const auto [f, l] = *side_of(*edited, outputs);
  const std::string device = edited->device;
  std::vector<std::size_t> over;
  // Indexed by channel counted from 1, so entry 0 goes unused. The bound in occupy drops the part
  // of a range that lies past the table.
  std::vector<bool> occupied(static_cast<std::size_t>(channels) + 2, false);
  const auto occupy = [&](std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t c = a; c <= b && c < occupied.size(); ++c) occupied[c] = true;
  };
  occupy(f, l);
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const auto& a = copy[i];
    if (a.id == id || a.device != device || !side_of(a, outputs)) continue;
    const auto& r = *side_of(a, outputs);
    // Aliases clear of the new block keep their place and block it for others. The overlapping
    // ones are not marked, so channels they give up outside the block can be used again.
    if (r.first <= l && r.second >= f)
      over.push_back(i);
    else
      occupy(r.first, r.second);
  }
  // Lower ranges choose first, which keeps the displaced aliases in order where space allows.
  std::stable_sort(over.begin(), over.end(), [&](std::size_t a, std::size_t b) {
    return side_of(copy[a], outputs)->first < side_of(copy[b], outputs)->first;
  });
  for (const auto i : over) {
    auto& r = side_of(copy[i], outputs);
    // Must come before the subtraction, which would wrap to a huge length for a reversed range.
    if (r->second < r->first) return copy[i].name;
    const std::uint32_t d = r->second - r->first;
    if (d >= channels) return copy[i].name;
    std::optional<std::uint32_t> start;
    // Takes the lowest free run of the same length. With the edited block on 5–12 of 32 channels,
    // an alias on 1–8 moves to 13–20.
    for (std::uint32_t s = 1; s + d <= channels && !start; ++s) {
      bool free = true;
      for (std::uint32_t c = s; c <= s + d && free; ++c) free = !occupied[c];
      if (free) start = s;
    }
    if (!start) return copy[i].name;
    r = proto::AliasRange{static_cast<std::uint16_t>(*start),
                          static_cast<std::uint16_t>(*start + d)};
    // Marks the new place at once, or the next displaced alias could land on it.
    occupy(*start, *start + d);
  }
  return std::nullopt;
}

std::vector<std::uint16_t> uncovered(std::string_view device, bool outputs,
                                     const std::vector<proto::DeviceAlias>& before,
                                     const std::vector<proto::DeviceAlias>& after) {
  const auto covered = [&](const std::vector<proto::DeviceAlias>& list, std::uint32_t ch) {
    return std::any_of(list.begin(), list.end(), [&](const proto::DeviceAlias& a) {
      return a.device == device && covers(side_of(a, outputs), ch);
    });
  };
  // No channel above the highest old end can have lost its cover, so the scan stops there.
  std::uint32_t top = 0;
  for (const auto& a : before)
    if (a.device == device && side_of(a, outputs))
      top = std::max<std::uint32_t>(top, side_of(a, outputs)->second);
  std::vector<std::uint16_t> out;
  // Returns channels counted from 0, ready to compare with ports. Shrinking 1–8 to 1–6 gives 6 and
  // 7, unless another alias covers them afterwards.
  for (std::uint32_t c = 0; c < top; ++c)
    if (covered(before, c + 1) && !covered(after, c + 1))
      out.push_back(static_cast<std::uint16_t>(c));
  return out;
}

std::string count_phrase(std::size_t p, std::size_t g) {
  const auto patches = fmt::format("{} {}", p, p == 1 ? "patch" : "patches");
  const auto gains = fmt::format("{} {}", g, g == 1 ? "gain" : "gains");
  // Tested first, so two zeros read "0 patches".
  if (g == 0) return patches;
  if (p == 0) return gains;
  return patches + " and " + gains;
}

namespace {

// One channel of an alias whose range starts somewhere else after the edit. Both channel numbers
// count from 0, and new_ch has meaning only while kept is true.
struct ChannelMove {
  std::string device;
  bool outputs = false;
  std::uint16_t old_ch = 0;
  bool kept = false;
  std::uint16_t new_ch = 0;
};

// 1 the port can go with its alias, 2 it lies past the new end, 0 it does not move.
int judge(const std::vector<ChannelMove>& moves, const proto::HwPort& p, bool outputs) {
  const auto find = [&](std::uint32_t ch) -> const ChannelMove* {
    for (const auto& m : moves)
      if (m.device == p.device && m.outputs == outputs && m.old_ch == ch) return &m;
    return nullptr;
  };
  const auto* m = find(p.channel);
  if (!m) return 0;
  bool go = m->kept;
  // A stereo port needs its right channel to move along and land next to the left. If 1–8 becomes
  // 11–16, a stereo port on channel 5 (from 0) has its partner past the new end, so the result is
  // 2.
  if (go && p.width == proto::Width::Stereo) {
    const auto* n = find(p.channel + 1u);
    go = n && n->kept && n->new_ch == m->new_ch + 1;
  }
  return go ? 1 : 2;
}

}  // namespace

RangePlan plan_range(const proto::MixerState& s, std::uint32_t id, bool outputs,
                     std::uint16_t channels, std::optional<proto::AliasRange> current,
                     const std::string& device, const std::string& name,
                     std::optional<proto::AliasRange> block) {
  RangePlan plan;
  plan.before = s.aliases;
  plan.copy = s.aliases;
  const char* side = outputs ? "outputs" : "inputs";
  const auto edited = std::find_if(plan.copy.begin(), plan.copy.end(),
                                   [&](const proto::DeviceAlias& a) { return a.id == id; });
  if (edited == plan.copy.end()) {
    plan.kind = RangePlan::Kind::Notice;
    plan.notice = "that alias is gone";
    return plan;
  }
  // Written before place_range runs, because that reads the block from the copy. An empty block
  // clears the side and displaces no one.
  side_of(*edited, outputs) = block;
  if (block)
    if (auto fail = place_range(plan.copy, id, outputs, channels)) {
      plan.kind = RangePlan::Kind::Notice;
      plan.notice = "No room for " + *fail;
      return plan;
    }
  std::vector<std::string> moves;
  for (const auto& a : plan.copy) {
    if (a.id == id) continue;
    const auto was = std::find_if(s.aliases.begin(), s.aliases.end(),
                                  [&](const proto::DeviceAlias& b) { return b.id == a.id; });
    if (was == s.aliases.end()) continue;
    const auto& now = side_of(a, outputs);
    // place_range changes the other aliases silently; comparing with the old list finds those it
    // moved.
    if (now && now != side_of(*was, outputs))
      moves.push_back(fmt::format("{} moves to {}", a.name, dash(*now)));
  }
  // Going from 1–8 to 1–6 keeps the start and is a plain change; going to 9–16 is a move. Adding
  // or clearing a range isn't a move either, unless other aliases had to shift.
  const bool start_moved = current && block && current->first != block->first;
  if (!start_moved && moves.empty()) {
    plan.kind = RangePlan::Kind::Change;
    const auto o = orphans(s, device, outputs, app::texts::kept_by(current, block));
    // Nothing would be lost, so the change can go ahead without a question.
    if (o.patches.empty() && o.group_outputs == 0) return plan;
    plan.ask = true;
    plan.title = fmt::format("Change {}'s {}?", name, side);
    plan.content = orphans_text(o.patches.size(), o.group_outputs) +
                   " on the channels it no longer covers are removed.";
    plan.orphans = checked_patches(s, o.patches);
    return plan;
  }

  plan.kind = RangePlan::Kind::Move;
  std::vector<ChannelMove> cm;
  for (const auto& a : s.aliases) {
    const auto b = std::find_if(
        plan.copy.begin(), plan.copy.end(),
        [&](const proto::DeviceAlias& x) { return x.id == a.id && x.device == a.device; });
    if (b == plan.copy.end()) continue;
    for (const bool out : {false, true}) {
      const auto& ra = side_of(a, out);
      const auto& rb = side_of(*b, out);
      // A range with the same start keeps its channel numbers and is left out. That also skips the
      // side not being edited.
      if (!ra || !rb || ra->first == rb->first || ra->second < ra->first || rb->second < rb->first)
        continue;
      // Pairs channels by their offset in the range. Moving 1–8 to 9–14 maps 0–5 to 8–13 as kept,
      // and marks 6 and 7 as past the new end.
      for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(ra->second - ra->first); ++k)
        cm.push_back({a.device, out, static_cast<std::uint16_t>(ra->first - 1 + k),
                      k <= static_cast<std::uint32_t>(rb->second - rb->first),
                      static_cast<std::uint16_t>(rb->first - 1 + k)});
    }
  }
  // The first letter is p for patches and g for saved preamp values; the second is g for those
  // that can go along and p for those past the new end.
  std::size_t pg = 0, pp = 0, gg = 0, gp = 0;
  for (const auto& c : s.connections) {
    int j = 0;
    if (const auto* f = hw_from(c)) j = judge(cm, *f, false);
    // The destination is judged only when the source doesn't move, so a patch counts once.
    if (j == 0)
      if (const auto* t = hw_to(c)) j = judge(cm, *t, true);
    pg += j == 1;
    pp += j == 2;
  }
  for (const auto& [port, saved] : s.preamp_values) {
    const int j = judge(cm, port, false);
    gg += j == 1;
    gp += j == 2;
  }
  // No patch or saved value sits on a moved channel, so the plan stays a move but needs no
  // question.
  if (pg + pp + gg + gp == 0) return plan;

  // Works out the other answer, Change, where patches stay on their channels: those on channels
  // left without an alias would be removed.
  plan.dropped = uncovered(device, outputs, s.aliases, plan.copy);
  const auto dropped = [&](std::uint16_t ch) {
    return std::find(plan.dropped.begin(), plan.dropped.end(), ch) != plan.dropped.end();
  };
  std::vector<proto::ConnId> lost;
  for (const auto& c : s.connections) {
    const auto* p = outputs ? hw_to(c) : hw_from(c);
    if (p && p->device == device && dropped(p->channel)) lost.push_back(c.id);
  }
  std::size_t lost_outputs = 0;
  // Delay groups hold outputs, so an edit to inputs can't take a member from them.
  if (outputs)
    for (const auto& g : s.groups)
      for (const auto& [d, ch] : g.outputs) lost_outputs += d == device && dropped(ch);
  plan.orphans = checked_patches(s, lost);
  plan.ask = true;
  plan.title = start_moved ? fmt::format("Move {}'s {} from {} to {}?", name, side, dash(*current),
                                         dash(*block))
                           : fmt::format("Move {}'s {}?", name, side);
  // Each later part brings its own leading space, and the trim at the end removes it when the
  // first part is missing. With 3 patches and 1 gain moving and 2 patches past the end it starts
  // "3 patches and 1 gain can go with it. 2 patches past the new end go."
  std::string content;
  if (pg + gg != 0) content += count_phrase(pg, gg) + " can go with it.";
  if (pp + gp != 0) content += " " + count_phrase(pp, gp) + " past the new end go.";
  for (const auto& m : moves) content += " " + m + ".";
  content += " Change leaves them on the device's channels";
  content += lost.size() + lost_outputs != 0 ? "; " + orphans_text(lost.size(), lost_outputs) +
                                                   " on channels no alias covers then are removed."
                                             : ".";
  plan.content = std::string(text::trim_white(content));
  return plan;
}

}  // namespace ui::settings_screen
