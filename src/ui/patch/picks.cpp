// What a pick in the patch popup sends: a port, a strip cell, a run of strips over a
// device's channels, the gain and 48V kept, the questions before a replace or a remove; and
// the popup's title.
#include "src/ui/patch/popup.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/meter/keys.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/patch/run.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::input_page {

using namespace ui::vdom;

// Picks the kind of send by what the destination takes; an unknown destination, or one that takes
// neither Post nor Pre, gets a Group send. Post and Pre sends start at the floor level, so a new
// route has to be raised by hand. A Pre send takes over the source strip's own tap, or PreFader
// where the source can't be found.
proto::Send send_into(const proto::Strip* dest, const proto::Strip* source) {
  if (!dest) return proto::send::Group{};
  if (dest->takes == proto::SendKind::Post)
    return proto::send::Post{.level_db = proto::kSendFloorDb};
  if (dest->takes == proto::SendKind::Pre)
    return proto::send::Pre{.tap = source ? source->send_tap : proto::Tap{proto::tap::PreFader{}},
                            .level_db = proto::kSendFloorDb,
                            .follows_mute = true,
                            .tap_follows = true};
  return proto::send::Group{};
}

// Names the first strip and how many more go with it. The count is cut to the run's length: count
// 8 over a run of 3 gives "+2", and a run of one or none adds nothing. A strip that isn't in the
// state leaves the name empty, but the part after the dot still stands.
std::string popup_title(const proto::MixerState* state, proto::StripId strip,
                        const app::strip::Target& target,
                        const std::optional<std::vector<proto::StripId>>& run,
                        std::uint64_t count) {
  const proto::Strip* s = state ? app::strip::strip_of(*state, strip) : nullptr;
  std::string name = s ? s->name : std::string();
  if (run) {
    const std::uint64_t n = std::min<std::uint64_t>(count, run->size());
    if (n >= 2) name = fmt::format("{} +{}", name, n - 1);
  }
  std::string what;
  if (const auto* sl = target.slot())
    what = app::strip::slot_name(sl->slot);
  else if (!target.is_output())
    what = target.connection() ? "Other input" : "Add input";
  else
    what = target.connection() ? "Output" : "Add output";
  return name + std::string(text::DOT) + what;
}

// Returns the names of the entries whose 48V ends up as asked by on. keep_gain calls it twice over
// one list, to split it into inputs turned on and inputs turned off. An entry without a name reads
// "this input".
std::vector<std::string> phantom_question(
    const std::vector<std::pair<std::optional<std::string>, bool>>& list, bool on) {
  std::vector<std::string> out;
  for (const auto& [name, after] : list)
    if (after == on) out.push_back(name.value_or("this input"));
  return out;
}

namespace {

bool is_outs(const Pick& p) {
  return p.target.is_output();
}

void warn(const Pick& p, std::string text) {
  p.engine.notices.offer(notices::kWarning, std::move(text));
}

// Sent: the popup closes; refused with a fix offer up: it closes too; else it stays.
void send_closing(const Pick& p, proto::Command c) {
  const bool sent = p.engine.send_with(std::move(c), true);
  if (sent || p.engine.alerts.visible().peek()) app::strip::close_patch(p.popups);
}

// The order of the checks decides the command: a slot is patched by strip and slot, an existing
// connection is replaced under its id, and only with neither is a new connection made. An output
// target sends nothing here; outputs go through patch_out.
void patch_in(const Pick& p, proto::Source from) {
  if (const auto* s = p.target.slot())
    return send_closing(p, proto::cmd::PatchSlot{p.strip, s->slot, std::move(from)});
  if (p.target.is_output()) {
    if (p.engine.alerts.visible().peek()) app::strip::close_patch(p.popups);
    return;
  }
  if (p.current) return send_closing(p, proto::cmd::ReplaceInput{p.current->id, std::move(from)});
  send_closing(p, proto::cmd::Connect{std::move(from), proto::dest::Strip{p.strip}});
}

// An existing output is moved to the new destination by its connection id. A new one needs a send,
// and send_into picks it from both strips, so both are looked up first; without a state both are
// null and a Group send results.
void patch_out(const Pick& p, const proto::Dest& to) {
  const auto& m = p.engine.state.peek();
  proto::Command c;
  if (const auto conn = p.target.connection()) {
    c = proto::cmd::ReplaceOutput{*conn, to};
  } else {
    const proto::Strip* self = m ? app::strip::strip_of(*m, p.strip) : nullptr;
    const auto* ds = std::get_if<proto::dest::Strip>(&to);
    const proto::Strip* dest = ds && m ? app::strip::strip_of(*m, ds->id) : nullptr;
    c = proto::cmd::TakeOutput{proto::source::Strip{p.strip, send_into(dest, self)}, to};
  }
  const bool sent = p.engine.send_with(std::move(c), true);
  // Set only once the command went out, and before the popup closes, so a refused pick doesn't
  // count as the output picked.
  if (sent) p.popups.picked_output.set(to);
  if (sent || p.engine.alerts.visible().peek()) app::strip::close_patch(p.popups);
}

// Asks only where a hardware output already has users. A strip as the destination, or an output no
// one plays to, is patched at once, and picking the destination already in place just closes the
// popup.
void ask_replace_output(const Pick& p, const proto::Dest& to) {
  const auto& m = p.engine.state.peek();
  if (!m) return;
  bool same = false;
  if (const auto conn = p.target.connection())
    for (const auto& c : m->connections)
      if (c.id == *conn && c.to == to) same = true;
  const auto* hw = std::get_if<proto::dest::Hw>(&to);
  if (!hw) {
    if (same) return app::strip::close_patch(p.popups), void();
    return patch_out(p, to);
  }
  std::vector<std::string> names;
  for (const auto* c : proto::output_users(m->connections, hw->port, p.target.connection())) {
    std::string name = "?";
    if (const auto* f = std::get_if<proto::source::Strip>(&c->from))
      if (const auto* s = app::strip::strip_of(*m, f->id)) name = app::console::strip_title(*m, *s);
    // A strip with several connections to this output is named once, and so are users that can't
    // be looked up, which share the name "?". The verb below follows the names, not the
    // connections: two connections of one strip still read "loses".
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  if (same) return app::strip::close_patch(p.popups), void();
  if (names.empty()) return patch_out(p, to);
  std::string content =
      fmt::format("{} {} it: an output plays one strip.", fmt::join(names, " and "),
                  names.size() == 1 ? "loses" : "lose");
  // These strips would lose their last output and be removed with it, so the question says so for
  // each before the user answers.
  for (const auto id : proto::strips_left_empty(*m, hw->port, p.target.connection(), p.strip))
    if (const auto* s = app::strip::strip_of(*m, id))
      content += fmt::format(" {} goes too, its processing with it: this was its last output.",
                             app::console::strip_title(*m, *s));
  alert::Alert a{
      .title = fmt::format("Replace {}?", proto::port_label(proto::naming_of(*m), "Out", hw->port)),
      .content = std::move(content),
      .yes = "Replace",
      .cancel = true};
  // The answer can come after this call has returned, so the callback holds its own copies of the
  // pick and the destination.
  p.engine.alerts.show(std::move(a), [p, to](alert::AlertResult r) {
    if (r == alert::AlertResult::Yes) patch_out(p, to);
  });
}

// The patch first, then the preamp move, checked as one sequence.
void patch_keeping_gain(const Pick& p, proto::InputSlot slot, const proto::HwPort& port,
                        proto::Command queued, const std::vector<std::string>& keeps) {
  proto::Command patch = proto::cmd::PatchSlot{p.strip, slot, proto::source::Hw{port}};
  // The patch is copied into the sequence because it may be needed again: if the two don't go
  // through together, the patch is tried alone, without the gain. In that case no 48V notice is
  // given, and the popup closes only if the patch was sent.
  if (!p.engine.send_after({patch}, std::move(queued))) {
    if (p.engine.send_with(std::move(patch), true)) app::strip::close_patch(p.popups);
    return;
  }
  for (const auto& k : keeps)
    p.engine.notices.offer(notices::kInfo, fmt::format("{} keeps 48V on", k));
  app::strip::close_patch(p.popups);
}

using Changes = std::vector<std::pair<std::optional<std::string>, bool>>;

// Lists a port only if its 48V would really change: ports that aren't on this console, or whose
// preamp is already in the wanted state, are left out. A port with no known preamp state is listed
// too, without a name, so the user is asked rather than surprised.
void add_change(const proto::MixerState& m, Changes& changes, const proto::HwPort& port,
                bool after) {
  if (!app::strip::console_here(m, port)) return;
  const auto* pre = app::strip::preamp_of(m, port);
  if (pre && pre->amp && pre->amp->phantom == after) return;
  changes.emplace_back(pre ? std::optional<std::string>(pre->source) : std::nullopt, after);
}

// Works out which preamp settings go along with the patch, and asks first if 48V would change
// anywhere. A slot fed by a hardware input has that input's settings copied to the new port; else
// the settings remembered for this strip and slot are stored there. With nothing to carry over it
// falls back to patch_in.
void keep_gain(const Pick& p, const proto::HwPort& port) {
  const auto& m = p.engine.state.peek();
  if (!m) return;
  // Relies on the target being a slot, which pick_port checks before it calls this.
  const auto slot = p.target.slot()->slot;
  const bool stereo = port.width == proto::Width::Stereo;
  const auto mono = [](std::string d, std::uint16_t ch) {
    return proto::HwPort{std::move(d), ch, proto::Width::Mono};
  };
  Changes changes;
  std::vector<std::string> keeps;
  std::optional<proto::Command> queued;
  const auto* old = p.current ? std::get_if<proto::source::Hw>(&p.current->from) : nullptr;
  if (old) {
    const auto& o = old->port;
    // Preamps are handled channel by channel, so a stereo pick makes two mono pairs. A stereo
    // input at channel 1 moved to 4 gives 1 to 4 and 2 to 5; a mono input at 1 moved to a stereo
    // pair at 4 gives 1 to 4 and 1 to 5, so both sides start alike.
    proto::PortPairs pairs{{mono(o.device, o.channel), mono(port.device, port.channel)}};
    if (stereo)
      pairs.emplace_back(
          mono(o.device, o.width == proto::Width::Stereo ? o.channel + 1 : o.channel),
          mono(port.device, port.channel + 1));
    // A channel copied onto itself would change nothing. If no other pair is left, there's no gain
    // to move and the plain patch is enough.
    std::erase_if(pairs, [](const proto::PortPair& x) {
      return x.first.device == x.second.device && x.first.channel == x.second.channel;
    });
    if (pairs.empty()) return patch_in(p, proto::source::Hw{port});
    for (const auto& [from, to] : pairs) {
      const auto* saved = app::strip::saved_of(*m, from);
      // The question is about the new port: the 48V saved for the old one is compared with what
      // the new one has now.
      if (saved && saved->phantom) add_change(*m, changes, to, *saved->phantom);
      const auto* pre = app::strip::preamp_of(*m, from);
      // From here on it's about the old port, which the copy doesn't turn off. The live preamp
      // state counts first, the saved one only where there's no live state.
      const bool on =
          (pre && pre->amp) ? pre->amp->phantom : (saved && saved->phantom.value_or(false));
      if (!on) continue;
      // An old channel that is also one of the new ones isn't left behind. Moving stereo 1 and 2
      // to 2 and 3, channel 2 is skipped here and only channel 1 can be named as keeping 48V.
      if (from.device == port.device &&
          (from.channel == port.channel || (stereo && from.channel == port.channel + 1)))
        continue;
      // Counts the connections that take this channel, as a mono input or as either side of a
      // pair: a stereo port at 4 covers 4 and 5. The connection being replaced is one of them, so
      // more than one means another still uses the channel, and 48V staying on there needs no
      // notice.
      std::size_t users = 0;
      for (const auto& c : m->connections)
        if (const auto* h = std::get_if<proto::source::Hw>(&c.from))
          if (h->port.device == from.device &&
              (h->port.channel == from.channel ||
               (h->port.width == proto::Width::Stereo && h->port.channel + 1 == from.channel)))
            ++users;
      if (users > 1) continue;
      const auto label = proto::port_label(proto::naming_of(*m), "In", from);
      // A mono input spread over a stereo pick comes by twice with the same label; it's told once.
      if (std::find(keeps.begin(), keeps.end(), label) == keeps.end()) keeps.push_back(label);
    }
    queued = proto::cmd::CopyPreamps{std::move(pairs)};
  } else {
    const std::vector<proto::SavedPreamp>* remembered = nullptr;
    // What is remembered belongs to the strip and the slot together, so another slot of the same
    // strip doesn't lend its settings.
    for (const auto& [s, sl, list] : m->slot_preamps)
      if (s == p.strip && sl == slot) remembered = &list;
    if (!remembered || remembered->empty()) return patch_in(p, proto::source::Hw{port});
    proto::PreampValues values;
    for (std::uint16_t k = 0; k < (stereo ? 2 : 1); ++k) {
      // A single remembered entry serves both sides of a stereo pick. With two entries, the second
      // goes to channel + 1.
      const auto& e = k < remembered->size() ? (*remembered)[k] : remembered->front();
      // An entry counts only if it has a gain or a 48V setting; the pad travels with those, not on
      // its own.
      if (!e.gain_db && !e.phantom) continue;
      const auto ch = mono(port.device, port.channel + k);
      values.emplace_back(ch, proto::SavedPreamp{e.gain_db, e.phantom, e.pad});
      if (e.phantom) add_change(*m, changes, ch, *e.phantom);
    }
    if (values.empty()) return patch_in(p, proto::source::Hw{port});
    queued = proto::cmd::StorePreamps{std::move(values)};
  }
  // With no 48V change there's nothing to ask. Past this line at least one of the two lists below
  // has a name, which the title and the button rely on.
  if (changes.empty()) return patch_keeping_gain(p, slot, port, std::move(*queued), keeps);
  const auto on = phantom_question(changes, true);
  const auto off = phantom_question(changes, false);
  // With Kick turned on and Snare turned off this reads "48V on Kick, off Snare?" and the button
  // says Patch. With one direction only, the title names just that one and the button says Turn On
  // or Turn Off.
  std::string title =
      !on.empty() && !off.empty()
          ? fmt::format("48V on {}, off {}?", fmt::join(on, ", "), fmt::join(off, ", "))
      : !on.empty() ? fmt::format("48V on {}?", fmt::join(on, ", "))
                    : fmt::format("48V off {}?", fmt::join(off, ", "));
  std::string content = "Keep Gain takes this input's 48V along.";
  if (!on.empty())
    content += " Check nothing on that input can be hurt: a ribbon mic or a line source.";
  if (!off.empty()) content += " A condenser mic there goes silent.";
  alert::Alert a{.title = std::move(title),
                 .content = std::move(content),
                 .yes = off.empty()  ? "Turn On"
                        : on.empty() ? "Turn Off"
                                     : "Patch",
                 .cancel = true};
  // Nothing is sent until the answer is yes. The prepared command is held by the callback, so what
  // goes out is what was asked about, not a fresh reading of the state.
  p.engine.alerts.show(std::move(a),
                       [p, slot, port, q = std::move(*queued), keeps](alert::AlertResult r) {
                         if (r == alert::AlertResult::Yes)
                           patch_keeping_gain(p, slot, port, q, keeps);
                       });
}

// A run given with the pick is used as it is, cut to the count. Without one it's worked out from
// the layer on show, with the layer held to the last that exists, or 0 if there are none.
std::vector<proto::StripId> run_of(const Pick& p, const proto::MixerState& m) {
  if (p.run) {
    std::vector<proto::StripId> r = *p.run;
    if (r.size() > p.count) r.resize(p.count);
    return r;
  }
  const std::uint16_t last = m.layers.empty() ? 0 : static_cast<std::uint16_t>(m.layers.size() - 1);
  return app::console::patch_run(m, p.selected_slot, std::min(p.layer, last), p.strip, p.count);
}

std::string name_of(const proto::MixerState& m, proto::StripId id) {
  const auto* s = app::strip::strip_of(m, id);
  return s ? s->name : std::string();
}

// The output a strip's loopback goes to: the same number on the category's device.
std::optional<proto::HwPort> loopback_of(const proto::MixerState& m, const app::strip::Cat& cat,
                                         const proto::HwPort& in) {
  proto::HwPort out = in;
  if (const auto* a = std::get_if<app::strip::cat::Alias>(&cat)) {
    const auto it = std::find_if(m.aliases.begin(), m.aliases.end(),
                                 [&](const proto::DeviceAlias& x) { return x.id == a->id; });
    if (it == m.aliases.end() || !it->inputs || !it->outputs) return std::nullopt;
    // The alias ranges count from 1 and channels from 0, hence the two -1. With inputs 9 to 16 and
    // outputs 1 to 8, channel 10 becomes 10 - 8 + 0 = 2, the third of each range. Worked out as
    // int, because the result can fall below zero before the check.
    const int ch = int{in.channel} - (it->inputs->first - 1) + (it->outputs->first - 1);
    const int top = ch + (in.width == proto::Width::Stereo ? 1 : 0);
    // Both sides of a stereo port have to lie within the alias's outputs. With outputs 1 to 8 the
    // highest channel is 7, so a pair starting at 7 reaches 8 and gets none.
    if (ch < it->outputs->first - 1 || top > it->outputs->second - 1) return std::nullopt;
    out.device = it->device;
    out.channel = static_cast<std::uint16_t>(ch);
  } else if (!std::holds_alternative<app::strip::cat::Device>(cat)) {
    return std::nullopt;
  }
  const auto counts = app::strip::open_counts(m, out.device);
  // The highest channel plus one, as channels count from 0: a mono output at channel 7 needs 8
  // outputs, a stereo one there needs 9.
  const int need = out.channel + (out.width == proto::Width::Stereo ? 2 : 1);
  if (!counts || counts->second < need) return std::nullopt;
  return out;
}

// Walks the strips and the device's channels side by side, tries each patch against the state with
// delta_for, and sorts the commands into kept and refused. Nothing is sent here: the outcome is
// put into words and handed to ask_run. Each trial uses the same state, so it doesn't see the
// commands kept before it.
void run_path(const Pick& p, const proto::HwPort& picked) {
  const auto& mm = p.engine.state.peek();
  if (!mm) return;
  const proto::MixerState& m = *mm;
  const bool outs = is_outs(p);
  const auto* slot = p.target.slot();
  const bool loop = !outs && p.has_outputs && p.loopback;
  const auto strips = run_of(p, m);
  const auto found = app::strip::channels(m, p.cat, outs);
  const auto& device = found.first;
  const auto& chans = found.second;
  const bool any_pair = std::any_of(chans.begin(), chans.end(),
                                    [](const app::strip::Channel& c) { return c.pairable; });
  const auto find = [&](std::uint32_t index) -> const app::strip::Channel* {
    for (const auto& c : chans)
      if (c.index == index) return &c;
    return nullptr;
  };
  Refused refused;
  std::vector<proto::Command> kept;
  std::vector<std::pair<proto::StripId, proto::HwPort>> patched;
  std::vector<proto::HwPort> outputs_added;
  std::size_t replaced = 0, no_output = 0;
  std::uint32_t next = picked.channel;
  for (const auto id : strips) {
    const auto* s = app::strip::strip_of(m, id);
    bool stereo = false;
    // A single strip takes the width that was picked; in a run each strip goes by its own. Where
    // no channel of the device can pair, all are patched mono.
    if (any_pair)
      stereo = p.count < 2 ? picked.width == proto::Width::Stereo
                           : (s && s->width == proto::Width::Stereo);
    const std::uint32_t at = (p.increment || outs) ? next : picked.channel;
    const app::strip::Channel* ch = find(at);
    // The run ends here rather than skipping a strip: the channels are used up, or a stereo strip
    // has come to one that can't start a pair.
    if (!ch || (stereo && !ch->pairable)) break;
    // Moved on before the patch is tried, so a refused strip still uses up its channels and the
    // ones after it stay in line. From channel 4, a mono, a stereo and a mono strip get 4, 5 with
    // 6, and 7. Without Increment, inputs all stay on the picked channel; outputs step on
    // regardless.
    if (p.increment || outs) next = at + (stereo ? 2 : 1);
    const proto::HwPort port{device, static_cast<std::uint16_t>(at),
                             stereo ? proto::Width::Stereo : proto::Width::Mono};
    if (outs) {
      proto::Command c = proto::cmd::TakeOutput{proto::source::Strip{id, proto::send::Group{}},
                                                proto::dest::Hw{port}};
      const auto o = proto::delta_for(m, c);
      if (o.refused()) {
        refused.add(m, c, o.refusal());
      } else if (o.nothing()) {
        refused.note("it's patched there already");
      } else {
        // Counts the connections already on this output, so one output can add more than one to
        // the number in the question.
        replaced += proto::output_users(m.connections, port).size();
        kept.push_back(std::move(c));
        patched.emplace_back(id, port);
      }
      continue;
    }
    proto::Command c =
        slot ? proto::Command{proto::cmd::PatchSlot{id, slot->slot, proto::source::Hw{port}}}
             : proto::Command{proto::cmd::Connect{proto::source::Hw{port}, proto::dest::Strip{id}}};
    const auto o = proto::delta_for(m, c);
    if (o.refused()) {
      refused.add(m, c, o.refusal());
      continue;
    }
    // Only a slot can have its input replaced in this run; without a slot each patch is added as
    // one more input.
    if (slot &&
        std::any_of(m.connections.begin(), m.connections.end(), [&](const proto::Connection& x) {
          const auto* t = std::get_if<proto::dest::Strip>(&x.to);
          return t && t->id == id && x.slot == slot->slot;
        }))
      ++replaced;
    kept.push_back(std::move(c));
    patched.emplace_back(id, port);
    if (!loop) continue;
    // The input is already kept at this point, so a loopback that finds no output, or is refused,
    // doesn't take it back. It only adds to the counts and words of the question.
    const auto out = loopback_of(m, p.cat, port);
    if (!out) {
      ++no_output;
      continue;
    }
    proto::Command lc =
        proto::cmd::Connect{proto::source::Strip{id, proto::send::Group{}}, proto::dest::Hw{*out}};
    const auto lo = proto::delta_for(m, lc);
    if (lo.refused()) {
      refused.add(m, lc, lo.refusal());
    } else if (lo.nothing()) {
      ++no_output;
    } else {
      kept.push_back(std::move(lc));
      outputs_added.push_back(*out);
    }
  }
  const auto naming = proto::naming_of(m);
  const auto label = [&](const proto::HwPort& x, bool out) {
    return proto::port_label(naming, out ? "Out" : "In", x);
  };
  const std::string kind = outs   ? "Output"
                           : slot ? app::strip::slot_name(slot->slot)
                                  : "Other input";
  const std::string spread = outs ? "all to" : "all from";
  std::string content;
  if (patched.empty()) {
    content = "Nothing to patch here.";
  } else if (patched.size() == 1) {
    content = fmt::format("{}, {}: {}.", name_of(m, patched[0].first), kind,
                          label(patched[0].second, outs));
  } else if (patched.front().second.channel == patched.back().second.channel) {
    // The first and last strip share a channel only when the run didn't step, so this names the
    // one port for all of them.
    content = fmt::format("{} to {}, {}: {} {}.", name_of(m, patched.front().first),
                          name_of(m, patched.back().first), kind, spread,
                          label(patched.front().second, outs));
  } else {
    content = fmt::format("{} to {}, {}: {} to {}.", name_of(m, patched.front().first),
                          name_of(m, patched.back().first), kind,
                          label(patched.front().second, outs), label(patched.back().second, outs));
  }
  if (!outputs_added.empty()) {
    if (outputs_added.size() == 1 || outputs_added.front().channel == outputs_added.back().channel)
      content += fmt::format(" Output added: {}.", label(outputs_added.front(), true));
    else
      content += fmt::format(" Outputs added: {} to {}.", label(outputs_added.front(), true),
                             label(outputs_added.back(), true));
  }
  if (p.count > 1 && patched.size() < p.count)
    content += fmt::format(" {} of {}: the channels or inputs end there.", patched.size(), p.count);
  if (replaced > 0) content += fmt::format(" Replaces {} already patched.", replaced);
  if (!refused.empty()) content += " " + refused.words();
  if (no_output > 0)
    content += fmt::format(" {} get no output: there's none free at that number.", no_output);
  // The title counts channels, not commands: four strips with loopback make eight commands but
  // read "Patch 4 channels?". Refused patches count as well, except a refused loopback, which is a
  // Connect to a hardware output and belongs to a strip counted already.
  std::size_t total = patched.size();
  for (const auto& c : refused.commands()) {
    if (const auto* k = std::get_if<proto::cmd::Connect>(&c))
      total += std::holds_alternative<proto::dest::Strip>(k->to) ? 1 : 0;
    else
      ++total;
  }
  // The refused commands are moved out last, after their words and their number have been read
  // above.
  ask_run(p.engine, p.popups, fmt::format("Patch {} channel{}?", total, text::plural(total)),
          content, "Patch", std::move(kept), std::move(refused.commands()));
}

using RunResult = std::optional<
    std::tuple<std::vector<proto::Command>, std::string, std::vector<proto::Command>>>;

// No result means there's nothing to do. A result without any command becomes a warning that
// carries its text, since a question with nothing to send would be pointless. Refused commands
// count in the number and go on to ask_run next to the kept ones.
void send_run(const Pick& p, RunResult r) {
  if (!r) return;
  auto& [kept, content, refused] = *r;
  const std::size_t n = kept.size() + refused.size();
  if (n == 0) return warn(p, content);
  ask_run(p.engine, p.popups, fmt::format("Send {} channel{} there?", n, text::plural(n)), content,
          "Send", std::move(kept), std::move(refused));
}

// The section the strip filter picks: its name, or none for all.
std::optional<std::string> matched_section(const app::stores::StripFilter& strip_filter,
                                           const std::vector<CellSection>& sections) {
  const auto& filter = strip_filter.group.peek();
  if (!filter) return std::nullopt;
  // The filter holds a shortened caption, so the names are compared in that form, but the
  // section's full name is returned. A filter that matches no section here gives none, which the
  // callers take as no filter.
  for (const auto& [name, cells] : sections)
    if (!name.empty() && app::strip::caption_name(name) == *filter) return name;
  return std::nullopt;
}

}  // namespace

// Sends a picked port down one of three ways: Keep Gain for a single slot, a direct patch or
// question for one connection, or run_path for several strips.
void pick_port(const Pick& p, const proto::HwPort& port) {
  const auto* slot = p.target.slot();
  if (p.count == 1 && slot && p.keep_gain && p.keep_available) return keep_gain(p, port);
  // An existing connection is one thing to replace, so the channel count and Loopback play no part
  // in it.
  if (p.target.connection()) {
    if (p.target.is_output()) return ask_replace_output(p, proto::dest::Hw{port});
    return patch_in(p, proto::source::Hw{port});
  }
  const bool loop = p.has_outputs && p.loopback && !is_outs(p);
  // One channel with Loopback still goes through run_path, because it makes two connections, the
  // input and the output, to be asked about together.
  if (p.count == 1 && !loop) {
    if (is_outs(p)) return ask_replace_output(p, proto::dest::Hw{port});
    return patch_in(p, proto::source::Hw{port});
  }
  run_path(p, port);
}

// The cell brings a ready command, but mostly just its source or destination is taken from it;
// what is sent depends on the target and the count. Several strips can go into one strip, or one
// each into the slots of a run.
void pick_cell(const Pick& p, const app::strip::Cell& cell) {
  const auto& m = p.engine.state.peek();
  // A refused cell ends in a warning with its reason, unless has_way_out finds its command can
  // still be done some way. Then the pick goes on as usual.
  if (cell.refusal && !(m && proto::has_way_out(*m, cell.command))) return warn(p, *cell.refusal);
  const auto* c = std::get_if<proto::cmd::Connect>(&cell.command);
  if (!c || !m) return;
  if (is_outs(p)) {
    const auto* ds = std::get_if<proto::dest::Strip>(&c->to);
    // Several strips sent to one strip are asked about as a run. One strip, an existing output or
    // any other destination takes the single path below.
    if (ds && !p.target.connection() && p.count > 1)
      return send_run(p, strips_into(*m, run_of(p, *m), ds->id));
    return ask_replace_output(p, c->to);
  }
  const bool many = p.count >= 2;
  if (std::holds_alternative<proto::source::Osc>(c->from)) {
    // Without a run the count is ignored here and the oscillator goes to this strip alone; the
    // solo bus below follows the same rule.
    if (many && p.run) return warn(p, "An oscillator goes on one strip a tap: set Channels to 1");
    return patch_in(p, c->from);
  }
  if (std::holds_alternative<proto::source::Solo>(c->from)) {
    if (many && p.run) return warn(p, "A solo bus goes on one strip: set Channels to 1");
    return patch_in(p, c->from);
  }
  const auto* src = std::get_if<proto::source::Strip>(&c->from);
  if (!src || !many) return patch_in(p, c->from);
  const auto* slot = p.target.slot();
  if (!slot && !p.target.is_output() && !p.target.connection()) {
    // Several strips into one strip's inputs. The order is that of the cells as metered_cells
    // lists them, narrowed to the filtered section, so the run follows on from the picked cell.
    const auto sections = metered_cells(*m, p.strip, false);
    const auto matched = matched_section(p.strip_filter, sections);
    std::vector<proto::StripId> order;
    for (const auto& [name, cells] : sections) {
      if (matched && name != *matched) continue;
      for (const auto& [x, meter] : cells)
        if (const auto* k = std::get_if<proto::cmd::Connect>(&x.command))
          if (const auto* f = std::get_if<proto::source::Strip>(&k->from)) order.push_back(f->id);
    }
    const auto at = std::find(order.begin(), order.end(), src->id);
    std::vector<proto::StripId> sources;
    // Starts at the picked strip and stops at the count or the end of the list, without wrapping
    // round: in a list A, B, C, D with C picked and a count of 3, only C and D go.
    for (auto it = at; it != order.end() && sources.size() < p.count; ++it) sources.push_back(*it);
    return send_run(p, strips_into(*m, sources, p.strip));
  }
  if (!slot || !p.run) return patch_in(p, c->from);
  // Several strips into the slots of the run, one each, in console order.
  const auto filter = matched_section(p.strip_filter, metered_cells(*m, p.strip, false));
  std::vector<proto::StripId> sources;
  bool from_here = false;
  for (const auto id : proto::channel_order(*m)) {
    if (id == src->id) from_here = true;
    // Strips ahead of the picked one are passed over, then strips are taken until the count is
    // reached. The filter below applies to the picked strip as well.
    if (!from_here || sources.size() >= p.count) continue;
    const auto* s = app::strip::strip_of(*m, id);
    if (!s) continue;
    if (filter && app::strip::caption_name(app::console::template_caption(*m, s->template_)) !=
                      app::strip::caption_name(*filter))
      continue;
    sources.push_back(id);
  }
  const auto run = run_of(p, *m);
  Refused refused;
  std::vector<proto::Command> kept;
  std::vector<std::string> pairs;
  // Source and strip are matched by position, and the shorter list ends it: three sources for a
  // run of two make two patches, and the third source is left out.
  for (std::size_t i = 0; i < std::min(sources.size(), run.size()); ++i) {
    proto::Command cmd = proto::cmd::PatchSlot{
        run[i], slot->slot, proto::source::Strip{sources[i], proto::send::Group{}}};
    const auto o = proto::delta_for(*m, cmd);
    // A patch already in place goes into neither list, so it isn't counted in the question. If
    // that holds for all of them, send_run has no command and shows the "there already" text as a
    // warning.
    if (o.nothing()) continue;
    if (o.refused()) {
      refused.add(*m, cmd, o.refusal());
      continue;
    }
    kept.push_back(std::move(cmd));
    pairs.push_back(fmt::format("{} \u2192 {}", name_of(*m, sources[i]), name_of(*m, run[i])));
  }
  std::string content =
      pairs.empty() ? std::string("Nothing to patch: they're there already.")
                    : fmt::format("{}. They play at unity at once.", fmt::join(pairs, ", "));
  if (!refused.empty()) content += " " + refused.words();
  send_run(p, std::tuple{std::move(kept), std::move(content), std::move(refused.commands())});
}

// Asks once for the whole list, then sends each command by itself. The title given is used as it
// is, except for a single slot, which is named by its strip and slot instead.
void ask_remove(const Pick& p, std::vector<proto::Command> unpatch, const std::string& title) {
  const auto& m = p.engine.state.peek();
  std::string subject = title;
  if (unpatch.size() == 1 && m)
    if (const auto* ps = std::get_if<proto::cmd::PatchSlot>(&unpatch[0]))
      if (const auto* s = app::strip::strip_of(*m, ps->strip))
        subject = s->name + std::string(text::DOT) + app::strip::slot_name(ps->slot);
  alert::Alert a{
      .title = fmt::format("Remove {}?", subject),
      .content = unpatch.size() == 1
                     ? std::string("This channel stops taking this input.")
                     : fmt::format("{} channels stop taking these inputs.", unpatch.size()),
      .yes = "Remove",
      .cancel = true};
  const auto engine = p.engine;
  p.engine.alerts.show(std::move(a), [engine, popups = p.popups,
                                      unpatch = std::move(unpatch)](alert::AlertResult r) {
    if (r != alert::AlertResult::Yes) return;
    bool any = false;
    // The send stands left of the ||, so each command is sent even after an earlier one went
    // through; the other way round, the first success would skip the rest.
    for (const auto& c : unpatch) any = engine.send_with(c, true) || any;
    // One command sent is enough to close the popup; if all are refused it stays open.
    if (any) app::strip::close_patch(popups);
  });
}

// ---- the popup

}  // namespace ui::input_page
