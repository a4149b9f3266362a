// The Delay Groups tab: the group list, a group's name, budget, limiter and output grids.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/count_text.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

const char* kBudgetHelp =
    "Every path from an input to an output is padded to its group's budget, so the outputs of "
    "one group stay sample-aligned among themselves; outputs in different groups are not "
    "aligned with each other. Main holds every output in no other group. Plugins a path can't "
    "fit are refused. Changing a budget moves that group's outputs (a short dip on them, "
    "nothing else): a setup step, not for during a show. 0 = no padding: stock processing "
    "only; any insert then needs a raise or Run late.";

const char* kLimiterHelp =
    "A brickwall limiter on every output of this group: nothing leaves above the ceiling. The "
    "look-ahead lets it ramp into peaks instead of clamping them; it comes out of the group's "
    "latency budget (whether the limiter is on or not, so switching it never moves an output), "
    "and changing it is a setup step like the budget. Pairs links device outputs 1\u20132, "
    "3\u20134 and so on, so a stereo pair keeps its image; Mono limits each output on its own "
    "(separate monitor mixes).";

}  // namespace

// Copies the mirror's groups, changes them, sends the whole list; false when nothing was sent.
bool edit_groups(
    const connection::Engine& engine,
    const std::function<void(std::vector<proto::DelayGroup>&, const proto::MixerState&)>& change) {
  // The groups are read at the moment of the call, not at the last render, so a row number
  // captured by a click handler may no longer exist and callers check it again inside their
  // change. The change runs before this returns, which is why callers can let it capture locals by
  // reference.
  const auto& s = engine.state.peek();
  if (!s) return false;
  auto groups = s->groups;
  change(groups, *s);
  return engine.send_with(proto::cmd::SetGroups{std::move(groups)}, true);
}

// Builds the tab from memos over the engine's mirror, with one row number used throughout: 0 is
// Main and n is groups[n - 1]. Edits go out as commands and the page redraws when the mirror
// changes; it keeps no copy of the groups to edit.
VNode groups_page(const groups_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& settings = use_context<settings::SettingsStore>();
  // First of two chained memos: this one cuts the mirror down to what the tab needs, and the next
  // builds the layout from that cut alone. The values of routes() and device() are thrown away
  // because the calls matter only as reads.
  auto slice = use_memo([engine]() -> std::optional<proto::MixerState> {
    // No strip is part of the slice.
    (void)engine.keyed->routes();
    (void)engine.keyed->device();
    const auto* s = engine.keyed->rest();
    if (!s) return std::nullopt;
    return device_slice(*s);
  });
  // Stays empty until the mirror holds a state, and the page shows the placeholder for that time.
  auto layout = use_memo([slice]() -> std::optional<GroupsModel> {
    const auto& s = slice.get();
    if (!s) return std::nullopt;
    return groups_layout(*s);
  });
  // One pair of samples and samples left per row, with Main at index 0, so the row number indexes
  // it directly.
  auto figures = use_memo([engine]() -> std::vector<std::pair<std::uint32_t, std::int64_t>> {
    const auto* s = engine.keyed->shape();
    if (!s) return {};
    return proto::latency(*s).budgets;
  });
  const auto& group_field = settings.field<&settings::Settings::settings_group>();
  auto name = use_memo([engine, group_field]() -> std::string {
    const auto* s = engine.keyed->rest();
    // Counted from 1 with 0 for Main, so 3 reads groups[2]. The stored number can outlive its
    // group, hence the check against the size.
    const auto i = group_field.get();
    if (!s || i == 0 || i > s->groups.size()) return {};
    return s->groups[i - 1].name;
  });
  const auto live = console::use_live_text(name);
  // Has three states: no value means range mode is off, a value holding nothing waits for the
  // first tap, and a value holding a section and channel waits for the last. The list, the Range
  // button and the grids all work on this one signal.
  auto pick = use_signal<RangePick>(std::nullopt);

  const auto& m = layout.get();
  if (!m) return placeholder();
  const std::size_t named = m->names.size();
  // A stored row past the last group shows Main: with 2 groups, 3 becomes 0. The stored number
  // itself is left alone, so a group that was just added shows up once the mirror has it.
  const std::size_t shown =
      group_field.get() > named ? 0 : static_cast<std::size_t>(group_field.get());
  const auto row_name = [&](std::size_t i) {
    return i == 0 ? std::string("Main") : group_name(m->names[i - 1].first, i);
  };
  // Main has no entry in views, so its budget is kept apart and a group's view sits one below its
  // row number.
  const float budget = shown == 0 ? m->main_budget : m->views[shown - 1].budget;

  const GroupsView view{.m = *m,
                        .shown = shown,
                        .engine = engine,
                        .group_field = group_field,
                        .pick = pick,
                        .connected = p.connected};
  auto list = groups_list(view);

  auto title = el("div")
                   .cls("cv-device-title cv-span-2")
                   .child(el("span").cls("cv-device-name").child(vdom::text(row_name(shown))))
                   .child(el("span")
                              .cls("cv-device-sub")
                              .child(vdom::text(shown == 0 ? "Every output in no other group"
                                                           : "Delay group")));
  auto head = el("div").cls("cv-device-grid cv-device-head").child(std::move(title));
  head.child(el("div").cls("cv-span-2"));
  if (shown > 0)
    head.child(component(
        default_button,
        default_buttonProps{
            .text = "Remove",
            .hint = "Its outputs go back to Main",
            .disabled = !p.connected,
            .onclick = [engine, alerts, group_field, shown](const Event&) {
              // Reads the mirror at the click, since the list may have become shorter after the
              // render that captured the row number.
              const auto& s = engine.state.peek();
              if (!s || shown > s->groups.size()) return;
              // Copies the group because the answer to the question comes later. By then other
              // edits may have moved the rows, so the group is looked up by value and not by
              // position; one that was changed or removed meanwhile isn't found, and no other
              // group is erased in its place.
              const auto kept = s->groups[shown - 1];
              alert::ask(alerts, "Remove this group?",
                         "Its outputs go back to Main and take its budget (a short dip on them).",
                         "Remove", [engine, group_field, kept] {
                           if (edit_groups(engine, [&](auto& groups, const auto&) {
                                 const auto it = std::find(groups.begin(), groups.end(), kept);
                                 if (it != groups.end()) groups.erase(it);
                               }))
                             group_field.set(0);
                         });
            }}));

  auto fields = el("div").cls("cv-device-grid");
  // Main isn't in the groups list and has no name to store, so its field is read-only.
  if (shown == 0)
    fields.child(el("div")
                     .cls("cv-pick-field cv-span-2 readonly")
                     .child(el("span").cls("cv-tile-caption").child(vdom::text("Name")))
                     .child(el("span").cls("cv-pick-value").child(vdom::text("Main"))));
  else
    fields.child(name_field(
        live,
        [engine, shown](const std::string& typed) {
          // Hands the result back to the name field, which so learns whether the list was sent.
          // The row is checked again because the group may have gone while the name was being
          // typed.
          return edit_groups(engine, [&](auto& groups, const auto&) {
            if (shown <= groups.size()) groups[shown - 1].name = typed;
          });
        },
        fmt::format("Group {}", shown)));
  fields.child(
      component(app::texts::device_pick,
                app::texts::device_pickProps{
                    .caption = "Budget",
                    .hint = kBudgetHelp,
                    .value = shared_ui::shortest(budget),
                    .options = app::texts::ms_values(
                        {0, 1, 1.5f, 2, 3, 4, 5, 6, 8, 10, 15, 20, 30, 50, 100, 200}, "ms", budget),
                    .on_pick = [engine, shown](std::string v) {
                      // Text that doesn't parse as a number sends nothing.
                      const auto ms = text::parse_float<float>(v);
                      if (!ms) return;
                      // Main's budget lives outside the groups list and has its own command; a
                      // group's budget goes out with the whole list.
                      if (shown == 0) {
                        (void)engine.send_with(proto::cmd::SetBudget{proto::BudgetMs{*ms}}, true);
                        return;
                      }
                      (void)edit_groups(engine, [&](auto& groups, const auto&) {
                        if (shown <= groups.size()) groups[shown - 1].budget.ms = *ms;
                      });
                    }}));

  auto body = el("div").cls("cv-pane-scroll").child(std::move(fields));
  // The key ties the limiter fields to the row. Without it, switching groups could carry one
  // group's pending limiter edit over to the next.
  body.child(component(limiter_boxes, limiter_boxesProps{static_cast<std::uint8_t>(shown)})
                 .with_key(std::to_string(shown)));
  const auto& fig = figures.get();
  // The figures come from a different part of the mirror than the layout and are empty until that
  // part is there, so the row may have no figure yet. The line is then left out.
  if (shown < fig.size()) {
    // With 240 samples and 48 left at 48 kHz the line ends in "1.0 ms left"; with -48 it ends in
    // "-1.0 ms left" and gets the warn style.
    const auto [line, warn] = budget_line(fig[shown].first, fig[shown].second, m->rate);
    body.child(el("div")
                   .cls("cv-device-lines")
                   .child(el("span").cls(warn ? "label warn" : "label").child(vdom::text(line))));
  }
  // Main holds whatever no group lists, so it has no outputs of its own to pick.
  if (shown > 0) add_group_outputs(body, view);
  return el("div")
      .cls("cv-devices")
      .child(std::move(list))
      .child(el("div").cls("cv-device-pane").child(std::move(head)).child(std::move(body)));
}

// Draws one section's cells and turns taps into group edits. What a tap does depends on the shared
// pick: with range mode off it toggles one output, otherwise it sets the first end of a range or
// finishes it. The group in the props is an index into the groups list, one below the page's row
// number.
VNode group_outputs(const group_outputsProps& p) {
  const auto& engine = use_context<connection::Engine>();
  // The first cell's key stands for the whole section, so two alias sections of one device stay
  // apart: one starts at "card:0", the other at "card:8".
  const std::string section = p.cells.empty() ? std::string() : p.cells.front().key;
  const auto& pk = p.pick.get();
  // The channels in this group as drawn. The range step compares against these, so it acts on what
  // the user saw when tapping.
  std::vector<std::uint16_t> mine;
  for (const auto& c : p.cells)
    if (c.lit) mine.push_back(c.channel);
  auto grid = el("div").cls("cv-grid cv-group-grid");
  for (const auto& c : p.cells) {
    // Marks the first tapped cell while the last is awaited. Both levels of the pick must be set
    // before its pair can be read, and the section is compared because the same channel number can
    // occur on another device.
    const bool first = pk && *pk && (*pk)->first == section && (*pk)->second == c.channel;
    std::string cls = "cv-cell";
    if (c.lit) cls += " lit";
    if (first) cls += " cv-cell-first";
    if (c.dim) cls += " dim";
    grid.child(
        el("div")
            .with_key(c.key)
            .cls(cls)
            .attr("data-press", "true")
            .attr("title", c.title)
            .on("click",
                [engine, pick = p.pick, group = p.group, section, mine, device = c.device,
                 channel = c.channel](const Event&) {
                  // Taken at the tap, so the handler follows the current step of the range.
                  const auto now = pick.peek();
                  // Range mode is on with no first output yet: remember this one and send nothing.
                  if (now && !*now) {
                    pick.set(RangePick{std::pair{section, channel}});
                    return;
                  }
                  // Range mode is off: a plain tap moves this one output in or out.
                  if (!now) {
                    (void)edit_groups(engine, [&](auto& groups, const auto&) {
                      toggle_output(groups, group, {device, channel});
                    });
                    return;
                  }
                  const auto key = (**now).first;
                  const auto c0 = (**now).second;
                  // A range can't span sections, so a tap in another one starts the range over
                  // from there.
                  if (key != section) {
                    pick.set(RangePick{std::pair{section, channel}});
                    return;
                  }
                  // Range mode ends here, before the send, so it is off afterwards even if nothing
                  // could be sent.
                  pick.set(std::nullopt);
                  const auto in = [&](std::uint16_t ch) {
                    return std::find(mine.begin(), mine.end(), ch) != mine.end();
                  };
                  // The first output sets the direction for the whole run, and outputs already on
                  // the wanted side are skipped, since a toggle would flip them back. With 0 and 2
                  // in the group, a run from 1 to 3 toggles 1 and 3 and leaves 2 in; a run from 0
                  // to 2 takes out 0 and 2 and leaves 1 out.
                  const bool first_in = in(c0);
                  (void)edit_groups(engine, [&](auto& groups, const auto&) {
                    // The min and max let the run be tapped backwards. The counter is wider than a
                    // channel because a 16-bit one would wrap after 65535 and never end the loop.
                    for (std::uint32_t ch = std::min(c0, channel); ch <= std::max(c0, channel);
                         ++ch)
                      if (in(static_cast<std::uint16_t>(ch)) == first_in)
                        toggle_output(groups, group, {device, static_cast<std::uint16_t>(ch)});
                  });
                })
            .child(vdom::text(c.number)));
  }
  return grid;
}

// Shows and edits the limiter of one row, 0 being Main. An edit appears at once from the pending
// copy while the command is on its way; after a second the fields go back to what the engine
// reports, whether it took the edit or not.
VNode limiter_boxes(const limiter_boxesProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const std::uint8_t group = p.group;
  auto from_engine = use_memo([engine, group] {
    const auto* s = engine.keyed->rest();
    return engine_limiter(s, group);
  });
  auto pending = use_signal<std::optional<PendingLimiter>>(std::nullopt);
  // Fetched during the render and captured, because the edits that start tasks on it run later,
  // from event handlers.
  rx::Scope* scope = &component_scope();
  const auto shown = shown_limiter(from_engine.get(), pending.get(), task::loop().now());

  const auto edit = [engine, group, from_engine, pending,
                     scope](const std::function<void(proto::Limiter&)>& change) {
    // Starts from the shown limiter and not the engine's, since the command carries the whole
    // limiter. If the ceiling is set to -3 and the release changed half a second later, the second
    // command still holds -3 even when the engine hasn't reported it yet.
    auto l = shown_limiter(from_engine.peek(), pending.peek(), task::loop().now());
    change(l);
    // The time makes each edit distinct and starts a new second for it.
    const PendingLimiter mark{l, task::loop().now()};
    pending.set(mark);
    // The edit stops showing after a second even when no delta comes to render it away.
    task::spawn(*scope,
                [](rx::Signal<std::optional<PendingLimiter>> waiting,
                   PendingLimiter this_edit) -> task::Task<void> {
                  // The signal and the edit are parameters, not captures: the lambda is a
                  // temporary that is gone when the task resumes, while parameters live in the
                  // coroutine's own frame.
                  co_await task::sleep(std::chrono::seconds(1));
                  // Clears only its own edit. With edits at 0 and 0.6 s, the first task wakes at
                  // 1.0 s, finds the later one and leaves it; the second clears it at 1.6 s.
                  if (waiting.peek() == this_edit) waiting.set(std::nullopt);
                }(pending, mark));
    (void)engine.send_with(proto::cmd::SetLimiter{group, l}, true);
  };
  // Makes the pick handler for a float field from a pointer to that member, so ceiling, look-ahead
  // and release share one parse-and-edit path.
  const auto number = [edit](float proto::Limiter::*field) {
    return [edit, field](std::string v) {
      const auto x = text::parse_float<float>(v);
      if (!x) return;
      edit([&](proto::Limiter& l) { l.*field = *x; });
    };
  };
  auto grid = el("div").cls("cv-device-grid");
  grid.child(
      component(app::texts::device_pick,
                app::texts::device_pickProps{.caption = "Limiter",
                                             .hint = kLimiterHelp,
                                             .value = shown.on ? "on" : "off",
                                             .options = {{"off", "Off"}, {"on", "On"}},
                                             .on_pick = [edit](std::string v) {
                                               edit([&](proto::Limiter& l) { l.on = v == "on"; });
                                             }}));
  grid.child(component(app::texts::device_pick,
                       app::texts::device_pickProps{
                           .caption = "Ceiling",
                           .value = shared_ui::shortest(shown.ceiling_db),
                           .options = app::texts::ms_values({-6, -3, -2, -1, -0.5f, -0.3f, -0.1f},
                                                            "dBFS", shown.ceiling_db),
                           .on_pick = number(&proto::Limiter::ceiling_db)}));
  grid.child(component(app::texts::device_pick,
                       app::texts::device_pickProps{.caption = "Look-ahead",
                                                    .value = shared_ui::shortest(shown.look_ms),
                                                    .options = app::texts::ms_values(
                                                        {0, 0.5f, 1, 2, 5}, "ms", shown.look_ms),
                                                    .on_pick = number(&proto::Limiter::look_ms)}));
  grid.child(component(
      app::texts::device_pick,
      app::texts::device_pickProps{
          .caption = "Release",
          .value = shared_ui::shortest(shown.release_ms),
          .options = app::texts::ms_values({20, 50, 100, 200, 500, 1000}, "ms", shown.release_ms),
          .on_pick = number(&proto::Limiter::release_ms)}));
  grid.child(component(app::texts::device_pick,
                       app::texts::device_pickProps{
                           .caption = "Link",
                           .value = shown.link == proto::LimiterLink::Pairs ? "pairs" : "mono",
                           .options = {{"mono", "Mono"}, {"pairs", "Pairs"}},
                           .on_pick = [edit](std::string v) {
                             // Any value other than "pairs" selects Mono.
                             edit([&](proto::Limiter& l) {
                               l.link = v == "pairs" ? proto::LimiterLink::Pairs
                                                     : proto::LimiterLink::Mono;
                             });
                           }}));
  return grid;
}

}  // namespace ui::settings_screen
