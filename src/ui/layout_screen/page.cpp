// The strips page: the list of every strip beside the side bar of actions on the picks, the
// layer box and the popups.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/count_text.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/patch_target.hpp"
#include "src/ui/connection/shape.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/input_page/page/page.hpp"
#include "src/ui/input_page/page/popup.hpp"
#include "src/ui/input_page/page/routes.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/main_window/app_signals.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

constexpr const char* kNoAudio = "A control strip has no audio to patch";
constexpr const char* kGone = "gone, with settings, plugins, patches and send strips.";
constexpr const char* kLoose = "members stay as they are, no longer offset or muted by";

std::string empty_text(Show::Kind k) {
  switch (k) {
    case Show::All:
      return "No strips yet: add some above";
    case Show::ThisLayer:
      return "No strips on this layer";
    case Show::NoLayer:
      return "Every strip is on a layer";
    case Show::Template:
      return "No strips of this template";
    case Show::NoTemplate:
      return "No strips without a template";
    default:
      return "No control strips yet: Layout \u203a Control Strips adds them";
  }
}

std::string show_label(const RowList& list) {
  switch (list.show.kind) {
    case Show::All:
      return "All";
    case Show::ThisLayer:
      return "On This Layer";
    case Show::NoLayer:
      return "On No Layer";
    case Show::Template:
      for (const auto& [id, name] : list.templates)
        if (id == list.show.template_) return name;
      return {};
    case Show::NoTemplate:
      return "No template";
    default:
      return "Control Strips";
  }
}

bool contains(const std::vector<proto::StripId>& v, proto::StripId id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

std::string strip_name(const std::optional<proto::MixerState>& s, proto::StripId id) {
  if (!s) return {};
  const auto* strip = proto::find_strip(s->strips, id);
  return strip ? strip->name : std::string();
}

// The delete question's text for n picks, c of them control strips.
std::string delete_content(const std::vector<std::string>& names, std::size_t c) {
  const auto n = names.size();
  if (n == 1)
    return c == 1 ? fmt::format("Its {} it.", kLoose)
                  : fmt::format("The strip itself is {}", kGone);
  const auto list = name_list(names);
  if (c == n) return fmt::format("{}: their {} them.", list, kLoose);
  if (c > 0)
    return fmt::format("{}: the strips themselves are {} The control strips' {} them.", list, kGone,
                       kLoose);
  return fmt::format("{}: the strips themselves are {}", list, kGone);
}

VNode button(default_buttonProps p) {
  p.fill = true;
  return component(default_button, std::move(p));
}

using Added =
    std::optional<std::tuple<std::vector<proto::StripId>, std::uint64_t, task::TimePoint>>;

// Ends the wait for added strips that never all came.
task::Task<void> end_wait(rx::Signal<Added> just_added, task::TimePoint asked) {
  co_await task::sleep(kAddedWait);
  if (const auto& a = just_added.peek(); a && std::get<2>(*a) == asked)
    just_added.set(std::nullopt);
}

}  // namespace

// The list shows no fader level or pan: its index is worked out again only when the mirror's
// shape moves.
IndexMemo use_index(const connection::Engine& engine, rx::Memo<std::uint64_t> shape) {
  return use_context_provider<IndexMemo>([&] {
    return IndexMemo{rx::memo(&component_scope(), [state = engine.state, shape] {
      shape.get();
      return index_of(state.peek());
    })};
  });
}

VNode list_row(const list_rowProps& p) {
  if (const auto* head = std::get_if<Row::Head>(&p.row.value))
    return el("div").cls("cv-tile-caption cv-channel-section").child(text(head->caption));
  const auto& strip = std::get<Row::Strip>(p.row.value);
  return component(strip_row,
                   strip_rowProps{.number = strip.number, .id = strip.id, .pick = p.pick});
}

VNode strips_page() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& copy = use_context<strip_files::CopyMode>();
  auto* root = &current_root();

  auto routes_inputs = use_signal(false);
  use_drop([] {
    strip_files::LIST_PICK.set(std::nullopt);
    SHOWING.set(false);
    MOVING.set(std::nullopt);
    RANGE.set(std::nullopt);
    RANGING.set(false);
    reorder::REORDERING.set(false);
    LOCKING.set(false);
    input_page::PATCH_TARGET.set(std::nullopt);
    input_page::ROUTES.set(false);
  });
  const auto layer = settings.field<&settings::Settings::layer>();
  const auto shape = connection::use_shape(engine);
  auto rows = use_memo([state = engine.state, shape, layer] {
    shape.get();
    return list_rows(state.peek(), SHOW.get(), layer.get());
  });
  use_effect([rows] {
    const auto show = rows.get().show;
    if (!(SHOW.peek() == show)) SHOW.set(show);
  });
  auto all = use_memo([rows] {
    std::vector<proto::StripId> out;
    for (const auto& r : rows.get().rows)
      if (const auto* s = std::get_if<Row::Strip>(&r.value)) out.push_back(s->id);
    return out;
  });
  auto console_ids = use_memo([rows] {
    std::vector<proto::StripId> out;
    for (const auto& r : rows.get().rows)
      if (const auto* s = std::get_if<Row::Strip>(&r.value); s && s->number != 0)
        out.push_back(s->id);
    return out;
  });
  use_context_provider<ListIds>([&] { return ListIds{all, console_ids}; });
  (void)use_index(engine, shape);

  const auto selected = settings.field<&settings::Settings::selected_strip>();
  // The pick summary, as a memo so the effects below follow it.
  struct Summary {
    std::vector<proto::StripId> picks;
    std::optional<strip_files::ListRun> run;
    std::size_t control_picks = 0;
    bool operator==(const Summary&) const = default;
  };
  auto summary = use_memo([all, console_ids, selected] {
    Summary out;
    out.picks = selected_rows(all.get(), selected.get(), RANGE.get());
    const auto& con = console_ids.get();
    for (const auto id : out.picks)
      if (!contains(con, id)) ++out.control_picks;
    if (!out.picks.empty()) {
      const auto first = out.picks.front();
      const auto at = std::find(con.begin(), con.end(), first);
      if (at == con.end())
        out.run = strip_files::ListRun{{first}, 1};
      else
        out.run = strip_files::ListRun{{at, con.end()}, out.picks.size() - out.control_picks};
    }
    return out;
  });
  // Run effect.
  use_effect([summary] {
    const auto run = summary.get().run;
    if (strip_files::LIST_PICK.peek() != run) strip_files::LIST_PICK.set(run);
  });
  // Selection effect.
  use_effect([selected, root] {
    const auto sel = selected.get();
    if (sel) file_browser::scroll_to_pick(*root, "cv-strip-list", ".cv-channel-row.anchor");
    const auto range = RANGE.peek();
    if (range && (!sel || *sel != range->first)) RANGE.set(std::nullopt);
  });
  // Pick effect.
  auto pick_pair = use_memo([summary] {
    const auto& picks = summary.get().picks;
    return std::pair{
        picks.empty() ? std::optional<proto::StripId>{} : picks.front(),
        picks.size() == 1 ? std::optional<proto::StripId>{picks.front()} : std::nullopt};
  });
  use_effect([pick_pair] {
    const auto [first, single] = pick_pair.get();
    if (!first && input_page::PATCH_TARGET.peek()) input_page::PATCH_TARGET.set(std::nullopt);
    if (!single && input_page::ROUTES.peek()) input_page::ROUTES.set(false);
  });
  // The strips asked for by the add popup: (order before, count, when asked).
  auto just_added = use_signal<Added>(std::nullopt);
  auto written = use_signal<std::optional<std::pair<proto::StripId, proto::StripId>>>(std::nullopt);
  use_effect([just_added, written, state = engine.state, all, settings] {
    const auto& added = just_added.get();
    if (!added) return;
    const auto& s = state.get();
    if (!s) return;
    const auto& [before, count, asked] = *added;
    const auto order = proto::channel_order(*s);
    std::vector<proto::StripId> fresh;
    for (const auto id : order)
      if (!contains(before, id)) fresh.push_back(id);
    // Fewer may ever come (a refusal, a missing template file): the wait ends after a while
    // so later deltas stop re-selecting them over the user's picks.
    if (fresh.size() >= count || task::loop().now() - asked >= kAddedWait)
      just_added.set(std::nullopt);
    (void)before;
    const auto& shown = all.peek();
    const auto first =
        std::find_if(fresh.begin(), fresh.end(), [&](auto id) { return contains(shown, id); });
    if (first == fresh.end()) return;
    auto last = *first;
    for (auto it = first + 1; it != fresh.end(); ++it)
      if (contains(shown, *it)) last = *it;
    // Written only when the ends moved, so a delta that brings nothing new keeps the user's picks.
    if (written.peek() == std::pair{*first, last}) return;
    written.set(std::pair{*first, last});
    settings.select_strip(*first);
    RANGE.set(last == *first ? Range{} : Range{std::pair{*first, last}});
  });
  auto unused = use_memo([state = engine.state, shape] {
    shape.get();
    return no_layer(state.peek());
  });
  auto muted_outputs =
      use_memo([state = engine.state] { return state.get() && state.get()->mute_all; });

  // Render.
  const auto& list = rows.get();
  const auto& sum = summary.get();
  const auto& picks = sum.picks;
  const bool none = picks.empty();
  const bool single = picks.size() == 1;
  const auto& con = console_ids.get();
  const bool control = !none && !contains(con, picks.front());
  const auto sel = selected.get();
  // Read through a memo: a delta that leaves it alone does not render the page.
  const bool mute_all = muted_outputs.get();
  const auto& idle = unused.get();
  const auto unmuted = static_cast<std::size_t>(
      std::count_if(idle.begin(), idle.end(), [](const auto& e) { return !std::get<2>(e); }));

  auto bar = el("div").cls("cv-device-grid cv-strips-bar");
  if (single)
    bar.child(component(strip_name_box, strip_name_boxProps{picks.front()})
                  .with_key(std::to_string(picks.front().value)));
  else
    bar.child(placeholder());
  auto range_signal = use_signal<Range>(Range{});
  const Range range_now = none ? Range{} : Range{std::pair{picks.front(), picks.back()}};
  if (range_signal.peek() != range_now) range_signal.set(range_now);
  bar.child(single ? placeholder()
                   : component(range_box, range_boxProps{range_signal, picks.size()}));
  bar.child(
      button({.toggled = RANGING.get(),
              .text = "Range",
              .hint = "Tap the first strip, press this, tap the last (or Shift+click the last)",
              .disabled = none,
              .onclick = [copy](const Event&) {
                RANGING.set(!RANGING.peek());
                copy.source.set(std::nullopt);
                reorder::REORDERING.set(false);
              }}));
  for (const auto slot : {proto::InputSlot::Primary, proto::InputSlot::Secondary}) {
    const bool primary = slot == proto::InputSlot::Primary;
    bar.child(button(
        {.text = primary ? "Primary" : "Secondary",
         .hint = control ? kNoAudio
                         : fmt::format("Patch the selected strips' {} inputs, one channel each",
                                       primary ? "Primary" : "Secondary"),
         .disabled = none || control,
         .onclick = [slot](const Event&) {
           input_page::PATCH_TARGET.set(input_page::Target{input_page::target::Slot{slot}});
         }}));
  }
  for (const bool inputs : {true, false})
    bar.child(button({.text = inputs ? "Input Patch" : "Output Patch",
                      .hint = control  ? kNoAudio
                              : inputs ? "Which strips feed this one"
                                       : "Which strips this one feeds",
                      .disabled = !single || control,
                      .onclick = [routes_inputs, inputs](const Event&) {
                        routes_inputs.set(inputs);
                        input_page::ROUTES.set(true);
                      }}));
  bar.child(button({.text = "Edit",
                    .hint = single ? "" : "Pick one strip to edit",
                    .disabled = !single,
                    .onclick = [settings, one = single ? std::optional{picks.front()}
                                                       : std::nullopt](const Event&) {
                      if (one) settings.edit(*one, settings::section::Strip{});
                    }}));
  bar.child(button({.text = "Delete",
                    .disabled = none,
                    .onclick = [engine, alerts, picks, c = sum.control_picks](const Event&) {
                      std::vector<std::pair<proto::StripId, std::string>> kept;
                      std::vector<std::string> names;
                      for (const auto id : picks) {
                        kept.emplace_back(id, strip_name(engine.state.peek(), id));
                        names.push_back(kept.back().second);
                      }
                      const auto title = picks.size() == 1
                                             ? fmt::format("Delete {}?", names.front())
                                             : fmt::format("Delete {} strips?", picks.size());
                      alert::ask(alerts, title, delete_content(names, c), "Delete", [engine, kept] {
                        RANGE.set(std::nullopt);
                        for (const auto id : still_named(engine.state, kept))
                          (void)engine.send_with(proto::cmd::RemoveStrip{id}, true);
                      });
                    }}));
  bar.child(el("div").cls("cv-strips-bar-room"));
  bar.child(el("div").cls("cv-mute").child(button(
      {.toggled = mute_all,
       .text = "Mute All Outputs",
       .hint =
           "Every output fades to silence; the recorder still records. Again to bring them back",
       .onclick = [engine, mute_all](const Event&) {
         (void)engine.send_with(proto::cmd::SetMuteAll{!mute_all}, true);
       }})));
  bar.child(button(
      {.text = unmuted ? fmt::format("Mute {} Unused", unmuted) : std::string("Mute Unused"),
       .hint = "Mutes every strip on no layer (asks first)",
       .disabled = unmuted == 0,
       .onclick = [engine, alerts, unused](const Event&) {
         std::vector<std::pair<proto::StripId, std::string>> kept;
         std::vector<std::string> names;
         for (const auto& [id, name, muted] : unused.peek())
           if (!muted) {
             kept.emplace_back(id, name);
             names.push_back(name);
           }
         alert::ask(
             alerts, "Mute " + shared_ui::count_text(kept.size(), "strip") + " on no layer?",
             fmt::format("{}. Anything they feed goes quiet too.", name_list(names)), "Mute",
             [engine, unused, kept] {
               const auto now = unused.peek();
               for (const auto& [id, name] : kept)
                 if (std::any_of(now.begin(), now.end(), [&, id = id, name = name](const auto& e) {
                       return std::get<0>(e) == id && std::get<1>(e) == name;
                     }))
                   (void)engine.send_with(
                       proto::cmd::SetLevels{id, std::nullopt, true, std::nullopt}, true);
             });
       }}));
  bar.child(button(
      {.text = idle.empty() ? std::string("Delete Unused")
                            : fmt::format("Delete {} Unused", idle.size()),
       .hint = "Deletes every strip on no layer (asks first)",
       .disabled = idle.empty(),
       .onclick = [engine, alerts, unused](const Event&) {
         const auto kept = unused.peek();
         std::vector<std::string> names;
         for (const auto& e : kept) names.push_back(std::get<1>(e));
         alert::ask(
             alerts, "Delete " + shared_ui::count_text(kept.size(), "strip") + " on no layer?",
             fmt::format(
                 "{}: the strips themselves are gone, with settings, plugins, patches and send "
                 "strips. Anything they feed goes quiet.",
                 name_list(names)),
             "Delete", [engine, unused, kept] {
               RANGE.set(std::nullopt);
               const auto now = unused.peek();
               for (const auto& [id, name, muted] : kept)
                 if (std::any_of(now.begin(), now.end(), [&, id = id, name = name](const auto& e) {
                       return std::get<0>(e) == id && std::get<1>(e) == name;
                     }))
                   (void)engine.send_with(proto::cmd::RemoveStrip{id}, true);
             });
       }}));
  bar.child(el("div")
                .cls("cv-session-name cv-pick cv-span-2")
                .attr("style", "--cv-caption: 'Show'")
                .child(el("div")
                           .cls("popup-button-container")
                           .child(component(default_button,
                                            default_buttonProps{.text = show_label(list),
                                                                .onclick = [](const Event&) {
                                                                  SHOWING.set(true);
                                                                }}))));
  bar.child(button({.text = "+ Add",
                    .hint = "New strips, mono, stereo or from a template, on no layer",
                    .onclick = [](const Event&) { ADDING.set(true); }}));

  auto scroll =
      el("div").attr("id", "cv-strip-list").cls("cv-pane-scroll cv-bar-in-margin cv-channel-rows");
  if (list.rows.empty())
    scroll.child(el("span").cls("cv-strip-empty").child(text(empty_text(list.show.kind))));
  for (const auto& r : list.rows) {
    RowPick pick = RowPick::Off;
    std::string key;
    if (const auto* s = std::get_if<Row::Strip>(&r.value)) {
      if (contains(picks, s->id)) pick = sel == s->id ? RowPick::Selected : RowPick::Picked;
      key = "s" + std::to_string(s->id.value);
    } else {
      const auto& h = std::get<Row::Head>(r.value);
      key = h.template_ ? "c" + std::to_string(*h.template_) : "c-none-" + h.caption;
    }
    scroll.child(component(list_row, list_rowProps{r, pick}).with_key(std::move(key)));
  }

  auto pane = el("div").cls("cv-device-pane cv-flat-pane");
  pane.child(std::move(bar));
  pane.child(el("div").cls("cv-channels").child(std::move(scroll)));
  pane.child(component(layer_box, layer_boxProps{picks}));
  pane.child(reorder::REORDERING.get() || LOCKING.get() ? el("div").cls("cv-mode-dim")
                                                        : placeholder());
  const auto target = input_page::PATCH_TARGET.get();
  if (target && !none)
    pane.child(
        component(input_page::patch_popup, input_page::patch_popupProps{.strip = picks.front(),
                                                                        .target = *target,
                                                                        .run = sum.run->ids,
                                                                        .count = sum.run->count})
            .with_key(std::to_string(picks.front().value)));
  else
    pane.child(placeholder());
  // The routes popup, while ROUTES is set and one strip is picked.
  pane.child(input_page::ROUTES.get() && single
                 ? component(input_page::routes_popup,
                             input_page::routes_popupProps{picks.front(), routes_inputs.get()})
                       .with_key(std::to_string(picks.front().value))
                 : placeholder());
  pane.child(SHOWING.get() ? component(show_popup, show_popupProps{list.templates, list.show})
                           : placeholder());
  auto on_added = use_hook<Callback<void(std::uint64_t)>>([&] {
    return Callback<void(std::uint64_t)>(
        [just_added, written, state = engine.state, scope = &component_scope()](std::uint64_t n) {
          const auto& s = state.peek();
          const auto at = task::loop().now();
          written.set(std::nullopt);
          just_added.set(
              std::tuple{s ? proto::channel_order(*s) : std::vector<proto::StripId>{}, n, at});
          task::spawn(*scope, end_wait(just_added, at));
        });
  });
  pane.child(ADDING.get() ? component(add_popup, add_popupProps{list.templates, on_added})
                          : placeholder());
  return pane;
}

}  // namespace ui::layout_screen
