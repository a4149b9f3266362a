/*
 * Turns the mixer state into what the channel pickers and gain controls show. The channel list
 * resolves a category to a device and a range, labels channels with the strips on them and marks
 * where a stereo pair may start. The gain view goes from a strip's slot to the ports patched to
 * it, then merges live preamp records, stored settings and remembered values into one record.
 * Nothing here changes the state, and returned pointers point into it, so they must not outlive
 * it.
 */
#include "src/ui/app/strip/channels.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/proto/check/check_device.hpp"
#include "src/proto/check/check_routing.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/ui/fader/law.hpp"

namespace ui::app::strip {

namespace {

// The 0-based channel `index` of `device` or the stereo pair starting one below it.
bool covers(const proto::HwPort& p, const std::string& device, std::uint16_t index) {
  if (p.device != device) return false;
  if (p.channel == index) return true;
  // A stereo port names its lower channel: one at channel 4 covers 4 and 5, a mono one 4 alone.
  return p.width == proto::Width::Stereo && p.channel + 1 == index;
}

std::optional<std::string> user_of(const proto::MixerState& state, const std::string& device,
                                   std::uint16_t index, bool outputs) {
  for (const auto& c : state.connections) {
    std::optional<proto::StripId> strip;
    if (!outputs) {
      const auto* hw = std::get_if<proto::source::Hw>(&c.from);
      const auto* to = std::get_if<proto::dest::Strip>(&c.to);
      if (hw && to && covers(hw->port, device, index)) strip = to->id;
    } else {
      const auto* hw = std::get_if<proto::dest::Hw>(&c.to);
      const auto* from = std::get_if<proto::source::Strip>(&c.from);
      if (hw && from && covers(hw->port, device, index)) strip = from->id;
    }
    if (!strip) continue;
    // A connection whose strip is not in the state is passed over and the search goes on.
    if (const auto* s = strip_of(state, *strip)) return s->name;
  }
  return std::nullopt;
}

// Which block of the endpoint's side a channel falls in: a stream, the native block, or
// beyond every block (index = size).
std::size_t block_of(const std::vector<proto::AoipPortId>& ids, std::size_t i) {
  // Channels past the listed ports share one value, so two of them still count as one block. With
  // streams A, A, B the results are 0, 0, 2, and 3 for any later channel.
  if (i >= ids.size()) return ids.size();
  // Channels of one block share the stream identity; number blocks by their first channel.
  std::size_t first = i;
  while (first > 0 && ids[first - 1].stream == ids[i].stream) --first;
  return first;
}

}  // namespace

std::pair<std::string, std::vector<Channel>> channels(const proto::MixerState& state,
                                                      const strip::Cat& cat, bool outputs) {
  std::string device;
  std::optional<proto::AliasRange> range;
  if (const auto* d = std::get_if<strip::cat::Device>(&cat)) {
    device = d->id;
  } else if (const auto* a = std::get_if<strip::cat::Alias>(&cat)) {
    const auto it = std::find_if(state.aliases.begin(), state.aliases.end(),
                                 [&](const proto::DeviceAlias& x) { return x.id == a->id; });
    if (it == state.aliases.end()) return {};
    device = it->device;
    range = outputs ? it->outputs : it->inputs;
  } else {
    return {};
  }
  const auto counts = strip::open_counts(state, device);
  // A device that is not open counts as 0 channels, so the caller gets its name with an empty
  // list.
  const std::uint32_t count = counts ? (outputs ? counts->second : counts->first) : 0;
  // Alias ranges are 1-based and include both ends, while i is 0-based. Range 3 to 6 gives start 2
  // and end 6, so indexes 2 to 5 numbered 1 to 4; with 4 channels on the device, end drops to 4
  // and two remain. A first of 0 starts at 0 instead of wrapping.
  const std::uint32_t start = range && range->first > 0 ? range->first - 1u : 0u;
  const std::uint32_t end = range ? std::min<std::uint32_t>(count, range->second) : count;
  std::vector<proto::AoipPortId> ids;
  const auto* ep = proto::endpoint(state.endpoints, device);
  if (ep) ids = ep->port_ids(outputs ? proto::AoipSide::Send : proto::AoipSide::Receive);
  std::vector<Channel> out;
  for (std::uint32_t i = start; i < end; ++i) {
    Channel c;
    c.index = static_cast<std::uint16_t>(i);
    c.number = static_cast<std::uint16_t>(i - start + 1);
    c.label = user_of(state, device, c.index, outputs);
    // A pair must not run past the range or, on a device with an endpoint, across two blocks.
    c.pairable = i + 1 < end && (!ep || block_of(ids, i) == block_of(ids, i + 1));
    out.push_back(std::move(c));
  }
  return {std::move(device), std::move(out)};
}

// Goes from port to alias to link. The first alias whose input range holds the port decides; the
// 0-based channel is raised by one to match, so inputs 1 to 8 take channels 0 to 7. The link must
// carry a name, and then either a console of that name is listed or a preamp of the alias is
// online.
bool console_here(const proto::MixerState& state, const proto::HwPort& port) {
  const auto alias = std::find_if(state.aliases.begin(), state.aliases.end(), [&](const auto& a) {
    return a.device == port.device && a.inputs && a.inputs->first <= port.channel + 1 &&
           port.channel + 1 <= a.inputs->second;
  });
  if (alias == state.aliases.end()) return false;
  const auto link = std::find_if(state.preamp_links.begin(), state.preamp_links.end(),
                                 [&](const proto::PreampLink& l) { return l.alias == alias->id; });
  if (link == state.preamp_links.end() || link->name.empty()) return false;
  return std::any_of(state.consoles.begin(), state.consoles.end(),
                     [&](const proto::ConsoleInfo& c) { return c.name == link->name; }) ||
         std::any_of(state.preamps.begin(), state.preamps.end(),
                     [&](const proto::Preamp& p) { return p.alias == alias->id && p.online; });
}

// Cuts at the last separator, so "A · B · C" gives "A · B". The result is a view into the caller's
// text and must not outlive it.
std::string_view caption_name(std::string_view name) {
  constexpr std::string_view sep = " \u00b7 ";
  const auto at = name.rfind(sep);
  return at == std::string_view::npos ? name : name.substr(0, at);
}

const proto::Preamp* preamp_of(const proto::MixerState& state, const proto::HwPort& p) {
  for (const auto& x : state.preamps)
    if (x.port.device == p.device && x.port.channel == p.channel) return &x;
  return nullptr;
}
const proto::SavedPreamp* saved_of(const proto::MixerState& state, const proto::HwPort& p) {
  for (const auto& [port, saved] : state.preamp_values)
    if (port.device == p.device && port.channel == p.channel) return &saved;
  return nullptr;
}

namespace {

// The second gain appears only if it differs: 10 and 10 read as one value, 10 and 12 as two.
std::string gain_text(float a, std::optional<float> b) {
  if (b && *b != a) return fmt::format("{} / {} dB", fader::fader_text(a), fader::fader_text(*b));
  return fmt::format("{} dB", fader::fader_text(a));
}
std::optional<float> saved_gain(const proto::SavedPreamp* s) {
  return s ? s->gain_db : std::nullopt;
}

}  // namespace

GainView ports_view(const proto::MixerState& state, std::vector<proto::HwPort> ports,
                    std::vector<proto::SavedPreamp> remembered) {
  GainView v;
  std::optional<std::string> reason;
  bool first_offline = false;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // The first refusal among the ports is kept and blocks setting for all of them, while offline
    // is judged by the first port alone.
    const auto ctl = proto::preamp_ctl(state, ports[i]);
    if (!ctl) {
      if (!reason) reason = ctl.error();
    } else if (i == 0 && !ctl->live) {
      first_offline = true;
    }
  }
  const bool pending = !reason && !ports.empty() && first_offline;
  const proto::Preamp* pre = nullptr;
  // The record is left out while pending, so amp stays null and the stored values below are used
  // instead.
  if (!ports.empty() && !state.preamps.empty() && !pending) pre = preamp_of(state, ports[0]);
  const proto::Amp* amp = pre && pre->amp ? &*pre->amp : nullptr;
  const proto::Preamp* pre2 = ports.size() >= 2 ? preamp_of(state, ports[1]) : nullptr;
  const proto::Amp* amp2 = pre2 && pre2->amp ? &*pre2->amp : nullptr;
  const proto::SavedPreamp* saved1 = ports.empty() ? nullptr : saved_of(state, ports[0]);

  if (ports.empty()) {
    if (remembered.empty() || !remembered[0].gain_db) {
      v.text = "No input";
    } else {
      std::optional<float> second;
      if (remembered.size() >= 2) second = remembered[1].gain_db;
      v.text = fmt::format("{} \u00b7 remembered", gain_text(*remembered[0].gain_db, second));
    }
  } else if (pending) {
    if (const auto g = saved_gain(saved1)) {
      std::optional<float> second;
      if (ports.size() >= 2) second = saved_gain(saved_of(state, ports[1]));
      v.text = gain_text(*g, second);
    } else {
      v.text = "Not set";
    }
  } else if (amp) {
    std::optional<float> second;
    if (amp2) second = amp2->gain_db;
    v.text = gain_text(amp->gain_db, second);
    if (amp->mute) v.text += " \u00b7 muted on the console";
    if (amp->polarity) v.text += " \u00b7 \u00d8 on the console";
    // A refused input with an amp still shows its gain, with the reason added; without an amp the
    // reason is the whole text.
    if (reason) v.text = fmt::format("{} \u00b7 {}", v.text, *reason);
  } else {
    v.text = reason.value_or("");
  }

  if (pending)
    v.name = "offline";
  else if (!remembered.empty())
    v.name = "no input";
  else if (pre)
    v.name = pre->source;

  // gain_view passes remembered values just for a slot without ports, where amp is null. If no
  // source has a gain, the view's default of 0 stays.
  if (!remembered.empty() && remembered[0].gain_db)
    v.gain_db = *remembered[0].gain_db;
  else if (amp)
    v.gain_db = amp->gain_db;
  else if (pending && saved_gain(saved1))
    v.gain_db = *saved_gain(saved1);

  if (!remembered.empty())
    v.phantom = remembered[0].phantom.value_or(false);
  else if (amp)
    v.phantom = amp->phantom;
  else if (pending && saved1)
    v.phantom = saved1->phantom.value_or(false);

  v.pad = amp && amp->pad.value_or(false);
  if (amp) {
    v.min_db = amp->range[0];
    v.max_db = amp->range[1];
    v.step_db = amp->range[2];
  }
  // An offline preamp can still be set, but an empty port list cannot: pending is false and amp is
  // null.
  v.settable = !reason && (pending || amp);
  v.pending = pending;
  // Reads ports, so it has to run before the move below.
  v.on_console = std::any_of(ports.begin(), ports.end(),
                             [&](const proto::HwPort& p) { return console_here(state, p); });
  v.ports = std::move(ports);
  return v;
}

GainView gain_view(const proto::MixerState& state, proto::StripId strip, proto::InputSlot slot) {
  auto ports = proto::slot_ports(state.connections, strip, slot);
  std::vector<proto::SavedPreamp> remembered;
  // The first entry for the strip and slot ends the search. Its list counts only when nothing is
  // patched, so old values never cover a patched input.
  for (const auto& [s, sl, list] : state.slot_preamps)
    if (s == strip && sl == slot) {
      if (ports.empty()) remembered = list;
      break;
    }
  return ports_view(state, std::move(ports), std::move(remembered));
}

std::vector<const proto::Connection*> settable_inputs(const proto::MixerState& state,
                                                      proto::StripId strip) {
  std::vector<const proto::Connection*> out;
  for (const auto& c : state.connections) {
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const auto* from = std::get_if<proto::source::Strip>(&c.from);
    if (!to || to->id != strip || c.slot || !from) continue;
    const auto* s = strip_of(state, from->id);
    // A source strip that cannot be found is left out, as a send is. The pointers go into
    // state.connections and dangle once that list is changed.
    if (s && !s->send_of) out.push_back(&c);
  }
  return out;
}

}  // namespace ui::app::strip
