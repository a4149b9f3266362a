// The patch popup: its state (the category, the run, the switches) and what a pick reads,
// composed into the head (head.cpp), the categories and the cells (cells.cpp); what a pick
// sends is in picks.cpp.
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
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/meter/keys.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/patch/run.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::input_page {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;

namespace {

// Finds the connection the popup edits, or nothing when the target adds a new one. A slot target
// matches the connection into the strip on that slot; a target with a connection id matches that
// id; a target with neither matches nothing. The first match is returned.
std::optional<proto::Connection> current_of(const proto::MixerState& m, proto::StripId strip,
                                            const app::strip::Target& t) {
  for (const auto& c : m.connections) {
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const bool into = to && to->id == strip;
    if (const auto* s = t.slot()) {
      if (into && c.slot == s->slot) return c;
    } else if (const auto id = t.connection()) {
      // The id alone is not enough: the strip must also sit at the expected end, as the source for
      // an output and as the destination for an input. A connection that no longer touches this
      // strip yields nothing.
      if (c.id != *id) continue;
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
  // A connection whose far end is not a hardware port gives no port. initial_cat relies on this to
  // tell a patch from another strip apart from no patch at all.
  return std::nullopt;
}

// A device category holds every port of its device, while an alias holds just the channels in its
// range for the direction. The Strips category holds none.
bool holds_port(const proto::MixerState& m, const app::strip::Cat& cat, const proto::HwPort& port,
                bool outs) {
  if (const auto* d = std::get_if<app::strip::cat::Device>(&cat)) return d->id == port.device;
  if (const auto* a = std::get_if<app::strip::cat::Alias>(&cat))
    for (const auto& x : m.aliases)
      if (x.id == a->id && x.device == port.device) {
        // Channels count from 0 and alias ranges from 1, both ends included: an alias of 9 to 16
        // holds channels 8 to 15. A stereo port is judged by its first channel, and an alias
        // without a range in this direction holds nothing.
        const auto& r = outs ? x.outputs : x.inputs;
        return r && r->first <= port.channel + 1 && port.channel + 1 <= r->second;
      }
  return false;
}

// Picks the category to open on, in this order: the one last used for the direction, the one
// holding the patched port, Strips when the patch has no port, the first category with a channel
// count, and Strips as the last resort.
app::strip::Cat initial_cat(const app::strip::Popups& popups, const proto::MixerState* m,
                            proto::StripId strip, const app::strip::Target& t) {
  const bool outs = t.is_output();
  // Inputs and outputs are remembered apart: index 0 for what feeds a strip, 1 for where its
  // output goes.
  const auto remembered = popups.category.peek()[outs ? 1 : 0];
  // Without a state there is no category list to check a remembered device or alias against, so
  // Strips is the one choice that can stand.
  if (!m)
    return remembered && std::holds_alternative<app::strip::cat::Strips>(*remembered)
               ? *remembered
               : app::strip::Cat{app::strip::cat::Strips{}};
  const auto cats = patch_cats(*m, outs);
  if (remembered) {
    if (std::holds_alternative<app::strip::cat::Strips>(*remembered)) return *remembered;
    // A remembered device or alias may have left the console since; then the search goes on below.
    for (const auto& [c, name, n] : cats)
      if (c == *remembered) return c;
  }
  const auto current = current_of(*m, strip, t);
  if (const auto port = lit_port(current, outs)) {
    // When several categories hold the port, the first in patch_cats' order wins.
    for (const auto& [c, name, n] : cats)
      if (holds_port(*m, c, *port, outs)) return c;
  } else if (current) {
    return app::strip::cat::Strips{};
  }
  for (const auto& [c, name, n] : cats)
    if (n) return c;
  return app::strip::cat::Strips{};
}

// The starting width is that of the patched port, so a stereo patch reopens as a pair. Without a
// port it falls back to the strip's own width, and without a state or strip to mono.
bool initial_stereo(const proto::MixerState* m, proto::StripId strip, const app::strip::Target& t) {
  if (!m) return false;
  if (const auto port = lit_port(current_of(*m, strip, t), t.is_output()))
    return port->width == proto::Width::Stereo;
  const auto* s = app::strip::strip_of(*m, strip);
  return s && s->width == proto::Width::Stereo;
}

// Tells whether the category has outputs to loop back to. A device that is not open has no counts
// and answers false.
bool has_outputs_of(const proto::MixerState* m, const app::strip::Cat& c) {
  if (!m) return false;
  if (const auto* a = std::get_if<app::strip::cat::Alias>(&c)) {
    for (const auto& x : m->aliases)
      if (x.id == a->id) return x.outputs.has_value();
    return false;
  }
  if (const auto* d = std::get_if<app::strip::cat::Device>(&c)) {
    const auto n = app::strip::open_counts(*m, d->id);
    return n && n->second != 0;
  }
  return false;
}

task::Task<void> watch(connection::Engine engine,
                       rx::Memo<std::pair<std::string, std::vector<app::strip::Channel>>> chans,
                       bool outs) {
  for (;;) {
    // The sleep comes first because the popup's effect already sends the request as soon as the
    // channels change.
    co_await task::sleep(std::chrono::seconds(1));
    // Read anew after each sleep, so a change of category is followed without restarting the task,
    // and no reference into the memo is held across a suspension. The name is empty for Strips,
    // which sends nothing.
    const auto& name = chans.peek().first;
    if (!outs && !name.empty()) engine.send_with(proto::cmd::WatchInputs{name}, true);
  }
}

// The unpatch list: the run's strips (the first `n`) patched on the target's slot.
std::vector<proto::Command> unpatch_of(const proto::MixerState* m, proto::StripId strip,
                                       const app::strip::Target& target,
                                       const std::optional<std::vector<proto::StripId>>& run,
                                       std::uint64_t n) {
  std::vector<proto::Command> unpatch;
  // Other targets give an empty list, which also leaves the popup without a No input button to
  // press.
  const auto* sl = target.slot();
  if (!sl || !m) return unpatch;
  std::vector<proto::StripId> strips{strip};
  if (run) {
    strips = *run;
    // A run longer than the count is cut, a shorter one is kept whole: 8 strips at a count of 3
    // leave the first 3.
    if (strips.size() > n) strips.resize(n);
  }
  // Strips with nothing on the slot are skipped, and a strip gets one command however many
  // connections match.
  for (const auto id : strips)
    if (std::any_of(m->connections.begin(), m->connections.end(), [&](const proto::Connection& c) {
          const auto* t = std::get_if<proto::dest::Strip>(&c.to);
          return t && t->id == id && c.slot == sl->slot;
        }))
      unpatch.push_back(proto::cmd::PatchSlot{id, sl->slot, std::nullopt});
  return unpatch;
}

}  // namespace

VNode patch_popup(const patch_popupProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto* settings = try_use_context<settings::SettingsStore>();
  const auto& popups = use_context<app::strip::Popups>();
  const auto& strip_filter = use_context<app::stores::StripFilter>();
  const auto state = engine.state;
  // The popup shows no level or pan: its cells' meters come from the meter feed.
  const auto keyed = engine.keyed;
  const auto strip = p.strip;
  // Kept from the first render, because the starting category and width below are worked out for
  // this target.
  const app::strip::Target target = use_hook<app::strip::Target>([&] { return p.target; });
  const bool outs = target.is_output();
  // A count of 0 is raised to 1, since the tests below tell one channel from several by n == 1 and
  // n > 1.
  auto per_tap = use_signal<std::uint64_t>(std::max<std::uint64_t>(p.count, 1));
  auto run = use_signal(p.run);
  auto loopback = use_signal(false);
  auto increment = use_signal(true);
  auto keep = use_signal(false);
  // The state is peeked, not subscribed to; otherwise each fader move would render the popup.
  auto cat =
      use_signal(initial_cat(popups, state.peek() ? &*state.peek() : nullptr, strip, target));
  auto stereo = use_signal(initial_stereo(state.peek() ? &*state.peek() : nullptr, strip, target));
  const auto backdrop = widgets::use_backdrop_close([popups] { app::strip::close_patch(popups); });
  auto current = use_memo([keyed, strip, target]() -> std::optional<proto::Connection> {
    const auto* s = keyed->shape();
    if (!s) return std::nullopt;
    return current_of(*s, strip, target);
  });
  auto cats = use_memo([keyed, outs] {
    const auto* s = keyed->shape();
    // decltype does not evaluate its operand, so a null shape is not dereferenced while naming the
    // empty result's type.
    return s ? patch_cats(*s, outs) : decltype(patch_cats(*s, outs)){};
  });
  // The device name and its channels. The pair is empty for Strips or without a state, and that
  // empty name is what stops the watch requests.
  auto chans =
      use_memo([keyed, cat, outs]() -> std::pair<std::string, std::vector<app::strip::Channel>> {
        const auto* s = keyed->shape();
        const auto& c = cat.get();
        if (!s || std::holds_alternative<app::strip::cat::Strips>(c)) return {};
        return app::strip::channels(*s, c, outs);
      });
  auto sections = use_memo([keyed, cat, strip, outs]() -> std::vector<CellSection> {
    const auto* s = keyed->shape();
    if (!s || !std::holds_alternative<app::strip::cat::Strips>(cat.get())) return {};
    return metered_cells(*s, strip, outs);
  });
  // Keep Gain needs a slot. With a hardware source the answer is whether that port has a preamp
  // control, and the saved preamps are not consulted; otherwise a non-empty list saved for this
  // strip and slot is enough.
  auto keep_available = use_memo([keyed, current, strip, target] {
    const auto* s = keyed->shape();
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
  // Remembers the category for the next opening. The pair is peeked so that writing it does not
  // run the effect again, and copied whole so that the other direction's entry survives.
  use_effect([popups, cat, outs] {
    const auto c = cat.get();
    auto both = popups.category.peek();
    both[outs ? 1 : 0] = c;
    popups.category.set(both);
  });
  use_effect([engine, chans, outs] {
    const auto& name = chans.get().first;
    if (!outs && !name.empty()) engine.send_with(proto::cmd::WatchInputs{name}, true);
  });
  // The lambda hands its captures to watch as parameters by value, so the coroutine owns copies
  // that last across its sleeps.
  use_task([engine, chans, outs] { return watch(engine, chans, outs); });

  const proto::MixerState* m = keyed->shape();
  const proto::Strip* own = m ? app::strip::strip_of(*m, strip) : nullptr;
  const bool plain = own && own->is_ordinary();
  const auto& chosen = cat.get();
  const bool strips_cat = std::holds_alternative<app::strip::cat::Strips>(chosen);
  // A slot can be patched afresh and a target without a connection adds one; replacing an existing
  // connection is neither, so no run is offered for it.
  const bool fresh = target.slot() || !target.connection();
  const bool run_offered = plain && !strips_cat && fresh;
  const std::uint64_t n = per_tap.get();
  // A count above 1 matters here only while a run is offered: at a count of 8, switching to Strips
  // makes this false though n stays 8.
  const bool several = run_offered && n > 1;
  const bool available = keep_available.get();
  // The switch can stay on while the count goes up; it takes effect again once the count is back
  // at 1.
  const bool keep_active = keep.get() && available && n == 1;
  const bool has_outputs = has_outputs_of(m, chosen);
  const auto& [device, list] = chans.get();
  // An empty list does not count as lacking pairs, so Strips and a device without channels are not
  // reported as mono devices.
  const bool no_pairs =
      !list.empty() && std::none_of(list.begin(), list.end(),
                                    [](const app::strip::Channel& c) { return c.pairable; });
  // A device without pairs forces mono. With several channels the popup's own strip sets the
  // width, and the Stereo switch decides only for a single one.
  const bool cells_stereo = no_pairs  ? false
                            : several ? (own && own->width == proto::Width::Stereo)
                                      : stereo.get();
  const std::string title = popup_title(m, strip, target, run.get(), n);

  // A snapshot of this render. The callbacks below copy it, so a pick acts on the values that were
  // on screen.
  Pick pick{.engine = engine,
            .popups = popups,
            .strip_filter = strip_filter,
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
  // The settings are optional here; without them the pick keeps no selected slot and layer 0.
  if (settings) {
    pick.selected_slot = settings->field<&settings::Settings::selected_slot>().peek();
    pick.layer = settings->field<&settings::Settings::layer>().peek();
  }

  const auto unpatch = unpatch_of(m, strip, target, run.get(), n);
  auto cells = component(
      patch_cells,
      patch_cellsProps{.strips = strips_cat,
                       .device = device,
                       .list = list,
                       .lit = lit_port(current.get(), outs),
                       .on_port = [pick](proto::HwPort port) { pick_port(pick, port); },
                       .stereo = cells_stereo,
                       .outs = outs,
                       .sections = strips_cat ? sections.get() : std::vector<CellSection>{},
                       .onpick = [pick](app::strip::Cell c) { pick_cell(pick, c); }});
  auto head = component(
      patch_head,
      patch_headProps{
          .title = title,
          .keep_hint = current.get() ? "The input picked takes this input's gain and 48V"
                                     : "The input picked takes the gain and 48V this slot had",
          .per_tap = per_tap,
          .keep = keep,
          .increment = increment,
          .loopback = loopback,
          .stereo = stereo,
          .on_remove = [pick, unpatch, title] { ask_remove(pick, unpatch, title); },
          .count = n,
          // A slot counts only with a strip run; an input or output only when
          // it adds a connection.
          .lone_counter =
              plain && strips_cat &&
              (target.slot() ? run.get().has_value() : !target.connection().has_value()),
          .run_offered = run_offered,
          .outs = outs,
          .strips_cat = strips_cat,
          .available = available,
          .keep_active = keep_active,
          .has_outputs = has_outputs,
          .no_pairs = no_pairs,
          .several = several,
          .removable = !unpatch.empty()});
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(backdrop.card(
          el("div")
              .cls("cv-strip-browser cv-patch-browser")
              .child(std::move(head))
              .child(el("div")
                         .cls("cv-devices")
                         .child(component(patch_categories,
                                          patch_categoriesProps{cats.get(), chosen, cat, outs}))
                         .child(std::move(cells)))));
}

}  // namespace ui::input_page
