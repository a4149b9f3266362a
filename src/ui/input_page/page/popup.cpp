/*
 * Draws the popup that patches a strip's slot, other input or output, and turns a tap in it into
 * engine commands. patch_popup keeps the user's choices in signals, derives connection,
 * categories, channels and cells from the mirrored state, and packs them into a Pick at each
 * render. A tap on a hardware channel goes through pick_port, one on a strip, solo bus or
 * oscillator through pick_cell; these send a command, ask first, or prepare a run over several
 * strips. A run is tried out with delta_for against the current state, so its question can name
 * replacements and refusals before anything is sent. The chosen category and strip filter live in
 * globals, PATCH_CATEGORY and STRIP_FILTER, outside the popup.
 */
#include "src/ui/input_page/page/popup.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console_helpers.hpp"
#include "src/ui/input_page/run.hpp"
#include "src/ui/input_page/strip_filter.hpp"
#include "src/ui/meter/keys.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::input_page {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;

namespace {

const char* slot_name(proto::InputSlot s) {
  return s == proto::InputSlot::Secondary ? "Secondary" : "Primary";
}

// How a new route enters `dest`, decided by what that strip takes. A Post or Pre send starts at
// -90 dB, so it has to be raised by hand; any other strip, or no strip at all such as a hardware
// output, gets a Group send.
proto::Send send_into(const proto::Strip* dest, const proto::Strip* source) {
  if (!dest) return proto::send::Group{};
  if (dest->takes == proto::SendKind::Post) return proto::send::Post{.level_db = -90.0f};
  // The pre tap comes from the source strip's own setting and goes on following it; without a
  // source strip it is PreFader.
  if (dest->takes == proto::SendKind::Pre)
    return proto::send::Pre{.tap = source ? source->send_tap : proto::Tap{proto::tap::PreFader{}},
                            .level_db = -90.0f,
                            .follows_mute = true,
                            .tap_follows = true};
  return proto::send::Group{};
}

// The number of meter bars: 2 for a stereo strip, 1 for mono or for no strip.
std::uint32_t width_count(const proto::Strip* s) {
  return s && s->width == proto::Width::Stereo ? 2 : 1;
}

}  // namespace

// The cells of the Strips category, grouped under template captions. With `outs` each cell is a
// route from `self` into the listed strip; otherwise the direction turns round, and the solo buses
// and oscillators follow as further sources.
std::vector<CellSection> metered_cells(const proto::MixerState& state, proto::StripId self,
                                       bool outs) {
  std::vector<CellSection> out;
  const proto::Strip* own = strip_of(state, self);
  // Two optionals, as a strip without a template is a group too: the outer one is empty until the
  // first group opens, the inner one is empty for that group.
  std::optional<std::optional<std::uint32_t>> opened;  // the template of the group's first strip
  std::size_t pos = 0;
  for (const auto id : proto::channel_order(state)) {
    const proto::Strip* s = strip_of(state, id);
    if (!s) continue;
    // Counted before `self` is skipped, so the numbers keep to the channel order: seen from the
    // second strip, the cells read 1, 3, 4.
    ++pos;
    if (id == self) continue;
    // Compares only with the group opened last, so the grouping rests on channel_order keeping a
    // template's strips together.
    if (!opened || *opened != s->template_) {
      out.emplace_back(console::template_caption(state, s->template_), std::vector<MeteredCell>{});
      opened = s->template_;
    }
    const proto::Strip* src = outs ? own : s;
    const proto::Strip* dst = outs ? s : own;
    const proto::StripId src_id = outs ? self : id;
    const proto::StripId dst_id = outs ? id : self;
    auto cell = edit::strip_cell(state, fmt::format("s{}", id.value), std::to_string(pos), s->name,
                                 proto::source::Strip{src_id, send_into(dst, src)},
                                 proto::dest::Strip{dst_id}, s->color);
    // The meter is the listed strip's in both directions, not the one of the strip being patched.
    out.back().second.emplace_back(std::move(cell),
                                   std::pair{meter::key::strip(id), width_count(s)});
  }
  // Solo buses and oscillators are sources only, so a list of outputs ends here.
  if (outs) return out;
  const proto::Dest to = proto::dest::Strip{self};
  CellSection solo{"Solo", {}};
  // state.solo comes first, then at most seven of solo_buses: two of those make three cells, nine
  // of them still make eight.
  const std::size_t n = std::min<std::size_t>(state.solo_buses.size(), 7) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Cell 0 is state.solo and cell i is solo_buses[i - 1], while the source keeps i itself. An
    // unnamed bus shows its number counted from 1.
    const auto& name = i == 0 ? state.solo.name : state.solo_buses[i - 1].name;
    solo.second.emplace_back(
        edit::strip_cell(state, fmt::format("solo-{}", i),
                         name.empty() ? fmt::format("Solo {}", i + 1) : name,
                         "A solo bus: the soloed strips that feed it (Settings \u203a Solo Buses)",
                         proto::source::Solo{static_cast<std::uint8_t>(i)}, to, std::nullopt),
        std::nullopt);
  }
  out.push_back(std::move(solo));
  CellSection oscs{"Oscillators", {}};
  for (std::size_t i = 0; i < state.oscs.size(); ++i)
    oscs.second.emplace_back(
        edit::strip_cell(state, fmt::format("osc-{}", i), fmt::format("Osc {}", i + 1),
                         "A test tone (Settings \u203a General \u203a Oscillators)",
                         proto::source::Osc{static_cast<std::uint8_t>(i)}, to, std::nullopt),
        std::pair{meter::key::osc(static_cast<std::uint32_t>(i)), 1u});
  out.push_back(std::move(oscs));
  return out;
}

// One tappable cell. A cell already connected is lit even if it carries a refusal; a refused one
// is dimmed, with the reason as its tooltip. The click goes through in either case, since
// pick_cell decides whether a refusal can be got round.
VNode strip_cell(const strip_cellProps& p) {
  std::string cls = "cv-cell strip";
  if (p.cell.connection)
    cls += " lit";
  else if (p.cell.refusal)
    cls += " dim";
  if (p.cell.color)
    cls += fmt::format(" has-color group-color-{}", static_cast<unsigned>(*p.cell.color));
  auto onpick = p.onpick;
  // The click handler runs after this render, so it owns copies of the cell and the callback and
  // doesn't refer to the props.
  auto cell = p.cell;
  auto node = el("div")
                  .cls(cls)
                  .attr("data-press", "true")
                  .attr("title", p.cell.refusal ? *p.cell.refusal : p.cell.detail)
                  .on("click", [onpick, cell](const Event&) { onpick(cell); })
                  .child(el("span").cls("num").child(vdom::text(p.cell.caption)))
                  .child(el("span").cls("tag").child(vdom::text(p.cell.detail)));
  if (p.meter)
    node.child(component(
        meter::meter_bars,
        meter::meter_barsProps{.key = p.meter->first, .count = p.meter->second, .across = false}));
  return node;
}

// Names the strip and what is being patched. Slots come first; for the rest, a target with a
// connection is named as that input or output, and one without is an addition.
std::string popup_title(const proto::MixerState* state, proto::StripId strip, const Target& target,
                        const std::optional<std::vector<proto::StripId>>& run,
                        std::uint64_t count) {
  const proto::Strip* s = state ? strip_of(*state, strip) : nullptr;
  std::string name = s ? s->name : std::string();
  if (run) {
    // Count and run limit each other: a count of 8 on a run of 3 strips gives \"+2\", the strips
    // besides the first. A count of 1 adds nothing.
    const std::uint64_t n = std::min<std::uint64_t>(count, run->size());
    if (n >= 2) name = fmt::format("{} +{}", name, n - 1);
  }
  std::string what;
  if (const auto* sl = target.slot())
    what = slot_name(sl->slot);
  else if (!target.is_output())
    what = target.connection() ? "Other input" : "Add input";
  else
    what = target.connection() ? "Output" : "Add output";
  return name + std::string(text::DOT) + what;
}

// The devices and aliases offered for one direction, each with its number of channels. Strips
// isn't among them: the popup adds that entry itself.
std::vector<std::tuple<edit::Cat, std::string, std::optional<std::uint32_t>>> patch_cats(
    const proto::MixerState& state, bool outs) {
  std::vector<std::tuple<edit::Cat, std::string, std::optional<std::uint32_t>>> out;
  for (auto& e : edit::device_cats(state, !outs)) {
    // Without counts the entry stays in the list with no number, and the popup shows it as not
    // open.
    if (!e.counts) {
      out.emplace_back(std::move(e.cat), std::move(e.label), std::nullopt);
      continue;
    }
    std::int64_t n = outs ? e.counts->second : e.counts->first;
    if (const auto* a = std::get_if<edit::cat::Alias>(&e.cat)) {
      const auto it = std::find_if(state.aliases.begin(), state.aliases.end(),
                                   [&](const proto::DeviceAlias& x) { return x.id == a->id; });
      // An alias that is gone, or that has no range in this direction, isn't offered.
      if (it == state.aliases.end()) continue;
      const auto& range = outs ? it->outputs : it->inputs;
      if (!range) continue;
      // The range counts from 1 with both ends included, and is cut to what the device has: 5 to
      // 12 on a device with 8 channels leaves 5 to 8, so 4. A range wholly past the end comes to 0
      // and is dropped below.
      n = std::max<std::int64_t>(0, std::min<std::int64_t>(range->second, n) + 1 - range->first);
    }
    if (n == 0) continue;
    out.emplace_back(std::move(e.cat), std::move(e.label), static_cast<std::uint32_t>(n));
  }
  return out;
}

// Picks out of the 48V changes the inputs that end up `on`. An input without a known name reads
// \"this input\".
std::vector<std::string> phantom_question(
    const std::vector<std::pair<std::optional<std::string>, bool>>& list, bool on) {
  std::vector<std::string> out;
  for (const auto& [name, after] : list)
    if (after == on) out.push_back(name.value_or("this input"));
  return out;
}

// ---- picks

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
  if (sent || p.engine.alerts.visible().peek()) close_patch();
}

void patch_in(const Pick& p, proto::Source from) {
  // The target sets the command: a slot is patched by strip and slot, an existing other input is
  // replaced under its connection id, and anything else becomes a new connection into the strip.
  if (const auto* s = p.target.slot())
    return send_closing(p, proto::cmd::PatchSlot{p.strip, s->slot, std::move(from)});
  if (p.target.is_output()) {
    if (p.engine.alerts.visible().peek()) close_patch();
    return;
  }
  if (p.current) return send_closing(p, proto::cmd::ReplaceInput{p.current->id, std::move(from)});
  send_closing(p, proto::cmd::Connect{std::move(from), proto::dest::Strip{p.strip}});
}

// An existing output is moved to the new destination by its connection id; a fresh one is taken
// with the send that suits the destination strip.
void patch_out(const Pick& p, const proto::Dest& to) {
  const auto& m = p.engine.state.peek();
  proto::Command c;
  if (const auto conn = p.target.connection()) {
    c = proto::cmd::ReplaceOutput{*conn, to};
  } else {
    const proto::Strip* self = m ? strip_of(*m, p.strip) : nullptr;
    const auto* ds = std::get_if<proto::dest::Strip>(&to);
    const proto::Strip* dest = ds && m ? strip_of(*m, ds->id) : nullptr;
    c = proto::cmd::TakeOutput{proto::source::Strip{p.strip, send_into(dest, self)}, to};
  }
  const bool sent = p.engine.send_with(std::move(c), true);
  // Set only once the engine took the command, and before the popup closes.
  if (sent) PICKED_OUTPUT.set(to);
  if (sent || p.engine.alerts.visible().peek()) close_patch();
}

// Taking a hardware output from other strips is asked first, as an output plays one strip. A
// destination that isn't hardware needs no question.
void ask_replace_output(const Pick& p, const proto::Dest& to) {
  const auto& m = p.engine.state.peek();
  if (!m) return;
  bool same = false;
  // `same` means the connection already goes to the tapped place: the tap then just closes the
  // popup.
  if (const auto conn = p.target.connection())
    for (const auto& c : m->connections)
      if (c.id == *conn && c.to == to) same = true;
  const auto* hw = std::get_if<proto::dest::Hw>(&to);
  if (!hw) {
    if (same) return close_patch(), void();
    return patch_out(p, to);
  }
  std::vector<std::string> names;
  for (const auto* c : proto::output_users(m->connections, hw->port, p.target.connection())) {
    // A user that isn't a strip known here reads \"?\". Each title is listed once, however many of
    // a strip's connections use the port.
    std::string name = "?";
    if (const auto* f = std::get_if<proto::source::Strip>(&c->from))
      if (const auto* s = strip_of(*m, f->id)) name = console::strip_title(*m, *s);
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  if (same) return close_patch(), void();
  if (names.empty()) return patch_out(p, to);
  std::string content =
      fmt::format("{} {} it: an output plays one strip.", fmt::join(names, " and "),
                  names.size() == 1 ? "loses" : "lose");
  // Losing this output can take a strip away altogether, so the question names those strips too.
  for (const auto id : proto::strips_left_empty(*m, hw->port, p.target.connection(), p.strip))
    if (const auto* s = strip_of(*m, id))
      content += fmt::format(" {} goes too, its processing with it: this was its last output.",
                             console::strip_title(*m, *s));
  alert::Alert a{
      .title = fmt::format("Replace {}?", proto::port_label(proto::naming_of(*m), "Out", hw->port)),
      .content = std::move(content),
      .yes = "Replace",
      .cancel = true};
  // The answer comes later, so the handler keeps its own Pick and destination, and patch_out looks
  // at the state again when it runs.
  p.engine.alerts.show(std::move(a), [p, to](alert::AlertResult r) {
    if (r == alert::AlertResult::Yes) patch_out(p, to);
  });
}

// The patch first, then the preamp move, checked as one sequence.
void patch_keeping_gain(const Pick& p, proto::InputSlot slot, const proto::HwPort& port,
                        proto::Command queued, const std::vector<std::string>& keeps) {
  proto::Command patch = proto::cmd::PatchSlot{p.strip, slot, proto::source::Hw{port}};
  // If the pair doesn't go through, the patch is sent alone: the input still changes, without the
  // gain. The notices about 48V are given only when both went.
  if (!p.engine.send_after({patch}, std::move(queued))) {
    if (p.engine.send_with(std::move(patch), true)) close_patch();
    return;
  }
  for (const auto& k : keeps)
    p.engine.notices.offer(notices::kInfo, fmt::format("{} keeps 48V on", k));
  close_patch();
}

using Changes = std::vector<std::pair<std::optional<std::string>, bool>>;

// Notes a 48V switch that the question should mention. Ports for which console_here is false are
// left out, and so is a preamp known to be in the wanted state already; one whose state isn't
// known counts as a change.
void add_change(const proto::MixerState& m, Changes& changes, const proto::HwPort& port,
                bool after) {
  if (!console_here(m, port)) return;
  const auto* pre = preamp_of(m, port);
  if (pre && pre->amp && pre->amp->phantom == after) return;
  changes.emplace_back(pre ? std::optional<std::string>(pre->source) : std::nullopt, after);
}

// Patches a slot so that the new input takes over gain and 48V: from the hardware input patched
// now if there is one, else from what was remembered for this slot. Any 48V switch is put to the
// user first. The target must be a slot, which pick_port has checked.
void keep_gain(const Pick& p, const proto::HwPort& port) {
  const auto& m = p.engine.state.peek();
  if (!m) return;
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
    // Old and new inputs are paired channel by channel. Stereo 0-1 moving to 4-5 gives 0 to 4 and
    // 1 to 5; a mono input 0 moving to stereo 4-5 gives its values to both sides.
    proto::PortPairs pairs{{mono(o.device, o.channel), mono(port.device, port.channel)}};
    if (stereo)
      pairs.emplace_back(
          mono(o.device, o.width == proto::Width::Stereo ? o.channel + 1 : o.channel),
          mono(port.device, port.channel + 1));
    // A channel that stays where it is has nothing to copy. If no pair is left, this is a plain
    // patch.
    std::erase_if(pairs, [](const proto::PortPair& x) {
      return x.first.device == x.second.device && x.first.channel == x.second.channel;
    });
    if (pairs.empty()) return patch_in(p, proto::source::Hw{port});
    for (const auto& [from, to] : pairs) {
      const auto* saved = saved_of(*m, from);
      // What will be switched on the new input is the saved 48V of the old one; with none saved,
      // no change is noted.
      if (saved && saved->phantom) add_change(*m, changes, to, *saved->phantom);
      const auto* pre = preamp_of(*m, from);
      // For whether the old input has 48V now, the live preamp counts first and the saved value
      // only stands in for it.
      const bool on =
          (pre && pre->amp) ? pre->amp->phantom : (saved && saved->phantom.value_or(false));
      if (!on) continue;
      // An old input that is also part of the new patch isn't left behind. Moving 3-4 to 4-5,
      // channel 4 is still in use and gets no notice.
      if (from.device == port.device &&
          (from.channel == port.channel || (stereo && from.channel == port.channel + 1)))
        continue;
      std::size_t users = 0;
      // Counts the connections that use the old channel, alone or as the right side of a stereo
      // pair.
      for (const auto& c : m->connections)
        if (const auto* h = std::get_if<proto::source::Hw>(&c.from))
          if (h->port.device == from.device &&
              (h->port.channel == from.channel ||
               (h->port.width == proto::Width::Stereo && h->port.channel + 1 == from.channel)))
            ++users;
      // The connection being replaced is one of these users, so more than one means that something
      // else still plays from the input, and no notice about its 48V is due.
      if (users > 1) continue;
      const auto label = proto::port_label(proto::naming_of(*m), "In", from);
      if (std::find(keeps.begin(), keeps.end(), label) == keeps.end()) keeps.push_back(label);
    }
    queued = proto::cmd::CopyPreamps{std::move(pairs)};
  } else {
    const std::vector<proto::SavedPreamp>* remembered = nullptr;
    // Nothing patched from hardware: look for the preamp values remembered for this strip and
    // slot.
    for (const auto& [s, sl, list] : m->slot_preamps)
      if (s == p.strip && sl == slot) remembered = &list;
    if (!remembered || remembered->empty()) return patch_in(p, proto::source::Hw{port});
    proto::PreampValues values;
    for (std::uint16_t k = 0; k < (stereo ? 2 : 1); ++k) {
      // A stereo patch with only one remembered preamp uses that one for both sides.
      const auto& e = k < remembered->size() ? (*remembered)[k] : remembered->front();
      // An entry with neither gain nor 48V brings nothing along; a pad setting alone isn't stored.
      if (!e.gain_db && !e.phantom) continue;
      const auto ch = mono(port.device, port.channel + k);
      values.emplace_back(ch, proto::SavedPreamp{e.gain_db, e.phantom, e.pad});
      if (e.phantom) add_change(*m, changes, ch, *e.phantom);
    }
    // Every entry was blank, so there is nothing to store and a plain patch will do.
    if (values.empty()) return patch_in(p, proto::source::Hw{port});
    queued = proto::cmd::StorePreamps{std::move(values)};
  }
  // With no 48V switch to confirm, the patch and its gain go at once.
  if (changes.empty()) return patch_keeping_gain(p, slot, port, std::move(*queued), keeps);
  const auto on = phantom_question(changes, true);
  const auto off = phantom_question(changes, false);
  // Three forms of the title, for inputs switched on, off or both. At least one list has a name
  // here, since `changes` isn't empty.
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
  p.engine.alerts.show(std::move(a),
                       [p, slot, port, q = std::move(*queued), keeps](alert::AlertResult r) {
                         if (r == alert::AlertResult::Yes)
                           patch_keeping_gain(p, slot, port, q, keeps);
                       });
}

// The strips a tap with a count covers: the run the popup was opened with, cut to the count, or
// else a run worked out from the selected slot and layer.
std::vector<proto::StripId> run_of(const Pick& p, const proto::MixerState& m) {
  if (p.run) {
    std::vector<proto::StripId> r = *p.run;
    if (r.size() > p.count) r.resize(p.count);
    return r;
  }
  // The stored layer may lie past the last one the console has now, so it is held to that; with no
  // layers it is 0.
  const std::uint16_t last = m.layers.empty() ? 0 : static_cast<std::uint16_t>(m.layers.size() - 1);
  return console::patch_run(m, p.selected_slot, std::min(p.layer, last), p.strip, p.count);
}

std::string name_of(const proto::MixerState& m, proto::StripId id) {
  const auto* s = strip_of(m, id);
  return s ? s->name : std::string();
}

// The output a strip's loopback goes to: the same number on the category's device.
std::optional<proto::HwPort> loopback_of(const proto::MixerState& m, const edit::Cat& cat,
                                         const proto::HwPort& in) {
  proto::HwPort out = in;
  // An alias maps by position inside its ranges. With inputs 9 to 16 and outputs 3 to 10, input
  // channel 8 counted from 0 is the first of its range and gives output channel 2, which is output
  // 3.
  if (const auto* a = std::get_if<edit::cat::Alias>(&cat)) {
    const auto it = std::find_if(m.aliases.begin(), m.aliases.end(),
                                 [&](const proto::DeviceAlias& x) { return x.id == a->id; });
    if (it == m.aliases.end() || !it->inputs || !it->outputs) return std::nullopt;
    const int ch = int{in.channel} - (it->inputs->first - 1) + (it->outputs->first - 1);
    // For stereo the right side must fit too: `top` is the pair's second channel, and a pair that
    // sticks out of the output range has no loopback.
    const int top = ch + (in.width == proto::Width::Stereo ? 1 : 0);
    if (ch < it->outputs->first - 1 || top > it->outputs->second - 1) return std::nullopt;
    out.device = it->device;
    out.channel = static_cast<std::uint16_t>(ch);
  } else if (!std::holds_alternative<edit::cat::Device>(cat)) {
    return std::nullopt;
  }
  // The device must also be open with enough outputs: a stereo pair on channel 2 needs 4.
  const auto counts = edit::open_counts(m, out.device);
  const int need = out.channel + (out.width == proto::Width::Stereo ? 2 : 1);
  if (!counts || counts->second < need) return std::nullopt;
  return out;
}

// Lays the picked port and those after it over a run of strips, builds a command for each, and
// asks once for the whole lot. Nothing is sent in here: ask_run gets the accepted and the refused
// commands together with the text.
void run_path(const Pick& p, const proto::HwPort& picked) {
  const auto& mm = p.engine.state.peek();
  if (!mm) return;
  const proto::MixerState& m = *mm;
  const bool outs = is_outs(p);
  const auto* slot = p.target.slot();
  // Loopback also routes each strip patched in back out to the output of the same number. It makes
  // sense only for inputs, on a category with outputs.
  const bool loop = !outs && p.has_outputs && p.loopback;
  const auto strips = run_of(p, m);
  const auto found = channels(m, p.cat, outs);
  const auto& device = found.first;
  const auto& chans = found.second;
  // If no channel can start a pair, everything is patched mono.
  const bool any_pair =
      std::any_of(chans.begin(), chans.end(), [](const Channel& c) { return c.pairable; });
  const auto find = [&](std::uint32_t index) -> const Channel* {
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
    const auto* s = strip_of(m, id);
    bool stereo = false;
    // A single strip takes the width chosen in the popup; in a run, each strip goes by its own
    // width.
    if (any_pair)
      stereo = p.count < 2 ? picked.width == proto::Width::Stereo
                           : (s && s->width == proto::Width::Stereo);
    // Outputs move on whatever Increment says, since an output plays one strip. Inputs with
    // Increment off all take the picked channel.
    const std::uint32_t at = (p.increment || outs) ? next : picked.channel;
    const Channel* ch = find(at);
    // The run ends at the first channel that is missing, or that can't start the pair a stereo
    // strip needs. The strips after it get nothing.
    if (!ch || (stereo && !ch->pairable)) break;
    // Moves on by the strip's width before the command is checked, so a refused strip still uses
    // up its channels. From channel 4, a mono, a stereo and a mono strip get 4, 5-6 and 7.
    if (p.increment || outs) next = at + (stereo ? 2 : 1);
    const proto::HwPort port{device, static_cast<std::uint16_t>(at),
                             stereo ? proto::Width::Stereo : proto::Width::Mono};
    if (outs) {
      proto::Command c = proto::cmd::TakeOutput{proto::source::Strip{id, proto::send::Group{}},
                                                proto::dest::Hw{port}};
      // Each command is tried alone against the same state `m`, without the effect of those before
      // it in the run.
      const auto o = proto::delta_for(m, c);
      if (o.refused()) {
        refused.add(m, c, o.refusal());
      } else if (o.nothing()) {
        refused.note("it's patched there already");
      } else {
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
    // Counts slots that hold a connection now, for the line on replacements. An other input is
    // added beside what's there, so it replaces nothing.
    if (slot &&
        std::any_of(m.connections.begin(), m.connections.end(), [&](const proto::Connection& x) {
          const auto* t = std::get_if<proto::dest::Strip>(&x.to);
          return t && t->id == id && x.slot == slot->slot;
        }))
      ++replaced;
    kept.push_back(std::move(c));
    patched.emplace_back(id, port);
    if (!loop) continue;
    // The loopback is tried only after the strip's input was accepted: a refused strip gets no
    // output either.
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
  const std::string kind = outs ? "Output" : slot ? slot_name(slot->slot) : "Other input";
  const std::string spread = outs ? "all to" : "all from";
  std::string content;
  // The summary takes one of four forms: nothing, one strip, several strips on one and the same
  // port, or a range. The same channel at both ends marks the shared port, as with Increment off.
  if (patched.empty()) {
    content = "Nothing to patch here.";
  } else if (patched.size() == 1) {
    content = fmt::format("{}, {}: {}.", name_of(m, patched[0].first), kind,
                          label(patched[0].second, outs));
  } else if (patched.front().second.channel == patched.back().second.channel) {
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
  // With 8 channels asked for and 5 patched, the text says 5 of 8.
  if (p.count > 1 && patched.size() < p.count)
    content += fmt::format(" {} of {}: the channels or inputs end there.", patched.size(), p.count);
  if (replaced > 0) content += fmt::format(" Replaces {} already patched.", replaced);
  if (!refused.empty()) content += " " + refused.words();
  if (no_output > 0)
    content += fmt::format(" {} get no output: there's none free at that number.", no_output);
  std::size_t total = patched.size();
  // The title counts channels, not commands: a refused Connect counts if it goes into a strip,
  // while a refused loopback goes to an output and would count its strip twice.
  for (const auto& c : refused.commands()) {
    if (const auto* k = std::get_if<proto::cmd::Connect>(&c))
      total += std::holds_alternative<proto::dest::Strip>(k->to) ? 1 : 0;
    else
      ++total;
  }
  ask_run(p.engine, fmt::format("Patch {} channel{}?", total, text::plural(total)), content,
          "Patch", std::move(kept), std::move(refused.commands()));
}

using RunResult = std::optional<
    std::tuple<std::vector<proto::Command>, std::string, std::vector<proto::Command>>>;

// Asks about a prepared run of strip sends. With neither an accepted nor a refused command there
// is nothing to ask, and the text is shown as a warning.
void send_run(const Pick& p, RunResult r) {
  if (!r) return;
  auto& [kept, content, refused] = *r;
  // Taken before the lists are moved into ask_run.
  const std::size_t n = kept.size() + refused.size();
  if (n == 0) return warn(p, content);
  ask_run(p.engine, fmt::format("Send {} channel{} there?", n, text::plural(n)), content, "Send",
          std::move(kept), std::move(refused));
}

// The section the strip filter picks: its name, or none for all.
std::optional<std::string> matched_section(const std::vector<CellSection>& sections) {
  // A filter that names no section in this list counts as no filter, so one left from elsewhere
  // can't hide all the cells.
  const auto& filter = STRIP_FILTER.peek();
  if (!filter) return std::nullopt;
  for (const auto& [name, cells] : sections)
    if (!name.empty() && caption_name(name) == *filter) return name;
  return std::nullopt;
}

}  // namespace

// Sends a tapped hardware channel on its way. The order matters: Keep Gain for a single strip's
// slot comes first, then replacing an existing connection, then a single patch. What is left, a
// count above 1 or a loopback, goes to run_path.
void pick_port(const Pick& p, const proto::HwPort& port) {
  const auto* slot = p.target.slot();
  if (p.count == 1 && slot && p.keep_gain && p.keep_available) return keep_gain(p, port);
  if (p.target.connection()) {
    if (p.target.is_output()) return ask_replace_output(p, proto::dest::Hw{port});
    return patch_in(p, proto::source::Hw{port});
  }
  // A loopback adds a second command to the input, so even a single strip then takes the run path
  // with its question.
  const bool loop = p.has_outputs && p.loopback && !is_outs(p);
  if (p.count == 1 && !loop) {
    if (is_outs(p)) return ask_replace_output(p, proto::dest::Hw{port});
    return patch_in(p, proto::source::Hw{port});
  }
  run_path(p, port);
}

// Handles a tap on a strip, solo bus or oscillator. The cell's own command tells source and
// destination; the target and the count decide whether it is sent as one patch or spread over
// several strips.
void pick_cell(const Pick& p, const edit::Cell& cell) {
  const auto& m = p.engine.state.peek();
  // A refused cell only warns, unless has_way_out finds one: then it goes on, and the send itself
  // can bring up the offer.
  if (cell.refusal && !(m && proto::has_way_out(*m, cell.command))) return warn(p, *cell.refusal);
  const auto* c = std::get_if<proto::cmd::Connect>(&cell.command);
  if (!c || !m) return;
  if (is_outs(p)) {
    const auto* ds = std::get_if<proto::dest::Strip>(&c->to);
    // Several strips into one: only for a new output that goes to a strip. An existing output
    // moves alone, whatever the count.
    if (ds && !p.target.connection() && p.count > 1)
      return send_run(p, strips_into(*m, run_of(p, *m), ds->id));
    return ask_replace_output(p, c->to);
  }
  const bool many = p.count >= 2;
  if (std::holds_alternative<proto::source::Osc>(c->from)) {
    // These sources aren't spread over a run, so a count above 1 on a run is turned down with the
    // reason.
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
  // Adding other inputs with a count: the tapped strip and those after it all go into this one
  // strip, in the order the popup lists them.
  if (!slot && !p.target.is_output() && !p.target.connection()) {
    const auto sections = metered_cells(*m, p.strip, false);
    const auto matched = matched_section(sections);
    std::vector<proto::StripId> order;
    for (const auto& [name, cells] : sections) {
      // A filter hides the other sections, so strips the user can't see mustn't be taken along.
      if (matched && name != *matched) continue;
      for (const auto& [x, meter] : cells)
        if (const auto* k = std::get_if<proto::cmd::Connect>(&x.command))
          if (const auto* f = std::get_if<proto::source::Strip>(&k->from)) order.push_back(f->id);
    }
    // Starts at the tapped strip and takes up to `count`: tapping the third of five with a count
    // of 4 gives three strips.
    const auto at = std::find(order.begin(), order.end(), src->id);
    std::vector<proto::StripId> sources;
    for (auto it = at; it != order.end() && sources.size() < p.count; ++it) sources.push_back(*it);
    return send_run(p, strips_into(*m, sources, p.strip));
  }
  if (!slot || !p.run) return patch_in(p, c->from);
  // Several strips into the slots of the run, one each, in console order.
  const auto filter = matched_section(metered_cells(*m, p.strip, false));
  std::vector<proto::StripId> sources;
  // Turns true at the tapped strip, so those before it in console order are passed over.
  bool from_here = false;
  for (const auto id : proto::channel_order(*m)) {
    if (id == src->id) from_here = true;
    if (!from_here || sources.size() >= p.count) continue;
    const auto* s = strip_of(*m, id);
    if (!s) continue;
    // The same filter as on screen, compared by caption_name on both sides.
    if (filter &&
        caption_name(console::template_caption(*m, s->template_)) != caption_name(*filter))
      continue;
    sources.push_back(id);
  }
  const auto run = run_of(p, *m);
  Refused refused;
  std::vector<proto::Command> kept;
  std::vector<std::string> pairs;
  // The i-th source goes to the i-th strip of the run; the shorter list sets the end. Sources 5,
  // 6, 7 on a run of strips 1 and 2 give 5 to 1 and 6 to 2.
  for (std::size_t i = 0; i < std::min(sources.size(), run.size()); ++i) {
    // A Group send and not send_into's -90 dB: the sources are heard at once, which the question
    // says.
    proto::Command cmd = proto::cmd::PatchSlot{
        run[i], slot->slot, proto::source::Strip{sources[i], proto::send::Group{}}};
    const auto o = proto::delta_for(*m, cmd);
    // A pair that is patched already is left out without a word; if that goes for all of them, the
    // text says so.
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

// Asks before unpatching, and sends the commands one by one after a yes. The list comes from the
// popup and holds only slots with something patched.
void ask_remove(const Pick& p, std::vector<proto::Command> unpatch, const std::string& title) {
  const auto& m = p.engine.state.peek();
  std::string subject = title;
  // For a single slot the question names that very strip, which in a run needn't be the one in the
  // popup's title.
  if (unpatch.size() == 1 && m)
    if (const auto* ps = std::get_if<proto::cmd::PatchSlot>(&unpatch[0]))
      if (const auto* s = strip_of(*m, ps->strip))
        subject = s->name + std::string(text::DOT) + slot_name(ps->slot);
  alert::Alert a{
      .title = fmt::format("Remove {}?", subject),
      .content = unpatch.size() == 1
                     ? std::string("This channel stops taking this input.")
                     : fmt::format("{} channels stop taking these inputs.", unpatch.size()),
      .yes = "Remove",
      .cancel = true};
  const auto engine = p.engine;
  p.engine.alerts.show(std::move(a), [engine, unpatch = std::move(unpatch)](alert::AlertResult r) {
    if (r != alert::AlertResult::Yes) return;
    bool any = false;
    // The send stands left of the `||` so that it runs for every command; the other way round, the
    // first success would skip the rest.
    for (const auto& c : unpatch) any = engine.send_with(c, true) || any;
    if (any) close_patch();
  });
}

// ---- the popup

namespace {

// The connection the target stands for now, or none. A slot is looked up by strip and slot,
// anything else by connection id.
std::optional<proto::Connection> current_of(const proto::MixerState& m, proto::StripId strip,
                                            const Target& t) {
  for (const auto& c : m.connections) {
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const bool into = to && to->id == strip;
    if (const auto* s = t.slot()) {
      if (into && c.slot == s->slot) return c;
    } else if (const auto id = t.connection()) {
      if (c.id != *id) continue;
      // The id alone isn't enough: an output must still leave this strip and an input must still
      // arrive at it, or it doesn't count as current.
      if (t.is_output()) {
        const auto* f = std::get_if<proto::source::Strip>(&c.from);
        if (f && f->id == strip) return c;
      } else if (into) {
        return c;
      }
    }
  }
  return std::nullopt;
}

// The hardware port the popup lights: the source patching in, the destination patching out.
std::optional<proto::HwPort> lit_port(const std::optional<proto::Connection>& c, bool outs) {
  if (!c) return std::nullopt;
  if (outs) {
    if (const auto* h = std::get_if<proto::dest::Hw>(&c->to)) return h->port;
  } else if (const auto* h = std::get_if<proto::source::Hw>(&c->from)) {
    return h->port;
  }
  return std::nullopt;
}

bool holds_port(const proto::MixerState& m, const edit::Cat& cat, const proto::HwPort& port,
                bool outs) {
  if (const auto* d = std::get_if<edit::cat::Device>(&cat)) return d->id == port.device;
  if (const auto* a = std::get_if<edit::cat::Alias>(&cat))
    for (const auto& x : m.aliases)
      if (x.id == a->id && x.device == port.device) {
        // Alias ranges count from 1 and channels from 0, hence the + 1: channel 8 is number 9 and
        // lies in 9 to 16.
        const auto& r = outs ? x.outputs : x.inputs;
        return r && r->first <= port.channel + 1 && port.channel + 1 <= r->second;
      }
  return false;
}

// The category shown first. The one remembered for this direction wins if it's still offered, then
// the one that holds the patched port, then the first open device, and Strips last.
edit::Cat initial_cat(const proto::MixerState* m, proto::StripId strip, const Target& t) {
  const bool outs = t.is_output();
  const auto remembered = PATCH_CATEGORY.peek()[outs ? 1 : 0];
  // Without a state a remembered device can't be checked, so only Strips can be used.
  if (!m)
    return remembered && std::holds_alternative<edit::cat::Strips>(*remembered)
               ? *remembered
               : edit::Cat{edit::cat::Strips{}};
  const auto cats = patch_cats(*m, outs);
  if (remembered) {
    if (std::holds_alternative<edit::cat::Strips>(*remembered)) return *remembered;
    for (const auto& [c, name, n] : cats)
      if (c == *remembered) return c;
  }
  const auto current = current_of(*m, strip, t);
  if (const auto port = lit_port(current, outs)) {
    for (const auto& [c, name, n] : cats)
      if (holds_port(*m, c, *port, outs)) return c;
  } else if (current) {
    // A connection that isn't on hardware comes from or goes to something listed under Strips.
    return edit::cat::Strips{};
  }
  for (const auto& [c, name, n] : cats)
    if (n) return c;
  return edit::cat::Strips{};
}

// The patched port's width comes before the strip's own: a stereo strip fed by a mono input opens
// on Mono.
bool initial_stereo(const proto::MixerState* m, proto::StripId strip, const Target& t) {
  if (!m) return false;
  if (const auto port = lit_port(current_of(*m, strip, t), t.is_output()))
    return port->width == proto::Width::Stereo;
  const auto* s = strip_of(*m, strip);
  return s && s->width == proto::Width::Stereo;
}

// The prefixes keep a device and an alias apart when their ids read the same: \"d-3\" and \"a-3\".
std::string cat_key(const edit::Cat& c) {
  if (const auto* d = std::get_if<edit::cat::Device>(&c)) return "d-" + d->id;
  if (const auto* a = std::get_if<edit::cat::Alias>(&c)) return "a-" + std::to_string(a->id);
  return "strips";
}

// For an alias the presence of an output range decides, open or not; a device has to be open with
// at least one output.
bool has_outputs_of(const proto::MixerState* m, const edit::Cat& c) {
  if (!m) return false;
  if (const auto* a = std::get_if<edit::cat::Alias>(&c)) {
    for (const auto& x : m->aliases)
      if (x.id == a->id) return x.outputs.has_value();
    return false;
  }
  if (const auto* d = std::get_if<edit::cat::Device>(&c)) {
    const auto n = edit::open_counts(*m, d->id);
    return n && n->second != 0;
  }
  return false;
}

// Repeats the watch on the shown device's inputs every second. It sleeps first, as the effect in
// patch_popup sends the first one, and it peeks at the name each time round, so a change of
// category is picked up. The loop has no end of its own.
task::Task<void> watch(connection::Engine engine,
                       rx::Memo<std::pair<std::string, std::vector<Channel>>> chans, bool outs) {
  for (;;) {
    co_await task::sleep(std::chrono::seconds(1));
    const auto& name = chans.peek().first;
    if (!outs && !name.empty()) engine.send_with(proto::cmd::WatchInputs{name}, true);
  }
}

VNode button(btn::default_buttonProps p) {
  return component(btn::default_button, std::move(p));
}

}  // namespace

// The popup itself. Hooks come first and in a fixed order; below them the render reads the
// signals, builds the Pick the handlers use, then the head, the categories and the cells.
VNode patch_popup(const patch_popupProps& p) {
  auto& engine = use_context<connection::Engine>();
  // May be null: the popup works without a settings store, and the Pick then keeps its default
  // slot and layer.
  const auto* settings = try_use_context<settings::SettingsStore>();
  const auto state = engine.state;
  const auto strip = p.strip;
  // Fixed at the first render: later props don't change the target, and the hooks below capture
  // this one.
  const Target target = use_hook<Target>([&] { return p.target; });
  const bool outs = target.is_output();
  // At least 1, since a count of 0 would patch nothing.
  auto per_tap = use_signal<std::uint64_t>(std::max<std::uint64_t>(p.count, 1));
  auto run = use_signal(p.run);
  auto loopback = use_signal(false);
  auto increment = use_signal(true);
  auto keep = use_signal(false);
  auto armed = use_armed();
  // The start values peek at the state, so they are chosen at the opening and later changes of the
  // state don't override the user.
  auto cat = use_signal(initial_cat(state.peek() ? &*state.peek() : nullptr, strip, target));
  auto stereo = use_signal(initial_stereo(state.peek() ? &*state.peek() : nullptr, strip, target));
  auto current = use_memo([state, strip, target]() -> std::optional<proto::Connection> {
    const auto& s = state.get();
    if (!s) return std::nullopt;
    return current_of(*s, strip, target);
  });
  auto cats = use_memo([state, outs] {
    const auto& s = state.get();
    return s ? patch_cats(*s, outs) : decltype(patch_cats(*s, outs)){};
  });
  // The device name with its channels. It is blank for Strips, and both the effect and the task
  // read a blank name as nothing to watch.
  auto chans = use_memo([state, cat, outs]() -> std::pair<std::string, std::vector<Channel>> {
    const auto& s = state.get();
    const auto& c = cat.get();
    if (!s || std::holds_alternative<edit::cat::Strips>(c)) return {};
    return channels(*s, c, outs);
  });
  auto sections = use_memo([state, cat, strip, outs]() -> std::vector<CellSection> {
    const auto& s = state.get();
    if (!s || !std::holds_alternative<edit::cat::Strips>(cat.get())) return {};
    return metered_cells(*s, strip, outs);
  });
  // Whether there is a gain to keep. A hardware input in the slot decides alone, by whether its
  // preamp can be controlled; only without one do the values remembered for the slot count.
  auto keep_available = use_memo([state, current, strip, target] {
    const auto& s = state.get();
    const auto* sl = target.slot();
    if (!s || !sl) return false;
    const auto& c = current.get();
    if (c)
      if (const auto* h = std::get_if<proto::source::Hw>(&c->from))
        return proto::preamp_ctl(*s, h->port).has_value();
    for (const auto& [id, slot, list] : s->slot_preamps)
      if (id == strip && slot == sl->slot && !list.empty()) return true;
    return false;
  });
  // Remembers the category for inputs and outputs apart, so only this direction's entry is
  // replaced. The global is read with peek, so the effect doesn't depend on what it writes.
  use_effect([cat, outs] {
    const auto c = cat.get();
    auto both = PATCH_CATEGORY.peek();
    both[outs ? 1 : 0] = c;
    PATCH_CATEGORY.set(both);
  });
  // Watches at once when the channels change; the task would take up to a second.
  use_effect([engine, chans, outs] {
    const auto& name = chans.get().first;
    if (!outs && !name.empty()) engine.send_with(proto::cmd::WatchInputs{name}, true);
  });
  use_task([engine, chans, outs] { return watch(engine, chans, outs); });

  const auto& s = state.get();
  const proto::MixerState* m = s ? &*s : nullptr;
  const proto::Strip* own = m ? strip_of(*m, strip) : nullptr;
  const bool plain = own && own->is_ordinary();
  const auto& chosen = cat.get();
  const bool strips_cat = std::holds_alternative<edit::cat::Strips>(chosen);
  // True for a slot or an addition. An existing other input or output is a single connection, and
  // a count has no meaning for it.
  const bool fresh = target.slot() || !target.connection();
  const bool run_offered = plain && !strips_cat && fresh;
  const std::uint64_t n = per_tap.get();
  const bool several = run_offered && n > 1;
  const bool available = keep_available.get();
  // Keep Gain works for one channel at a time. While it's on, Loopback is locked and shown as off,
  // matching pick_port, which looks at Keep Gain first.
  const bool keep_active = keep.get() && available && n == 1;
  const bool has_outputs = has_outputs_of(m, chosen);
  const auto& [device, list] = chans.get();
  // An empty list doesn't count as having no pairs: none_of would say so for a device that isn't
  // open.
  const bool no_pairs = !list.empty() && std::none_of(list.begin(), list.end(),
                                                      [](const Channel& c) { return c.pairable; });
  // The width the cells are drawn and patched with. In a run it's the strip's own, and the Mono
  // and Stereo buttons are locked then.
  const bool cells_stereo = no_pairs  ? false
                            : several ? (own && own->width == proto::Width::Stereo)
                                      : stereo.get();
  const std::string title = popup_title(m, strip, target, run.get(), n);

  // A snapshot for the handlers of this render. The state isn't in it: the picks peek at the
  // engine's state when they run.
  Pick pick{.engine = engine,
            .strip = strip,
            .target = target,
            .current = current.get(),
            .run = run.get(),
            .count = n,
            .increment = increment.get(),
            .keep_gain = keep.get(),
            .keep_available = available,
            .loopback = loopback.get(),
            .cat = chosen,
            .stereo = cells_stereo,
            .has_outputs = has_outputs};
  if (settings) {
    // Read with peek: selecting another slot or layer needn't redraw the popup.
    pick.selected_slot = settings->field<&settings::Settings::selected_slot>().peek();
    pick.layer = settings->field<&settings::Settings::layer>().peek();
  }

  // The unpatch list: the run's strips patched on the target's slot.
  std::vector<proto::Command> unpatch;
  if (const auto* sl = target.slot(); sl && m) {
    std::vector<proto::StripId> strips{strip};
    // The same cut as in run_of, so No input clears the strips a tap would patch.
    if (run.get()) {
      strips = *run.get();
      if (strips.size() > n) strips.resize(n);
    }
    for (const auto id : strips)
      if (std::any_of(m->connections.begin(), m->connections.end(),
                      [&](const proto::Connection& c) {
                        const auto* t = std::get_if<proto::dest::Strip>(&c.to);
                        return t && t->id == id && c.slot == sl->slot;
                      }))
        unpatch.push_back(proto::cmd::PatchSlot{id, sl->slot, std::nullopt});
  }

  // Head.
  const std::string keep_hint = current.get()
                                    ? "The input picked takes this input's gain and 48V"
                                    : "The input picked takes the gain and 48V this slot had";
  const auto keep_button = [&] {
    return button({.toggled = keep.get(),
                   .text = "Keep Gain",
                   .hint = keep_hint,
                   .onclick = [keep](const Event&) { keep.set(!keep.peek()); }});
  };
  const auto counter = [&] {
    return component(strip_files::count_picker,
                     strip_files::count_pickerProps{per_tap, "Channels per tap"});
  };
  // The first five places after the title hold either a control or a placeholder, so the ones
  // after them keep their position when a control goes away.
  auto head = el("div")
                  .cls("cv-strip-path")
                  .child(el("span").cls("cv-strip-title").child(vdom::text(title)))
                  .child(el("div").cls("fill"));
  // 1: the lone count picker.
  if (plain && strips_cat && ((target.slot() && run.get()) || !target.connection()))
    head.child(counter());
  else
    head.child(placeholder());
  // 2: the run group.
  if (run_offered) {
    auto group = el("div").cls("cv-seg").child(counter());
    // Keep Gain and Increment share a place: the first is of use with one channel, the second with
    // several.
    const bool keep_row = !outs && available && n == 1;
    if (keep_row) group.child(keep_button());
    if (!outs && !keep_row)
      group.child(
          button({.toggled = increment.get() && n > 1,
                  .text = "Increment",
                  .hint = "On: each channel takes the next input. Off: all take the same one",
                  .disabled = n == 1,
                  .onclick = [increment](const Event&) { increment.set(!increment.peek()); }}));
    if (!outs)
      group.child(
          button({.toggled = has_outputs && loopback.get() && !keep_active,
                  .text = "Loopback",
                  .hint = has_outputs ? "Also patch each channel to the output of the same number"
                                      : "This device has no outputs",
                  .disabled = !has_outputs || keep_active,
                  .onclick = [loopback](const Event&) { loopback.set(!loopback.peek()); }}));
    head.child(std::move(group));
  } else {
    head.child(placeholder());
  }
  // 3: Mono and Stereo.
  if (!strips_cat) {
    const std::string hint = no_pairs  ? "This device has no channel pairs: it patches mono"
                             : several ? "With several channels, each takes its own mono or stereo"
                                       : "";
    // Locked if the device has no pairs, or if several strips each go by their own width; the hint
    // gives the reason.
    const bool locked = no_pairs || several;
    head.child(el("div")
                   .cls("cv-seg")
                   .child(button({.toggled = no_pairs || (!several && !stereo.get()),
                                  .text = "Mono",
                                  .hint = hint,
                                  .disabled = locked,
                                  .onclick = [stereo](const Event&) { stereo.set(false); }}))
                   .child(button({.toggled = !locked && stereo.get(),
                                  .text = "Stereo",
                                  .hint = hint,
                                  .disabled = locked,
                                  .onclick = [stereo](const Event&) { stereo.set(true); }})));
  } else {
    head.child(placeholder());
  }
  // 4: the lone Keep Gain.
  head.child(!run_offered && available ? keep_button() : placeholder());
  // 5: No input.
  if (!outs)
    head.child(button(
        {.text = "No input",
         .disabled = unpatch.empty(),
         .onclick = [pick, unpatch, title](const Event&) { ask_remove(pick, unpatch, title); }}));
  else
    head.child(placeholder());
  // 6: close.
  head.child(button({.icon = shared_ui::icons::DELETE,
                     .onclick = [](const Event&) { PATCH_TARGET.set(std::nullopt); }}));

  // Categories.
  auto scroll = el("div").cls("cv-device-scroll");
  const auto entry = [&](const edit::Cat& c, const std::string& name, const std::string& sub) {
    return el("div")
        .with_key(cat_key(c))
        .cls(c == chosen ? "cv-device-box selected" : "cv-device-box")
        .attr("data-press", "true")
        .on("click", [cat, c](const Event&) { cat.set(c); })
        .child(el("span").cls("cv-device-name").child(vdom::text(name)))
        .child(el("span").cls("cv-device-sub").child(vdom::text(sub)));
  };
  // A missing count is a device that isn't open; it can still be chosen, and the cells then say
  // so.
  for (const auto& [c, name, count] : cats.get())
    scroll.child(
        entry(c, name, count ? fmt::format("{} {}", *count, outs ? "out" : "in") : "Not open"));
  scroll.child(
      entry(edit::cat::Strips{}, "Strips", outs ? "Send to a channel" : "Send a channel in"));

  // Cells.
  auto cells = el("div").cls(strips_cat ? "cv-patch-cells cv-bar-in-margin strips"
                                        : "cv-patch-cells cv-bar-in-margin");
  if (!strips_cat) {
    if (list.empty())
      cells.child(el("span")
                      .cls("cv-device-sub cv-patch-caption")
                      .child(vdom::text("This device isn't open")));
    const auto lit = lit_port(current.get(), outs);
    for (const auto& ch : list) {
      // Showing stereo, only a channel that can start a pair is enabled. The rest stay tappable,
      // and a tap warns with the reason.
      const bool enabled = !cells_stereo || ch.pairable;
      std::optional<std::string> tag;
      // A set tag lights the cell. A stereo patch on channel 4 lights indices 4 and 5 as L and R,
      // whichever width is chosen for the next patch.
      if (lit && lit->device == device) {
        if (lit->width == proto::Width::Stereo) {
          if (ch.index == lit->channel)
            tag = "L";
          else if (ch.index == lit->channel + 1)
            tag = "R";
        } else if (ch.index == lit->channel) {
          tag = "";
        }
      }
      constexpr const char* kUnpaired =
          "The next channel isn't beside it: patch this pair elsewhere";
      const proto::HwPort port{device, ch.index,
                               cells_stereo ? proto::Width::Stereo : proto::Width::Mono};
      auto cell = el("div")
                      .with_key(std::to_string(ch.index))
                      .attr("data-press", "true")
                      .cls(tag       ? "cv-cell lit"
                           : enabled ? "cv-cell"
                                     : "cv-cell dim")
                      .attr("title", enabled ? "" : kUnpaired)
                      .on("click",
                          [pick, port, enabled](const Event&) {
                            if (enabled)
                              pick_port(pick, port);
                            else
                              warn(pick, kUnpaired);
                          })
                      .child(el("span").cls("num").child(vdom::text(std::to_string(ch.number))));
      if (tag)
        cell.child(el("span").cls("tag lr").child(vdom::text(*tag)));
      else if (ch.label)
        cell.child(el("span").cls("tag").child(vdom::text(*ch.label)));
      // Only inputs get a meter here, and those are the ones the watch commands ask for.
      if (!outs)
        cell.child(component(
            meter::meter_bars,
            meter::meter_barsProps{
                .key = meter::key::input(device, ch.index), .count = 1, .across = false}));
      cells.child(std::move(cell));
    }
  } else {
    const auto& secs = sections.get();
    std::vector<std::string> names;
    for (const auto& [name, c] : secs)
      if (!name.empty()) names.push_back(name);
    // Stays empty if the filter fits no section shown, and All is then lit and everything listed.
    // pick_cell decides the same way through matched_section.
    std::optional<std::string> matched;
    const auto& filter = STRIP_FILTER.get();
    if (filter)
      for (const auto& name : names)
        if (caption_name(name) == *filter) {
          matched = name;
          break;
        }
    if (names.size() > 1) {
      auto row = el("div").cls("horizontal start wrap cv-patch-caption");
      row.child(button({.toggled = !matched, .text = "All", .onclick = [](const Event&) {
                          STRIP_FILTER.set(std::nullopt);
                        }}));
      // The filter keeps caption_name of the section and not the whole caption, as that is what
      // the comparisons use.
      for (const auto& name : names)
        row.child(button({.toggled = matched == name,
                          .text = name,
                          .onclick = [f = std::string(caption_name(name))](const Event&) {
                            STRIP_FILTER.set(f);
                          }}));
      cells.child(std::move(row));
    }
    // One callback for all the strip cells; each hands back its own cell.
    const vdom::Callback<void(edit::Cell)> onpick = [pick](edit::Cell c) { pick_cell(pick, c); };
    for (const auto& [name, cs] : secs) {
      if (matched && name != *matched) continue;
      if (!name.empty())
        cells.child(el("span").cls("cv-device-caption cv-patch-caption").child(vdom::text(name)));
      for (const auto& [c, meter] : cs)
        cells.child(component(strip_cell, strip_cellProps{c, meter, onpick}).with_key(c.label));
    }
  }

  return el("div")
      .cls("cv-strip-modal")
      .child(el("div")
                 .cls("cv-strip-browser cv-patch-browser")
                 .attr("style", armed_style(armed.get()))
                 .child(std::move(head))
                 .child(el("div")
                            .cls("cv-devices")
                            .child(el("div").cls("cv-device-list").child(std::move(scroll)))
                            .child(std::move(cells))));
}

}  // namespace ui::input_page
