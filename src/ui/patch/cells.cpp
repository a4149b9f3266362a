// The patch popup's cells: the strips, solo buses and oscillators a strip can take or feed,
// the categories down the side, a device's channels and the Strips category's sections.
#include "src/ui/patch/popup.hpp"

#include <algorithm>
#include <cctype>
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
namespace btn = shared_ui::components::button;

namespace {

// Builds what the patch popup shows: first plain lists worked out from the mixer state, then the
// elements drawn from them. For one strip and one direction, metered_cells gives the sections of
// strips, solo buses and oscillators, and patch_cats the devices with their channel counts. The
// element functions take such lists as props; patch_cells picks between a device's ports and the
// strip sections. Clicks go out through the callbacks in the props, the chosen category and the
// shared strip filter. A strip cell's label ties the two halves together: it is its key and also
// decides how wide its tile is.
std::uint32_t width_count(const proto::Strip* s) {
  return s && s->width == proto::Width::Stereo ? 2 : 1;
}

// The key of a row in the category list. The prefixes keep a device and an alias apart even when
// their ids read the same: alias 3 gives "a-3", a device with id 3 gives "d-3".
std::string cat_key(const app::strip::Cat& c) {
  if (const auto* d = std::get_if<app::strip::cat::Device>(&c)) return "d-" + d->id;
  if (const auto* a = std::get_if<app::strip::cat::Alias>(&c)) return "a-" + std::to_string(a->id);
  return "strips";
}

}  // namespace

// With outs set, the cells are the strips that self can feed; otherwise they are what can feed
// self. Sections follow the channel order and a new one starts when the template changes, so a
// template that comes back later in the order opens a second section with the same caption.
std::vector<CellSection> metered_cells(const proto::MixerState& state, proto::StripId self,
                                       bool outs) {
  std::vector<CellSection> out;
  const proto::Strip* own = app::strip::strip_of(state, self);
  // Two levels because having no template is a group of its own. The outer one is empty until a
  // section exists; with a single level, a first strip without a template would look already
  // opened and the cell would be added to an empty list.
  std::optional<std::optional<std::uint32_t>> opened;  // the template of the group's first strip
  std::size_t pos = 0;
  for (const auto id : proto::channel_order(state)) {
    const proto::Strip* s = app::strip::strip_of(state, id);
    if (!s) continue;
    // Counted before self is skipped, so the numbers stay those of the whole channel order: with
    // self in second place the others read 1, 3, 4. An id with no strip takes no number.
    ++pos;
    if (id == self) continue;
    if (!opened || *opened != s->template_) {
      out.emplace_back(app::console::template_caption(state, s->template_),
                       std::vector<MeteredCell>{});
      opened = s->template_;
    }
    // The direction is settled here once, for the strips and their ids alike, so that the cell
    // below is built the same way for both. The name, colour and meter stay those of the other
    // strip.
    const proto::Strip* src = outs ? own : s;
    const proto::Strip* dst = outs ? s : own;
    const proto::StripId src_id = outs ? self : id;
    const proto::StripId dst_id = outs ? id : self;
    // The label has to stay an s followed by the id: the tile drawn from it tells a strip from a
    // solo bus or oscillator by that digit.
    auto cell = app::strip::strip_cell(state, fmt::format("s{}", id.value), std::to_string(pos),
                                       s->name, proto::source::Strip{src_id, send_into(dst, src)},
                                       proto::dest::Strip{dst_id}, s->color);
    out.back().second.emplace_back(std::move(cell),
                                   std::pair{meter::key::strip(id), width_count(s)});
  }
  // Solo buses and oscillators are sources, so they have no place among the strips that self
  // feeds.
  if (outs) return out;
  const proto::Dest to = proto::dest::Strip{self};
  CellSection solo{"Solo", {}};
  // Index 0 is the bus in state.solo and the rest come from solo_buses shifted by one, eight in
  // all at most. With two extra buses n is 3, and i = 2 reads solo_buses[1].
  const std::size_t n = std::min<std::size_t>(state.solo_buses.size(), 7) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& name = i == 0 ? state.solo.name : state.solo_buses[i - 1].name;
    solo.second.emplace_back(
        app::strip::strip_cell(
            state, fmt::format("solo-{}", i), name.empty() ? fmt::format("Solo {}", i + 1) : name,
            "A solo bus: the soloed strips that feed it (Settings \u203a Solo Buses)",
            proto::source::Solo{static_cast<std::uint8_t>(i)}, to, std::nullopt),
        std::nullopt);
  }
  out.push_back(std::move(solo));
  CellSection oscs{"Oscillators", {}};
  // The index in the route starts at 0 and the caption at 1, so source 0 reads "Osc 1". The
  // section is added below even when there are no oscillators.
  for (std::size_t i = 0; i < state.oscs.size(); ++i)
    oscs.second.emplace_back(
        app::strip::strip_cell(state, fmt::format("osc-{}", i), fmt::format("Osc {}", i + 1),
                               "A test tone (Settings \u203a General \u203a Oscillators)",
                               proto::source::Osc{static_cast<std::uint8_t>(i)}, to, std::nullopt),
        std::pair{meter::key::osc(static_cast<std::uint32_t>(i)), 1u});
  out.push_back(std::move(oscs));
  return out;
}

// The optional number is the count of channels in the asked direction. It is empty for a device
// without counts, which stays in the list, while a device that has counts but none this way is
// left out.
std::vector<std::tuple<app::strip::Cat, std::string, std::optional<std::uint32_t>>> patch_cats(
    const proto::MixerState& state, bool outs) {
  std::vector<std::tuple<app::strip::Cat, std::string, std::optional<std::uint32_t>>> out;
  for (auto& e : app::strip::device_cats(state, !outs)) {
    if (!e.counts) {
      out.emplace_back(std::move(e.cat), std::move(e.label), std::nullopt);
      continue;
    }
    std::int64_t n = outs ? e.counts->second : e.counts->first;
    if (const auto* a = std::get_if<app::strip::cat::Alias>(&e.cat)) {
      // An alias covers a range of its device's channels, so the device's count has to be cut down
      // to it. An alias that is gone, or has no range in this direction, gets no row.
      const auto it = std::find_if(state.aliases.begin(), state.aliases.end(),
                                   [&](const proto::DeviceAlias& x) { return x.id == a->id; });
      if (it == state.aliases.end()) continue;
      const auto& range = outs ? it->outputs : it->inputs;
      if (!range) continue;
      // Both ends of the range count, and the device may have fewer channels than it names. Range
      // 3 to 6 gives 4 on a device with 8 channels and 2 on one with 4. With 1 channel the sum is
      // 1 + 1 - 3 = -1, which the signed type can hold and max turns into 0.
      n = std::max<std::int64_t>(0, std::min<std::int64_t>(range->second, n) + 1 - range->first);
    }
    if (n == 0) continue;
    out.emplace_back(std::move(e.cat), std::move(e.label), static_cast<std::uint32_t>(n));
  }
  return out;
}

// A connection takes precedence over a refusal for the look, but the tooltip shows the refusal
// whenever there is one. A refused cell still calls onpick, and the cell handed over carries the
// refusal with it.
VNode strip_cell(const strip_cellProps& p) {
  std::string cls = "cv-cell strip";
  if (p.cell.connection)
    cls += " lit";
  else if (p.cell.refusal)
    cls += " dim";
  if (p.cell.color)
    cls += fmt::format(" has-color group-color-{}", static_cast<unsigned>(*p.cell.color));
  // The click comes after this render, so the handler keeps its own copies instead of referring to
  // the props.
  auto onpick = p.onpick;
  auto cell = p.cell;
  // A solo bus's or an oscillator's tile tells what it is in a sentence, not a strip's name:
  // the stylesheet gives it the room of three tiles.
  const bool strip = p.cell.label.size() > 1 && p.cell.label[0] == 's' &&
                     std::isdigit(static_cast<unsigned char>(p.cell.label[1]));
  // "s12" has a digit in second place and is a strip; "solo-0" and "osc-1" are not and get the
  // wide tile. The cast above is needed because isdigit is undefined for negative char values.
  auto node = el("div")
                  .cls(cls)
                  .attr("data-press", "true")
                  .attr("data-cv-wide", strip ? "" : "true")
                  .attr("title", p.cell.refusal ? *p.cell.refusal : p.cell.detail)
                  .on("click", [onpick, cell](const Event&) { onpick(cell); })
                  .child(el("span").cls("num").child(vdom::text(p.cell.caption)))
                  .child(el("span").cls("tag").child(vdom::text(p.cell.detail)));
  // Solo buses come without a meter, so their tiles have no bars.
  if (p.meter)
    node.child(component(
        meter::meter_bars,
        meter::meter_barsProps{.key = p.meter->first, .count = p.meter->second, .across = false}));
  return node;
}

VNode patch_categories(const patch_categoriesProps& p) {
  auto scroll = el("div").cls("cv-device-scroll");
  // One row: keyed by category, marked when it equals the chosen one, and setting the choice on a
  // click. The handler copies the category, as the reference ends with the loop that passes it in.
  const auto entry = [&](const app::strip::Cat& c, const std::string& name,
                         const std::string& sub) {
    return el("div")
        .with_key(cat_key(c))
        .cls(c == p.chosen ? "cv-device-box selected" : "cv-device-box")
        .attr("data-press", "true")
        .on("click", [cat = p.cat, c](const Event&) { cat.set(c); })
        .child(el("span").cls("cv-device-name").child(vdom::text(name)))
        .child(el("span").cls("cv-device-sub").child(vdom::text(sub)));
  };
  // A missing count reads "Not open" here, which is why patch_cats keeps such devices apart from a
  // count of zero.
  for (const auto& [c, name, count] : p.cats)
    scroll.child(
        entry(c, name, count ? fmt::format("{} {}", *count, p.outs ? "out" : "in") : "Not open"));
  // Added after the loop, so Strips is the last row and is there even when no device is.
  scroll.child(entry(app::strip::cat::Strips{}, "Strips",
                     p.outs ? "Send to a channel" : "Send a channel in"));
  return el("div").cls("cv-device-list").child(std::move(scroll));
}

namespace {

VNode device_cells(const patch_cellsProps& p, const connection::Engine& engine) {
  auto cells = el("div").cls("cv-patch-cells cv-bar-in-margin");
  if (p.list.empty())
    cells.child(el("span")
                    .cls("cv-device-sub cv-patch-caption")
                    .child(vdom::text("This device isn't open")));
  const auto& lit = p.lit;
  for (const auto& ch : p.list) {
    // A stereo patch takes this channel and the next one, so it can start only where the channel
    // is pairable. In mono every channel will do.
    const bool enabled = !p.stereo || ch.pairable;
    std::optional<std::string> tag;
    // The tag does two jobs: having one marks the cell as lit, and its text is the side. A stereo
    // patch at channel 4 lights 4 as L and 5 as R. A mono patch lights its one cell with no side,
    // so test whether the tag is there, not what it says.
    if (lit && lit->device == p.device) {
      if (lit->width == proto::Width::Stereo) {
        if (ch.index == lit->channel)
          tag = "L";
        else if (ch.index == lit->channel + 1)
          tag = "R";
      } else if (ch.index == lit->channel) {
        tag = "";
      }
    }
    constexpr const char* kUnpaired = "The next channel isn't beside it: patch this pair elsewhere";
    // The port carries the channel's index, while the cell shows its number. Keep the two apart:
    // the lit check, the key and the meter go by index as well.
    const proto::HwPort port{p.device, ch.index,
                             p.stereo ? proto::Width::Stereo : proto::Width::Mono};
    // Being lit is looked at before being enabled, so a patched channel keeps its mark even where
    // a stereo patch couldn't start now.
    auto cell = el("div")
                    .with_key(std::to_string(ch.index))
                    .attr("data-press", "true")
                    .cls(tag       ? "cv-cell lit"
                         : enabled ? "cv-cell"
                                   : "cv-cell dim")
                    .attr("title", !enabled           ? kUnpaired
                                   : !tag && ch.label ? *ch.label
                                                      : "")
                    .on("click",
                        [engine, on_port = p.on_port, port, enabled](const Event&) {
                          // A dim cell still gets clicks. It patches nothing and says why in a
                          // notice, with the same words as its tooltip.
                          if (enabled)
                            on_port(port);
                          else
                            engine.notices.offer(notices::kWarning, kUnpaired);
                        })
                    .child(el("span").cls("num").child(vdom::text(std::to_string(ch.number))));
    // The side takes the place of the channel's own label, so a lit cell shows no label.
    if (tag)
      cell.child(el("span").cls("tag lr").child(vdom::text(*tag)));
    else if (ch.label)
      cell.child(el("span").cls("tag").child(vdom::text(*ch.label)));
    // Each input channel has one bar of its own, in stereo patching too, since the cells stay one
    // per channel.
    if (!p.outs)
      cell.child(component(
          meter::meter_bars,
          meter::meter_barsProps{
              .key = meter::key::input(p.device, ch.index), .count = 1, .across = false}));
    cells.child(std::move(cell));
  }
  return cells;
}

VNode strip_cells(const patch_cellsProps& p, const app::stores::StripFilter& strip_filter) {
  auto cells = el("div").cls("cv-patch-cells cv-bar-in-margin strips");
  const auto& secs = p.sections;
  std::vector<std::string> names;
  // Sections without a name get no button and no caption. Their cells can be reached as long as no
  // section is matched.
  for (const auto& [name, c] : secs)
    if (!name.empty()) names.push_back(name);
  std::optional<std::string> matched;
  const auto& filter = strip_filter.group.get();
  // The filter is shared and may name a group that has no section here. Then nothing matches, all
  // sections show and the All button is the one pressed. If two captions shorten to the same name,
  // the first is taken.
  if (filter)
    for (const auto& name : names)
      if (app::strip::caption_name(name) == *filter) {
        matched = name;
        break;
      }
  // With a single named section there is nothing to choose between, so the buttons are left out. A
  // filter that matches it still applies.
  if (names.size() > 1) {
    auto row = el("div").cls("horizontal start wrap cv-patch-caption");
    row.child(component(
        btn::default_button,
        btn::default_buttonProps{
            .toggled = !matched,
            .text = "All",
            .onclick = [group = strip_filter.group](const Event&) { group.set(std::nullopt); }}));
    // What goes into the filter is the caption's short name, the same form the match above
    // compares with. It is copied into a string because the handler outlives the list of names.
    for (const auto& name : names)
      row.child(component(
          btn::default_button,
          btn::default_buttonProps{.toggled = matched == name,
                                   .text = name,
                                   .onclick = [group = strip_filter.group,
                                               f = std::string(app::strip::caption_name(name))](
                                                  const Event&) { group.set(f); }}));
    cells.child(std::move(row));
  }
  // A match hides everything else, the Solo and Oscillators sections and the unnamed ones
  // included.
  for (const auto& [name, cs] : secs) {
    if (matched && name != *matched) continue;
    if (!name.empty())
      cells.child(el("span").cls("cv-device-caption cv-patch-caption").child(vdom::text(name)));
    // Keyed by label, which for a strip holds its id and not its position, so a cell stays the
    // same one when strips are reordered or the filter changes.
    for (const auto& [c, meter] : cs)
      cells.child(component(strip_cell, strip_cellProps{c, meter, p.onpick}).with_key(c.label));
  }
  return cells;
}
}  // namespace

// One element for both kinds, so a change of category keeps the list and its scroll.
VNode patch_cells(const patch_cellsProps& p) {
  // Both looked up on every render: the cells switch between strips and a device's ports.
  const auto& strip_filter = use_context<app::stores::StripFilter>();
  const auto& engine = use_context<connection::Engine>();
  return p.strips ? strip_cells(p, strip_filter) : device_cells(p, engine);
}

}  // namespace ui::input_page
