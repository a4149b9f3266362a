/*
 * Draws a popup of cells that connect or disconnect one strip's routes, acts on a press of such a
 * cell, and builds a pick that converts a strip's incoming sends to one send type. Drawing reads
 * the keyed shape through memos, while presses and conversions look at the engine's current state,
 * so a decision rests on what is true at that moment rather than on what was drawn. Changes leave
 * as engine commands; where a question comes first, the command is sent from its answer. The
 * chosen group lives in a shared filter store, so it outlasts the popup.
 */
#include "src/ui/patch/routes.hpp"

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/patch/popup.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/ui/widgets/tiles.hpp"

namespace ui::input_page {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;

// ---- the press

void press_route(const connection::Engine& engine, const app::strip::Cell& cell) {
  const auto& m = engine.state.peek();
  // Without a state there is nothing to check the route against, so the press is dropped without a
  // notice.
  if (!m) return;
  const auto warn = [&](std::string t) { engine.notices.offer(notices::kWarning, std::move(t)); };
  if (cell.connection) {
    const proto::Connection* c = nullptr;
    // The cell carries the id it was drawn with, so the route is looked up again here; c stays
    // null when it has been removed since.
    for (const auto& x : m->connections)
      if (x.id == *cell.connection) c = &x;
    if (!c) return warn("That connection is gone");
    // This test comes before the send strip one, so a route filling a slot is never removed from
    // here, whatever its source.
    if (c->slot)
      return warn(fmt::format("That's the channel's {}: change it on its Edit \u203a Input",
                              *c->slot == proto::InputSlot::Secondary ? "Secondary" : "Primary"));
    if (const auto* from = std::get_if<proto::source::Strip>(&c->from)) {
      const auto* e = proto::find_strip(m->strips, from->id);
      // Fewer than two sends via the strip means this route is its last output. With outputs to
      // both Kick and Snare the press falls through to a plain Disconnect; with one left it asks
      // first.
      if (e && e->send_of && proto::sends_via(*m, e->id).size() < 2) {
        // The id is copied because e points into the current state, which can change before the
        // question is answered.
        const auto send_strip = e->id;
        alert::ask(
            engine.alerts, fmt::format("Remove the output to {}?", cell.detail),
            "It's its send strip's last output: the output and the strip go, its processing too.",
            "Remove", [engine, send_strip] {
              (void)engine.send_with(proto::cmd::RemoveStrip{send_strip}, true);
            });
        // Nothing has been sent yet. Falling through would disconnect the route before the user
        // has answered.
        return;
      }
    }
    (void)engine.send_with(proto::cmd::Disconnect{c->id}, true);
    return;
  }
  // A refusal doesn't stop the press by itself: if has_way_out holds for the command in the
  // current state, it is sent all the same. Past this test the refusal is known to be set, so it
  // can be dereferenced below.
  if (!cell.refusal || proto::has_way_out(*m, cell.command)) {
    (void)engine.send_with(cell.command, true);
    return;
  }
  warn(*cell.refusal);
}

// ---- the popup

namespace {

// Builds one entry of the group list, a name and a count such as "2 on". "selected" stays the last
// class, which the tests rely on to spot the chosen box.
VNode box(bool selected, const std::string& name, std::size_t on, std::function<void()> click) {
  return el("div")
      .cls(selected ? "cv-device-box selected" : "cv-device-box")
      .attr("data-press", "true")
      .on("click", [click = std::move(click)](const Event&) { click(); })
      .child(el("span").cls("cv-device-name").child(vdom::text(name)))
      .child(el("span").cls("cv-device-sub").child(vdom::text(fmt::format("{} on", on))));
}

// Counts the cells that hold a connection; an unconnected cell adds nothing, whether refused or
// not.
std::size_t lit(const std::vector<MeteredCell>& cells) {
  std::size_t n = 0;
  for (const auto& [c, m] : cells) n += c.connection ? 1 : 0;
  return n;
}

}  // namespace

VNode routes_popup(const routes_popupProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto& popups = use_context<app::strip::Popups>();
  const auto& strip_filter = use_context<app::stores::StripFilter>();
  // The popup shows no level or pan: its cells' meters come from the meter feed.
  const auto keyed = engine.keyed;
  auto strip = use_signal(p.strip);
  // The signal keeps its value between renders, so a changed prop has to be written into it for
  // the memos to follow. The comparison skips the write when nothing changed.
  if (strip.peek() != p.strip) strip.set(p.strip);
  // Holds the opposite of p.ins, because metered_cells takes true for outwards.
  auto outs = use_signal(!p.ins);
  if (outs.peek() != !p.ins) outs.set(!p.ins);
  const auto backdrop = widgets::use_backdrop_close([popups] { app::strip::close_routes(popups); });
  // Reads the signals and not the props, so it is worked out again when the strip or the direction
  // changes. With no shape there are no sections, and the popup shows just the All box with "0
  // on".
  auto groups = use_memo([keyed, strip, outs]() -> std::vector<CellSection> {
    const auto* s = keyed->shape();
    return s ? metered_cells(*s, strip.get(), outs.get()) : std::vector<CellSection>{};
  });
  auto title = use_memo([keyed, strip]() -> std::string {
    const auto* s = keyed->shape();
    if (!s) return {};
    const auto* x = proto::find_strip(s->strips, strip.get());
    // A strip that is no longer in the shape gives an empty title instead of a failed lookup.
    return x ? app::console::strip_title(*s, *x) : std::string();
  });
  const auto& gs = groups.get();
  const auto& filter = strip_filter.group.get();
  std::optional<std::size_t> selected;
  if (filter)
    for (std::size_t i = 0; i < gs.size(); ++i)
      if (app::strip::caption_name(gs[i].first) == *filter) {
        selected = i;
        break;
      }
  // Sums over every group regardless of the filter, so the number on All doesn't move when a group
  // is chosen.
  std::size_t all = 0;
  for (const auto& [name, cells] : gs) all += lit(cells);
  auto scroll = el("div").cls("cv-device-scroll");
  const auto group = strip_filter.group;
  scroll.child(box(!selected, "All", all, [group] { group.set(std::nullopt); }));
  // A console without templates has one group of strips, captioned with nothing: its box is
  // still named, beside Solo and Oscillators.
  for (std::size_t i = 0; i < gs.size(); ++i)
    scroll.child(
        box(selected == i, gs[i].first.empty() ? "Strips" : gs[i].first, lit(gs[i].second),
            [group, f = std::string(app::strip::caption_name(gs[i].first))] { group.set(f); })
            .with_key(std::to_string(i)));
  auto cells = el("div").cls("cv-patch-cells cv-bar-in-margin strips");
  const vdom::Callback<void(app::strip::Cell)> onpick = [engine](app::strip::Cell c) {
    press_route(engine, c);
  };
  for (std::size_t i = 0; i < gs.size(); ++i) {
    // The index counts the same sections as the boxes above, so the chosen box and the cells drawn
    // belong together.
    if (selected && *selected != i) continue;
    const auto& [name, cs] = gs[i];
    if (!name.empty())
      cells.child(el("span").cls("cv-device-caption cv-patch-caption").child(vdom::text(name)));
    for (const auto& [c, meter] : cs)
      cells.child(component(strip_cell, strip_cellProps{c, meter, onpick}).with_key(c.label));
  }
  // The outer element takes the closing click and the card is wrapped separately, so that a click
  // inside it doesn't close the popup.
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(backdrop.card(
          el("div")
              .cls("cv-strip-browser cv-patch-browser")
              .child(el("div")
                         .cls("cv-strip-path")
                         .child(el("span")
                                    .cls("cv-strip-title")
                                    .child(vdom::text(fmt::format(
                                        "{} \u00b7 {}", title.get(),
                                        p.ins ? "Patch Strips In" : "Patch Strips Out"))))
                         .child(el("div").cls("fill"))
                         .child(component(btn::default_button,
                                          btn::default_buttonProps{.icon = shared_ui::icons::DELETE,
                                                                   .onclick =
                                                                       [popups](const Event&) {
                                                                         app::strip::close_routes(
                                                                             popups);
                                                                       }})))
              .child(el("div")
                         .cls("cv-devices")
                         .child(el("div").cls("cv-device-list").child(std::move(scroll)))
                         .child(std::move(cells)))));
}

// ---- set all inputs

std::vector<proto::Connection> all_inputs_as(const std::vector<const proto::Connection*>& inputs,
                                             const proto::MixerState& state, proto::SendKind kind) {
  // Holds whole copies with their ids unchanged, ready for SetConnection. Inputs that need no
  // change are left out, so an empty result means there is nothing to do.
  std::vector<proto::Connection> out;
  for (const auto* in : inputs) {
    const auto* from = std::get_if<proto::source::Strip>(&in->from);
    if (!from) continue;
    const auto* s = proto::find_strip(state.strips, from->id);
    // The source strip supplies the tap and the pan used below, so an input whose strip can't be
    // found is skipped.
    if (!s) continue;
    const auto& old = from->send;
    // These two pointers serve both as kind tests and as the way to the old level; for a Group
    // both are null.
    const auto* pre = std::get_if<proto::send::Pre>(&old);
    const auto* post = std::get_if<proto::send::Post>(&old);
    const bool group = std::holds_alternative<proto::send::Group>(old);
    // Stays empty when the input already is what was asked for, and the check after the switch
    // then skips it.
    std::optional<proto::Send> now;
    switch (kind) {
      case proto::SendKind::Group:
        if (!group) now = proto::send::Group{};
        break;
      case proto::SendKind::Pre:
        // A Pre with its own tap is converted too: at -3 dB with follows_mute false it keeps both
        // and only takes its strip's tap. A Post at -6 dB becomes a Pre at -6 dB that follows
        // mute.
        if (pre && pre->tap_follows) break;
        now = proto::send::Pre{.tap = s->send_tap,
                               .level_db = pre    ? pre->level_db
                                           : post ? post->level_db
                                                  : 0.0f,
                               .follows_mute = pre ? pre->follows_mute : true,
                               .tap_follows = true};
        break;
      case proto::SendKind::Post:
        if (post) break;
        // Only a Pre or a Group gets here: a Pre at -3 dB gives a Post at -3 dB, and a Group,
        // having no level of its own, gives 0 dB.
        now = proto::send::Post{pre ? pre->level_db : 0.0f};
        break;
    }
    if (!now) continue;
    auto c = *in;
    std::get<proto::source::Strip>(c.from).send = *now;
    // A former Group takes its strip's pan, such as 0.5; a Pre or Post keeps the pan already on
    // its connection.
    if (group) c.pan = s->pan;
    out.push_back(std::move(c));
  }
  return out;
}

std::string all_inputs_summary(const proto::MixerState& state, proto::StripId strip) {
  const auto inputs = app::strip::settable_inputs(state, strip);
  if (inputs.empty()) return "\u2014";
  std::optional<std::string_view> name;
  for (const auto* c : inputs) {
    // std::get throws for a source that isn't a strip, so this relies on settable_inputs returning
    // strip sources only.
    const auto& send = std::get<proto::source::Strip>(c->from).send;
    const std::string_view n = std::holds_alternative<proto::send::Pre>(send)    ? "Pre"
                               : std::holds_alternative<proto::send::Post>(send) ? "Post"
                                                                                 : "Group";
    // The first kind that differs settles it: Pre followed by Group gives "Mixed" without looking
    // further.
    if (name && *name != n) return "Mixed";
    name = n;
  }
  return std::string(*name);
}

namespace {

// Called once to word the question and again when it is answered, so each works from the state of
// its own moment. Without a state it reports no changes.
std::vector<proto::Connection> changes_now(const connection::Engine& engine, proto::StripId strip,
                                           proto::SendKind kind) {
  const auto& m = engine.state.peek();
  if (!m) return {};
  return all_inputs_as(app::strip::settable_inputs(*m, strip), *m, kind);
}

}  // namespace

VNode set_all_inputs(const set_all_inputsProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto keyed = engine.keyed;
  auto strip = use_signal(p.strip);
  if (strip.peek() != p.strip) strip.set(p.strip);
  // The kinds of the sends into the strip: the routes and the strips' kinds, never a level.
  auto summary = use_memo([keyed, strip]() -> std::string {
    const auto* s = keyed->shape();
    return s ? all_inputs_summary(*s, strip.get()) : std::string();
  });
  const auto id = p.strip;
  return component(
      app::texts::device_pick,
      app::texts::device_pickProps{
          .caption = "Set All Inputs Type",
          .hint = "Sets every strip sent into this one (not the Primary and Secondary slots) to "
                  "one type",
          .value = "",
          .options = {{"Pre", "Pre"}, {"Post", "Post"}, {"Group", "Group"}},
          .on_pick =
              [engine, id](std::string v) {
                // The three options are the only values offered, so whatever is neither Post nor
                // Pre is Group.
                const auto kind = v == "Post"  ? proto::SendKind::Post
                                  : v == "Pre" ? proto::SendKind::Pre
                                               : proto::SendKind::Group;
                // Captures by value because the answer to the question may call it long after the
                // pick has returned.
                const auto none = [engine, v] {
                  engine.notices.offer(
                      notices::kInfo,
                      fmt::format("No strip sent into this one needs changing to {}.", v));
                };
                // This list only decides whether to ask and supplies the number in the text; it
                // isn't what gets sent.
                const auto changes = changes_now(engine, id, kind);
                if (changes.empty()) return none();
                const auto n = changes.size();
                const std::string count =
                    n == 1 ? std::string("1 input") : fmt::format("{} inputs", n);
                const std::string content =
                    kind == proto::SendKind::Group ? fmt::format(
                                                         "{} become Group: they lose their levels "
                                                         "and play at their strips' faders.",
                                                         count)
                    : kind == proto::SendKind::Pre
                        ? fmt::format(
                              "{} become Pre, each on its strip's default tap. Levels stay as they "
                              "are; a "
                              "Group starts at 0 dB.",
                              count)
                        : fmt::format(
                              "{} become Post. Levels stay as they are; a Group starts at 0 dB.",
                              count);
                alert::ask(engine.alerts, fmt::format("Set all inputs to {}?", v), content, "Set",
                           [engine, id, kind, none] {
                             // Worked out again: a level set elsewhere while the question was up
                             // stays.
                             const auto now = changes_now(engine, id, kind);
                             if (now.empty()) return none();
                             // A refused input doesn't stop the rest, so a change can be partial:
                             // one refusal among three gives "1 of 3 inputs didn't change." Full
                             // success gives no notice.
                             std::size_t refused = 0;
                             for (const auto& c : now)
                               if (!engine.send_with(proto::cmd::SetConnection{c}, true)) ++refused;
                             if (refused)
                               engine.notices.offer(notices::kWarning,
                                                    fmt::format("{} of {} inputs didn't change.",
                                                                refused, now.size()));
                           });
              },
          .placeholder = summary.get(),
      });
}

}  // namespace ui::input_page
