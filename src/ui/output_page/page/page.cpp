// The Outputs page and its head, and the popup of a strip's other inputs.
#include <string>

#include <fmt/format.h>

#include "shared-ui/src/icons.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/app/texts/template_texts.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/output_page/page/page.hpp"
#include "src/ui/output_page/page/shared.hpp"
#include "src/ui/patch/patch.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/ui/widgets/tiles.hpp"

namespace ui::output_page {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;
namespace ip = input_page;

namespace {

// A prop held in a signal, so the memos reading it run again when it changes.
template <class T>
rx::Signal<T> use_prop(const T& value) {
  // The signal takes its first value from the prop and ignores it on later renders, so a changed
  // prop is written in by hand. A memo must capture this signal and not the prop itself, or it
  // would go on using the first strip's id. The comparison keeps a render with the same prop from
  // writing at all.
  auto s = use_signal(value);
  if (s.peek() != value) s.set(value);
  return s;
}

std::string ids(std::uint64_t n) {
  return std::to_string(n);
}

// The pick is remembered by destination, not by connection, so it carries over to another strip
// that sends to the same place. If the strip has no such output, the first one is taken: plain
// outputs before blocks, and blocks without outputs skipped. Empty only when there is no output at
// all. When two outputs go to one destination, the first found wins.
std::optional<proto::ConnId> pick_of(const app::console::View& v,
                                     const std::optional<proto::Dest>& picked) {
  std::optional<proto::ConnId> first;
  if (!v.outs.empty()) first = v.outs.front().conn.id;
  for (const auto& b : v.blocks)
    if (!first && !b.outs.empty()) first = b.outs.front().conn.id;
  if (!picked) return first;
  for (const auto& o : v.outs)
    if (o.conn.to == *picked) return o.conn.id;
  for (const auto& b : v.blocks)
    for (const auto& o : b.outs)
      if (o.conn.to == *picked) return o.conn.id;
  return first;
}

// The pointer leads into the view, so it holds only as long as that view does. Looks through the
// same outputs as pick_of, so an id from there is found in the same view.
const app::console::Out* out_with(const app::console::View& v, std::optional<proto::ConnId> id) {
  if (!id) return nullptr;
  for (const auto& o : v.outs)
    if (o.conn.id == *id) return &o;
  for (const auto& b : v.blocks)
    for (const auto& o : b.outs)
      if (o.conn.id == *id) return &o;
  return nullptr;
}

}  // namespace

// ---- the page

VNode output_page(const output_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& home = use_context<app::strip::SendFromHome>();
  const auto& popups = use_context<app::strip::Popups>();
  // The patch target and the routes popup are kept in shared signals that outlive the page; left
  // set, they would still be open when a page that draws them comes up next.
  use_drop([popups] {
    popups.target.set(std::nullopt);
    app::strip::close_routes(popups);
  });
  const auto strip = use_prop(p.id);
  // The routes and the send strips, none of whose levels the page shows.
  auto view = use_memo([keyed = engine.keyed, strip]() -> std::optional<app::console::View> {
    // No shape means no state to draw yet, and the page shows a placeholder.
    const auto* s = keyed->shape();
    if (!s) return std::nullopt;
    return app::console::view_of(*s, strip.get());
  });
  // One handler for every column and row, so a column's props stay equal between renders.
  const PickFn onpick = use_hook<PickFn>([&] {
    // Made once and kept, so it may capture just handles such as the engine and the signal,
    // nothing that belongs to one render. It looks the connection up at the click and stores where
    // it goes; if the connection is gone, the pick is cleared and pick_of falls back to the first
    // output.
    return PickFn([engine, picked_output = popups.picked_output](proto::ConnId id) {
      const auto& s = engine.state.peek();
      std::optional<proto::Dest> to;
      if (s)
        if (const auto* c = detail::conn_in(*s, id)) to = c->to;
      picked_output.set(to);
    });
  });
  const auto& v = view.get();
  const bool routes = popups.routes.get();
  const auto& target = popups.target.get();
  // The hooks all stand above this return, so they run on every render, with or without a view.
  if (!v) return placeholder();
  const auto pick = pick_of(*v, popups.picked_output.get());
  const app::console::Out* picked = out_with(*v, pick);
  const bool empty = v->outs.empty() && v->blocks.empty();

  // Holds the settings of the picked output, keyed by its connection, so picking another builds
  // them anew and no half-made change carries over.
  auto fixed = el("div").cls("cv-pane-fixed");
  if (picked)
    fixed.child(component(out_settings,
                          out_settingsProps{*picked, v->blocks, v->send_tap, v->is_top, v->order})
                    .with_key(ids(picked->conn.id.value)));
  else
    fixed.child(placeholder());
  fixed.child(empty ? placeholder() : el("div").cls("cv-pane-sec"));
  auto pane = el("div").cls("cv-device-pane cv-flat-pane").child(std::move(fixed));
  if (empty) {
    pane.child(el("span").cls("cv-strip-empty").child(text("No outputs yet")));
  } else {
    // The last prop lets these columns take part in the all-faders gesture; they are all outputs
    // of one strip or of its send strips.
    const auto column = [&](const app::console::Out& o) {
      return component(out_column, out_columnProps{o, pick == o.conn.id, onpick, true})
          .with_key(ids(o.conn.id.value));
    };
    auto bank = el("div").cls("cv-am-strips");
    // Each entry is either a plain output or a block, the outputs of one send strip. Both get a
    // group with a button on top, but only a block has a strip for Edit Strip to open.
    for (const auto& c : app::console::columns_of(v->outs, v->blocks)) {
      if (const auto* o = std::get_if<app::console::Out>(&c)) {
        bank.child(el("div")
                       .cls("cv-am-group")
                       .child(detail::fill_button(
                           {.text = "Edit Strip",
                            .hint = "Not on a send strip: Output Strip puts it on one",
                            .disabled = true}))
                       .child(el("div").cls("cv-am-row").child(column(*o)))
                       .with_key(ids(o->conn.id.value)));
        continue;
      }
      const auto& b = std::get<app::console::Block>(c);
      auto row = el("div").cls("cv-am-row");
      for (const auto& o : b.outs) row.child(column(o));
      // Blocks are keyed by strip id and plain outputs by connection id, in the same list. The "s"
      // keeps them apart: strip 12 is "s12", connection 12 is "12".
      bank.child(el("div")
                     .cls("cv-am-group")
                     .child(detail::fill_button(
                         {.text = "Edit Strip",
                          .hint = b.title + ": the stages and plugins its outputs go through",
                          .onclick =
                              [settings, home, s = b.strip, section = b.section](const Event&) {
                                // Notes where the user came from before settings.edit below moves
                                // on to the send strip. The settings are read at the click, as the
                                // view may have changed since the button was drawn.
                                const auto now = settings.peek();
                                if (now.view == settings::View::Console) {
                                  // Coming from the Console view is always recorded, with the
                                  // selected slot or as Unselected, because an empty value already
                                  // stands for another view.
                                  if (now.selected_slot)
                                    home.from.set(app::strip::from_home::At{
                                        now.selected_slot->first, now.selected_slot->second});
                                  else
                                    home.from.set(app::strip::from_home::Unselected{});
                                } else {
                                  // Drops what an earlier visit from the Console view may have
                                  // left here.
                                  home.from.set(std::nullopt);
                                }
                                settings.edit(s, section);
                              }}))
                     .child(std::move(row))
                     .with_key("s" + ids(b.strip.value)));
    }
    auto out_bank = el("div").cls("cv-out-bank").child(std::move(bank));
    auto rows = el("div").cls("cv-pane-scroll cv-pane-rows cv-bar-in-margin");
    // Group sends have no level, so they are listed as rows under the columns. The dividing line
    // and the list are added only if there is at least one.
    bool any = false;
    for (const auto& o : v->outs)
      if (o.send && std::holds_alternative<proto::send::Group>(*o.send)) {
        any = true;
        rows.child(component(group_row, group_rowProps{o, pick == o.conn.id, onpick})
                       .with_key(ids(o.conn.id.value)));
      }
    if (any) out_bank.child(el("div").cls("cv-out-line")).child(std::move(rows));
    pane.child(std::move(out_bank));
  }
  const auto id = p.id;
  // The same target signal also serves inputs, as "+ Add input" shows, so anything but an output
  // target is left alone here.
  const auto* out_target = target && target->is_output()
                               ? std::get_if<app::strip::target::Output>(&target->kind)
                               : nullptr;
  // There are three children on every render, with placeholders for closed popups, so the pane
  // keeps its place when one opens or closes. With no_popups set, neither is drawn, whatever the
  // signals say.
  return fragment(
      {std::move(pane),
       routes && !p.no_popups ? component(ip::routes_popup, ip::routes_popupProps{id, false})
                              : placeholder(),
       out_target && !p.no_popups
           ? component(ip::patch_popup,
                       ip::patch_popupProps{out_target->strip, *target, std::nullopt, 1})
                 .with_key(ids(out_target->strip.value))
           : placeholder()});
}

// ---- the head

namespace {

// What the head shows of its strip. The comparison lets the memo tell when nothing shown has
// changed, for instance when another field of the strip did.
struct HeadStrip {
  // False for a send strip, whose head offers nothing but "+ Add output".
  bool top = true;
  float pan = 0;
  std::string title;
  bool operator==(const HeadStrip&) const = default;
};

// The call may return routes that start at other strips; only those from this strip are kept,
// since the button speaks of its outputs alone.
std::vector<std::pair<proto::StripId, proto::StripId>> own_routes(const proto::MixerState& s,
                                                                  proto::StripId id) {
  std::vector<std::pair<proto::StripId, proto::StripId>> out;
  for (const auto& r : proto::auto_routes_for(s, id))
    if (r.first == id) out.push_back(r);
  return out;
}

// The connections to move for this strip alone, each with the strip it now comes from, in the form
// routes_text takes.
std::vector<std::pair<proto::ConnId, proto::StripId>> own_moves(const proto::MixerState& s,
                                                                proto::StripId id) {
  std::vector<std::pair<proto::ConnId, proto::StripId>> out;
  const std::array<proto::StripId, 1> one{id};
  for (const auto& m : proto::shared_moves(s, one, true)) out.emplace_back(m.conn, m.from);
  return out;
}

}  // namespace

// The row of controls over the page. Pan, Sends on Fader, Apply Routes and Patch Strips belong to
// a top strip; a send strip gets just the button that adds an output.
VNode output_head(const output_headProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& topology = use_context<app::console::Topology>();
  const auto& popups = use_context<app::strip::Popups>();
  const auto strip = use_prop(p.id);
  // Reads this strip in full and not just the shape, because the pan is shown. Empty both without
  // a state and when the strip was removed while its head was still drawn; the head is then a
  // placeholder.
  auto head = use_memo([keyed = engine.keyed, strip]() -> std::optional<HeadStrip> {
    const auto* s = keyed->with_strip(strip.get());
    if (!s) return std::nullopt;
    const auto* x = proto::find_strip(s->strips, strip.get());
    if (!x) return std::nullopt;
    return HeadStrip{!x->send_of, x->pan, app::console::strip_title(*s, *x)};
  });
  const auto topo = topology.memo;
  // Reduced to a yes or no, which is all the button's disabled state and hint need. The routes
  // themselves are worked out again at the click.
  auto routes = use_memo([topo, strip] {
    const auto& s = topo.get();
    if (!s) return false;
    return !own_routes(*s, strip.get()).empty() || !own_moves(*s, strip.get()).empty();
  });
  const bool sends_on_fader = settings.field<&settings::Settings::sends_on_fader>().get();
  const auto& h = head.get();
  if (!h) return placeholder();
  const auto id = p.id;
  auto pane = el("div").cls("cv-device-pane cv-head-picks");
  if (h->top) {
    const bool can = routes.get();
    // Copied, because the click handler outlives this render and the reference to the memo's
    // value.
    const std::string title = h->title;
    // The slider named as the column's pan line is, with the same hint.
    pane.child(el("div")
                   .cls("cv-head-pan cv-span-2")
                   .attr("title", "Pan of this strip's bus assignments (Group outputs)")
                   .child(el("span").cls("cv-tile-caption").child(vdom::text("Pan")))
                   .child(component(fader::slide_fader,
                                    fader::slide_faderProps{
                                        .value = (static_cast<double>(h->pan) + 1.0) / 2.0,
                                        .home = 0.5,
                                        .origin = 0.5,
                                        .marks = pan_marks(),
                                        .onchange = [engine, id](double x) {
                                          // The position goes back to a pan in hundredths: 0.25
                                          // becomes −0.5. It is the strip's own pan that changes,
                                          // not that of any one connection.
                                          const float pan = slider_value(x);
                                          (void)app::console::edit_strip(
                                              engine, id, [pan](proto::Strip& s) { s.pan = pan; });
                                        }})));
    pane.child(
        el("div")
            .cls("cv-seg")
            .child(detail::fill_button(
                {.toggled = sends_on_fader,
                 .text = "Sends on Fader",
                 .onclick =
                     [settings, sends_on_fader](const Event&) {
                       // Set before saving is asked for, so that the new value is the one saved.
                       // It is the opposite of what the button showed.
                       settings.field<&settings::Settings::sends_on_fader>().set(!sends_on_fader);
                       settings.save_soon();
                     }}))
            .child(detail::fill_button(
                {.text = "Apply Routes",
                 .hint = can ? "Make this strip's outputs what its template's auto-routes say. "
                               "Asks first, saying what changes"
                             : "Nothing to apply: its outputs already match its template, or it "
                               "has none",
                 .disabled = !can,
                 .onclick = [engine, id, title](const Event&) {
                   // The lists are built from the state at the click, not from the memo behind the
                   // button, so the question describes the desk as it is then.
                   const auto& s = engine.state.peek();
                   if (!s) return;
                   const auto text =
                       app::texts::routes_text(*s, own_routes(*s, id), own_moves(*s, id), false);
                   // No text means there is nothing left to apply, so no question is asked.
                   if (!text) return;
                   // Sent only after the user agrees. The command names just the strip, not the
                   // routes listed in the question, so what is applied is worked out when it is
                   // carried out.
                   alert::ask(engine.alerts, fmt::format("Apply routes for {}?", title), *text,
                              "Apply", [engine, id] {
                                (void)engine.send_with(proto::cmd::ApplyStripRoutes{id}, true);
                              });
                 }})));
  }
  // On a send strip the add button stands alone, so it gets neither the segment's class nor the
  // full width.
  auto seg = el("div").cls(h->top ? "cv-seg" : "");
  if (h->top)
    seg.child(
        detail::fill_button({.text = "Patch Strips",
                             .hint = "Every strip: a tap sends this one to it, or stops sending",
                             .onclick = [popups](const Event&) { popups.routes.set(true); }}));
  seg.child(component(
      btn::default_button,
      btn::default_buttonProps{
          .text = "+ Add output", .fill = h->top, .onclick = [popups, id](const Event&) {
            // No connection id means a new output, and the strip id says whose. Setting this
            // target is what makes output_page draw its patch popup.
            popups.target.set(app::strip::Target{app::strip::target::Output{std::nullopt, id}});
          }}));
  pane.child(std::move(seg));
  return pane;
}

// ---- other inputs

// GCC 12's false -Wmaybe-uninitialized: an optional's value is read only where it is set,
// as its comparison does.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Works in steps, each from the one before: all inputs, their families, the filter in force, the
// inputs shown, and the one whose settings are open. Inputs with a level become the same columns
// as on the Outputs page, the rest rows.
VNode other_inputs_popup(const other_inputs_popupProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& popups = use_context<app::strip::Popups>();
  const auto strip = use_prop(p.id);
  const auto keyed = engine.keyed;
  // The pick is a connection id kept in this popup, so it starts empty at each opening. The family
  // filter lives in the shared popups instead and carries over to the next strip.
  auto picked = use_signal(std::optional<proto::ConnId>{});
  const auto backdrop =
      widgets::use_backdrop_close([popups] { app::strip::close_other_inputs(popups); });
  // The strip() calls inside are made for the read and not for their result: they tie the memo to
  // every feeding strip, so it runs again when one of them changes.
  auto inputs = use_memo([keyed, strip]() -> std::vector<In> {
    const auto* s = keyed->shape();
    auto out = s ? inputs_of(*s, strip.get()) : std::vector<In>{};
    // A feeding strip's pan is shown too, which the shape leaves out.
    for (const auto& in : out)
      if (const auto* from = std::get_if<proto::source::Strip>(&in.out.conn.from))
        (void)keyed->strip(from->id);
    return out;
  });
  // Empty when there is no state or the strip is gone, and the popup then has a blank title.
  auto title = use_memo([keyed, strip]() -> std::string {
    const auto* s = keyed->shape();
    if (!s) return {};
    const auto* x = proto::find_strip(s->strips, strip.get());
    return x ? app::console::strip_title(*s, *x) : std::string();
  });
  const PickFn onpick =
      use_hook<PickFn>([&] { return PickFn([picked](proto::ConnId id) { picked.set(id); }); });
  const auto& all = inputs.get();
  const auto& filter = popups.input_filter.get();
  // A list and not a map, to keep the families in the order the inputs first bring them. Three
  // ports, two strips of template Vocals and one solo bus give Device 3, Vocals 2, Solo 1.
  std::vector<std::pair<std::string, std::size_t>> families;
  for (const auto& in : all) {
    auto it = std::find_if(families.begin(), families.end(),
                           [&](const auto& f) { return f.first == in.family; });
    if (it == families.end())
      families.emplace_back(in.family, 1);
    else
      ++it->second;
  }
  // The stored filter counts only if this strip has such a family; otherwise everything is shown.
  // It is not cleared, so a filter on Solo takes hold again at the next strip with a solo input.
  std::optional<std::string> active;
  if (filter && std::any_of(families.begin(), families.end(),
                            [&](const auto& f) { return f.first == *filter; }))
    active = filter;
  // These point into the memo's list, so they are good for this render only; the handlers below
  // capture ids and names instead.
  std::vector<const In*> shown;
  for (const auto& in : all)
    if (!active || in.family == *active) shown.push_back(&in);
  // The first input shown stands in when nothing was picked or when the filter hides the pick. The
  // pick itself is kept, so it is selected again once the filter lets it through.
  const In* current = shown.empty() ? nullptr : shown.front();
  if (const auto& want = picked.get())
    for (const auto* in : shown)
      if (in->out.conn.id == *want) {
        current = in;
        break;
      }

  const auto id = p.id;
  auto path =
      el("div")
          .cls("cv-strip-path")
          .child(el("span").cls("cv-strip-title").child(text(title.get())))
          .child(el("div").cls("fill"))
          .child(el("div")
                     .cls("cv-device-pane cv-head-picks")
                     .child(component(ip::set_all_inputs, ip::set_all_inputsProps{id}))
                     .child(component(btn::default_button,
                                      btn::default_buttonProps{
                                          .text = "+ Add input",
                                          .onclick =
                                              [popups](const Event&) {
                                                popups.target.set(app::strip::Target{
                                                    app::strip::target::Input{std::nullopt}});
                                              }}))
                     .child(component(
                         btn::default_button,
                         btn::default_buttonProps{
                             .text = "Patch Strips",
                             .hint = "Every strip: a tap connects it to this one or disconnects it",
                             .onclick = [popups](const Event&) { popups.routes.set(true); }})))
          .child(component(btn::default_button,
                           btn::default_buttonProps{.icon = shared_ui::icons::DELETE,
                                                    .hint = "Back to Input",
                                                    .onclick = [popups](const Event&) {
                                                      app::strip::close_other_inputs(popups);
                                                    }}));
  VNode body;
  // Asks for all inputs and not for those shown, but the two agree: a filter in force always has
  // at least one input, so past this point there is a current one.
  if (all.empty()) {
    body = el("span").cls("cv-strip-empty").child(text("No other inputs yet"));
  } else {
    auto fixed = el("div").cls("cv-pane-fixed");
    // Keyed by the connection, so the settings start afresh for each input.
    fixed.child(current ? component(in_settings, in_settingsProps{*current})
                              .with_key(ids(current->out.conn.id.value))
                        : placeholder());
    auto sec = el("div").cls("cv-pane-sec");
    // With a single family the buttons would all lead to the same list, so the row is left out.
    if (families.size() >= 2) {
      auto row = el("div").cls("horizontal start wrap");
      row.child(component(btn::default_button,
                          btn::default_buttonProps{
                              .toggled = !active, .text = "All", .onclick = [popups](const Event&) {
                                popups.input_filter.set(std::nullopt);
                              }}));
      // Each handler gets its own copy of the family name, because the list of families ends with
      // this render while the button lives on.
      for (const auto& [family, count] : families)
        row.child(component(btn::default_button,
                            btn::default_buttonProps{
                                .toggled = active == family,
                                .text = fmt::format("{} \u00b7 {}", family, count),
                                .onclick = [popups, f = family](
                                               const Event&) { popups.input_filter.set(f); }})
                      .with_key(family));
      sec.child(std::move(row));
    }
    fixed.child(std::move(sec));
    const auto current_id = current ? std::optional(current->out.conn.id) : std::nullopt;
    auto columns = el("div").cls("cv-am-strips");
    auto rows = el("div").cls("cv-pane-scroll cv-pane-rows cv-bar-in-margin");
    bool any_row = false;
    for (const auto* in : shown) {
      const auto* s = std::get_if<proto::source::Strip>(&in->out.conn.from);
      // Pre and Post sends have a fader. Ports and solo buses have no strip behind them, so the
      // pointer is tested before the send is looked at, and a Group send has no level.
      const bool level = s && !std::holds_alternative<proto::send::Group>(s->send);
      const bool selected = current_id == in->out.conn.id;
      if (level) {
        // The last prop keeps these faders out of the all-faders gesture: they are sends of
        // different strips into this one, while the gesture moves the outputs of one strip. Each
        // fader here sets its own connection alone.
        columns.child(component(out_column, out_columnProps{in->out, selected, onpick, false})
                          .with_key(ids(in->out.conn.id.value)));
      } else {
        any_row = true;
        rows.child(component(group_row, group_rowProps{in->out, selected, onpick})
                       .with_key(ids(in->out.conn.id.value)));
      }
    }
    // The columns are added even when there are none; the line and the rows only if some input has
    // no level.
    auto bank = el("div").cls("cv-out-bank").child(std::move(columns));
    if (any_row) bank.child(el("div").cls("cv-out-line")).child(std::move(rows));
    body =
        el("div").cls("cv-device-pane cv-flat-pane").child(std::move(fixed)).child(std::move(bank));
  }
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(backdrop.card(
          el("div").cls("cv-send-popup").child(std::move(path)).child(std::move(body))));
}
#pragma GCC diagnostic pop

}  // namespace ui::output_page
