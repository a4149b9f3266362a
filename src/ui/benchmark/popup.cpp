// The set-up popup: its derived values, the edited set-up, the handlers, the plug-in
// rows and the start confirmation.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/benchmark/benchmark.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/benchmark/presentation.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/widgets/perf.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::benchmark {

using namespace ui::vdom;
using app::texts::Choices;
using app::texts::device_pick;
using app::texts::device_pickProps;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

proto::BenchSpec default_spec(const proto::MixerState* s) {
  if (!s) return {};
  // A set-up someone chose comes before the one an earlier run used, so an edit is not undone by
  // an older result.
  if (s->benchmark.last_spec) return *s->benchmark.last_spec;
  if (s->benchmark.result) return s->benchmark.result->spec;
  proto::BenchSpec spec;
  // Neither exists yet, so the set-up is gathered from the session: one row per plug-in, counting
  // how often it is inserted.
  for (const auto& strip : s->strips)
    for (const auto& slot : strip.inserts) {
      // Empty slots and inserts that are not VST3 plug-ins add no row.
      if (!slot || !slot->vst3()) continue;
      // Matching is by plug-in alone. The width and block come from the first strip it is met on:
      // a plug-in on one mono strip and then on two stereo ones gives a single mono row with a
      // count of 3.
      auto it = std::find_if(spec.plugins.begin(), spec.plugins.end(),
                             [&](const proto::BenchPlugin& p) { return p.kind.same(*slot); });
      // The count stops at 64, the largest choice in the popup's "How many" list; the sum is
      // formed as an int, so 64 + 1 is cut back to 64.
      if (it != spec.plugins.end())
        it->count = std::min<std::uint16_t>(it->count + 1, 64);
      else
        spec.plugins.push_back({*slot, 1, strip.width, strip.plugin_block});
    }
  return spec;
}

// An unknown value falls back to the quick run, so unlike the two functions below this one has no
// failure to report.
void apply_pick_mode(proto::BenchSpec& spec, const std::string& v) {
  spec.mode = v == "long"   ? proto::BenchMode::Long
              : v == "soak" ? proto::BenchMode::Soak
                            : proto::BenchMode::Quick;
}

bool apply_pick_channels(proto::BenchSpec& spec, const std::string& v) {
  // Only the flag changes. The channel count stays in the set-up and is there again as soon as the
  // flag is cleared.
  if (v == "session") {
    spec.soak_session = true;
    return true;
  }
  const auto k = ui::text::parse_uint<std::uint16_t>(v);
  // Returns before anything is written, so a refused value such as "70000", too large for 16 bits,
  // leaves the set-up as it was.
  if (!k) return false;
  spec.soak_k = *k;
  // A picked number has to clear the flag too, or the run would go on using the session's
  // channels.
  spec.soak_session = false;
  return true;
}

// The value is a number of seconds, so "1800" sets half an hour. As above, a refused value changes
// nothing.
bool apply_pick_length(proto::BenchSpec& spec, const std::string& v) {
  const auto s = ui::text::parse_uint<std::uint32_t>(v);
  if (!s) return false;
  spec.soak_secs = *s;
  return true;
}

std::string soak_duration(std::uint32_t s) {
  // Hours are tried before minutes because a whole hour is also a whole number of minutes: 7200
  // would otherwise read "120 minutes". 5400 fails this test and becomes "90 minutes" below.
  if (s % 3600 == 0) return fmt::format("{} hour{}", s / 3600, s == 3600 ? "" : "s");
  if (s % 60 == 0) return fmt::format("{} minute{}", s / 60, s == 60 ? "" : "s");
  return hms(s);
}

// Same order of tests as soak_duration, with short units for the pick. It is also the pick's
// placeholder, so a length outside the offered ones, such as 45 seconds, still has a text.
std::string soak_length(std::uint32_t s) {
  if (s % 3600 == 0) return fmt::format("{} h", s / 3600);
  if (s % 60 == 0) return fmt::format("{} min", s / 60);
  return hms(s);
}

namespace {

// Both parts are needed. Changing the mode leaves soak_session as it was, so after a session soak
// a quick run still carries the flag, and there it must not hide the plug-in rows.
bool session_soak(const proto::BenchSpec& s) {
  return s.mode == proto::BenchMode::Soak && s.soak_session;
}

// What the popup's handlers need, captured by value in each of them. The signals are handles: a
// copy reaches the same state, which is why const methods can set them.
struct Popup {
  connection::Engine engine;
  alert::AlertStore alerts;
  SetupPopup setup;
  // The local edit laid over the mirror's set-up; empty while the popup simply follows the mirror.
  rx::Signal<std::optional<proto::BenchSpec>> edited;
  // The set-up the mirror gives, shown and used as the starting point while there is no local
  // edit.
  rx::Memo<proto::BenchSpec> fallback;
  // The plug-ins on offer. A pick carries a position in this list, not a name.
  rx::Memo<std::vector<proto::InsertKind>> kinds;

  // Copies the shown set-up, changes the copy, shows it and sends it whole.
  void edit_spec(const std::function<void(proto::BenchSpec&)>& edit) const {
    // Starts from the newest edit and not from what the handler's render showed, so two quick
    // changes add up instead of the second undoing the first.
    proto::BenchSpec spec = edited.peek() ? *edited.peek() : fallback.peek();
    edit(spec);
    // Stored before the send, since the send moves spec away. The popup shows the new value at
    // once, without waiting for the engine.
    edited.set(spec);
    (void)engine.send_with(proto::cmd::SetBenchSpec{std::move(spec)}, true);
  }
  void edit_row(std::size_t i, const std::function<void(proto::BenchPlugin&)>& edit) const {
    edit_spec([&](proto::BenchSpec& s) {
      // A row's handler may fire after the list got shorter; the set-up is then sent unchanged.
      if (i < s.plugins.size()) edit(s.plugins[i]);
    });
  }
  // The set-up is taken by value and kept with the question, so a "Start" runs what the message
  // described even if the set-up is edited meanwhile.
  void confirm_start(proto::BenchSpec spec, std::string title, std::string message) const {
    alerts.show(alert::Alert{.title = std::move(title),
                             .content = std::move(message),
                             .yes = "Start",
                             .cancel = true},
                [engine = engine, open = setup.open, spec = std::move(spec)](alert::AlertResult r) {
                  // Any other answer leaves the popup up with its set-up untouched.
                  if (r != alert::AlertResult::Yes) return;
                  (void)engine.send_with(proto::cmd::StartBenchmark{spec}, true);
                  // Lowered only on a confirmed start, once the command has been handed over.
                  open.set(false);
                });
  }
};

// The options the plug-in rows share, built once per render instead of once per row.
struct Lists {
  Choices kinds, counts, widths, blocks;
};

// One editable plug-in of the set-up. Its handlers know the row by its index i and go through
// edit_row or edit_spec, which check that index against the current set-up.
VNode plugin_row(const Popup& p, const Lists& lists, const std::vector<proto::InsertKind>& kinds,
                 std::size_t i, const proto::BenchPlugin& row) {
  // Stays without a value when the plug-in isn't among those on offer, as with a set-up that names
  // one not found here.
  std::string kind_value;
  for (std::size_t k = 0; k < kinds.size(); ++k)
    if (kinds[k].same(row.kind)) {
      // The same position the options use as their value, which is how the pick finds the current
      // one.
      kind_value = std::to_string(k);
      break;
    }
  const std::string block = row.plugin_block ? std::to_string(*row.plugin_block) : std::string();
  return el("div")
      .cls("cv-device-grid cv-cols-6")
      .with_key(std::to_string(i))
      .child(component(device_pick,
                       device_pickProps{.caption = "Plugin",
                                        .value = kind_value,
                                        .options = lists.kinds,
                                        .on_pick =
                                            [p, i](std::string v) {
                                              const auto k = ui::text::parse_uint<std::uint64_t>(v);
                                              // Looked up in the list as it is at the click; a
                                              // position past its end is dropped before anything
                                              // is edited or sent.
                                              const auto& all = p.kinds.peek();
                                              if (!k || *k >= all.size()) return;
                                              p.edit_row(i, [&](proto::BenchPlugin& r) {
                                                r.kind = all[*k];
                                              });
                                            },
                                        .class_ = "cv-span-2"}))
      .child(component(device_pick,
                       device_pickProps{.caption = "How many",
                                        .value = std::to_string(row.count),
                                        .options = lists.counts,
                                        .on_pick =
                                            [p, i](std::string v) {
                                              const auto n = ui::text::parse_uint<std::uint16_t>(v);
                                              // Without this return an unreadable value would
                                              // still send the whole set-up again.
                                              if (!n) return;
                                              p.edit_row(
                                                  i, [&](proto::BenchPlugin& r) { r.count = *n; });
                                            }}))
      .child(
          component(device_pick,
                    device_pickProps{.caption = "Width",
                                     .value = row.width == proto::Width::Stereo ? "stereo" : "mono",
                                     .options = lists.widths,
                                     .on_pick =
                                         [p, i](std::string v) {
                                           // Only two values are offered, so whatever is not
                                           // "stereo" counts as mono.
                                           p.edit_row(i, [&](proto::BenchPlugin& r) {
                                             r.width = v == "stereo" ? proto::Width::Stereo
                                                                     : proto::Width::Mono;
                                           });
                                         }}))
      .child(component(
          device_pick,
          device_pickProps{.caption = "Block",
                           .hint = "The plugin block: frames per plugin call (Project: the "
                                   "project's block, as an unset strip)",
                           .value = block,
                           .options = lists.blocks,
                           .on_pick =
                               [p, i](std::string v) {
                                 // No early return here, unlike the picks above: a value that is
                                 // no number leaves the block unset, and unset is what "Project"
                                 // means.
                                 const auto b = ui::text::parse_uint<std::uint32_t>(v);
                                 p.edit_row(i, [&](proto::BenchPlugin& r) { r.plugin_block = b; });
                               },
                           .placeholder = block}))
      .child(component(
          default_button,
          default_buttonProps{.text = "Remove", .fill = true, .onclick = [p, i](const Event&) {
                                // Later rows move up by one, so their handlers are right again
                                // only after the next render; the index check covers a click in
                                // between at the end of the list.
                                p.edit_spec([&](proto::BenchSpec& s) {
                                  if (i < s.plugins.size())
                                    s.plugins.erase(s.plugins.begin() +
                                                    static_cast<std::ptrdiff_t>(i));
                                });
                              }}));
}

// The soak channels: the plain choices with the latest result's counts in their places.
Choices soak_channels(const proto::Benchmark& b) {
  // The search below needs this list in ascending order of count, and each insertion keeps it that
  // way.
  auto list = channel_choices();
  // Without a held count in the result, or with 0, the plain choices stand alone.
  if (b.result && b.result->max_k && *b.result->max_k > 0) {
    const auto add = [&](std::uint16_t k, const char* word) {
      // Only multiples of 8 are offered: 136 gets in, 132 does not.
      if (k % 8 != 0) return;
      auto at = std::lower_bound(list.begin(), list.end(), k,
                                 [](const auto& e, std::uint16_t v) { return e.first < v; });
      // A count already in the list keeps its entry and its label, so no value appears twice.
      if (at != list.end() && at->first == k) return;
      list.insert(at, {k, fmt::format("{} ({})", k, word)});
    };
    const auto rec = b.result->recommended;
    // The lower bound keeps out 0, which would pass the test for multiples of 8. This runs before
    // the held count, so when both are the same number the entry reads "plan with".
    if (rec >= 8 && rec <= 512) add(rec, "plan with");
    if (*b.result->max_k <= 512) add(*b.result->max_k, "held");
  }
  // The values are what apply_pick_channels reads back: the word "session", or the count in
  // digits.
  Choices out{{"session", "Session"}};
  for (const auto& [k, label] : list) out.emplace_back(std::to_string(k), label);
  return out;
}

}  // namespace

VNode benchmark_popup(const benchmark_popupProps& props) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& setup = use_context<SetupPopup>();
  auto record = use_memo([engine] {
    const auto* s = engine.keyed->rest();
    // Without a state an empty record stands in, so the results column can say that there has been
    // no run.
    return s ? s->benchmark : proto::Benchmark{};
  });
  auto rig = use_memo([engine] {
    const auto* s = engine.keyed->shape();
    return s ? runs_on(*s) : std::vector<Plain>{};
  });
  auto kinds = use_memo([engine] {
    const auto* s = engine.keyed->rest();
    return s ? s->plugin_list.plugins() : std::vector<proto::InsertKind>{};
  });
  auto fallback = use_memo([engine] {
    const auto* s = engine.keyed->shape();
    return default_spec(s);
  });
  auto edited = use_signal(std::optional<proto::BenchSpec>{});
  // settle_edit: an edit stays shown only while connected and not yet reflected.
  use_effect([engine, edited, fallback] {
    const auto& e = edited.get();
    const auto& d = fallback.get();
    const bool up = std::holds_alternative<connection::link::Connected>(engine.link.get());
    // An edit is dropped when the mirror has caught up or the link is down. Changing a count from
    // 2 to 4 keeps the edit while the mirror says 2; when the mirror says 4 the two are equal, the
    // edit goes, and later changes from other clients show again.
    if (e && !(up && *e != d)) edited.set(std::nullopt);
  });
  // Filled by position, so the order here must follow the order of the struct's fields.
  const Popup p{engine, alerts, setup, edited, fallback, kinds};

  const auto& ed = edited.get();
  // This render's own copy. The rows, the message and the Start button all use it, so they agree
  // with each other.
  const proto::BenchSpec spec = ed ? *ed : fallback.get();
  const auto& all = kinds.get();
  const auto& b = record.get();

  Lists lists;
  // The value is the plug-in's position in the list, which the row's handler turns back into a
  // plug-in; labels may repeat, positions can't.
  for (std::size_t k = 0; k < all.size(); ++k)
    lists.kinds.emplace_back(std::to_string(k), all[k].label());
  for (int n : {1, 2, 4, 6, 8, 12, 16, 24, 32, 48, 64})
    lists.counts.emplace_back(std::to_string(n), std::to_string(n));
  lists.widths = {{"mono", "Mono"}, {"stereo", "Stereo"}};
  lists.blocks = {{"", "Project"}};
  for (int n : {32, 64, 128, 256, 512, 1024})
    lists.blocks.emplace_back(std::to_string(n), std::to_string(n));
  const Choices run_kinds = {{"quick", "Quick: held 1 min"},
                             {"long", "Long: held 10 min"},
                             {"soak", "Soak: hold for a time"}};
  Choices lengths;
  // In seconds, labelled from "10 min" for 600 to "12 h" for 43200.
  for (std::uint32_t s : {600u, 1800u, 3600u, 7200u, 14400u, 28800u, 43200u})
    lengths.emplace_back(std::to_string(s), soak_length(s));

  std::string title = "Run the benchmark?", message;
  // The wording follows the mode, because the Start question has to say how long the console will
  // be locked.
  switch (spec.mode) {
    case proto::BenchMode::Quick:
      message =
          "Every output goes silent and the console is locked for about 5\u201310 minutes. Your "
          "session comes back as it is when it ends or you cancel. Not during a show.";
      break;
    case proto::BenchMode::Long:
      message =
          "Every output goes silent and the console is locked for about 20 minutes. Your "
          "session comes back as it is when it ends or you cancel. Not during a show.";
      break;
    case proto::BenchMode::Soak:
      title = "Start the soak?";
      // The length is the chosen one: 1800 seconds reads "locked for 30 minutes".
      message = "Every output goes silent and every screen is locked for " +
                soak_duration(spec.soak_secs) +
                ". Cancel ends it at any time and keeps its record. Your session comes back as it "
                "is. Not during a show.";
      break;
  }

  // A soak on the session's own channels runs with the session's own plug-ins, so the list is
  // replaced by one line saying so.
  const bool own = session_soak(spec);
  auto left = el("div").cls("cv-device-pane cv-span-2");
  left.child(performance::section(
      "Runs on this session's setup (Settings \u203a Devices changes it)", plain_rows(rig.get())));
  const std::string plugins_title =
      "Plugins beside the full processing channels (every stock stage on)";
  if (own)
    left.child(performance::section(plugins_title,
                                    {performance::row("Plugins", "This session's own", "")}));
  else
    left.child(el("span").cls("cv-tile-caption").child(vdom::text(plugins_title)));
  auto rows = el("div").cls("cv-pane-scroll cv-bar-in-margin");
  // The rows are only hidden. The set-up keeps its plug-ins, and they come back when a channel
  // count or another mode is picked.
  if (!own) {
    for (std::size_t i = 0; i < spec.plugins.size(); ++i)
      rows.child(plugin_row(p, lists, all, i, spec.plugins[i]));
    rows.child(
        el("div")
            .cls("cv-device-grid cv-cols-6")
            .child(component(
                default_button,
                default_buttonProps{
                    .text = "+ Add plugin",
                    .hint = all.empty() ? "No plugins found on this computer" : "",
                    .fill = true,
                    .disabled = all.empty(),
                    .class_ = "cv-span-2",
                    .onclick = [p](const Event&) {
                      // The list is read again at the click and may have emptied since the button
                      // was drawn; front() on an empty list is undefined.
                      const auto& k = p.kinds.peek();
                      if (k.empty()) return;
                      p.edit_spec([&](proto::BenchSpec& s) {
                        // A new row is the first plug-in on offer, once, in mono and with the
                        // project's block, ready to be changed by its picks.
                        s.plugins.push_back({k.front(), 1, proto::Width::Mono, std::nullopt});
                      });
                    }})));
  }
  left.child(std::move(rows));
  // The reverse of apply_pick_mode; these words must stay the same as the values in run_kinds, or
  // the pick would not show the current mode.
  const char* mode_value = spec.mode == proto::BenchMode::Long   ? "long"
                           : spec.mode == proto::BenchMode::Soak ? "soak"
                                                                 : "quick";
  auto grid = el("div").cls("cv-device-grid cv-cols-6");
  grid.child(component(device_pick, device_pickProps{.caption = "Run",
                                                     .value = mode_value,
                                                     .options = run_kinds,
                                                     .on_pick =
                                                         [p](std::string v) {
                                                           p.edit_spec([&](proto::BenchSpec& s) {
                                                             apply_pick_mode(s, v);
                                                           });
                                                         },
                                                     .class_ = "cv-span-2",
                                                     .open_up = true}));
  if (spec.mode == proto::BenchMode::Soak) {
    grid.child(component(
        device_pick,
        device_pickProps{.caption = "Channels",
                         .value = spec.soak_session ? "session" : std::to_string(spec.soak_k),
                         .options = soak_channels(b),
                         .on_pick =
                             [p](std::string v) {
                               // The value is tried on a throwaway set-up first, because edit_spec
                               // sends even when the edit changed nothing.
                               proto::BenchSpec probe;
                               if (!apply_pick_channels(probe, v)) return;
                               p.edit_spec([&](proto::BenchSpec& s) { apply_pick_channels(s, v); });
                             },
                         .placeholder = std::to_string(spec.soak_k),
                         .open_up = true}));
    grid.child(component(device_pick, device_pickProps{.caption = "For",
                                                       .value = std::to_string(spec.soak_secs),
                                                       .options = lengths,
                                                       .on_pick =
                                                           [p](std::string v) {
                                                             // Tried out first for the same reason as the
                                                             // channels above.
                                                             proto::BenchSpec probe;
                                                             if (!apply_pick_length(probe, v))
                                                               return;
                                                             p.edit_spec([&](proto::BenchSpec& s) {
                                                               apply_pick_length(s, v);
                                                             });
                                                           },
                                                       .placeholder = soak_length(spec.soak_secs),
                                                       .open_up = true}));
  } else {
    // Two empty cells take the places of "Channels" and "For". The row is 2 + 1 + 1 + 2 of six
    // columns, so Start stays where it is when the mode changes.
    grid.child(el("div")).child(el("div"));
  }
  grid.child(component(default_button,
                       default_buttonProps{.text = "Start",
                                           .fill = true,
                                           .disabled = !props.connected,
                                           .class_ = "cv-span-2 cv-primary",
                                           .onclick = [p, spec, title, message](const Event&) {
                                             // The set-up, title and message were captured in one
                                             // render, so the question always describes the run it
                                             // would start.
                                             p.confirm_start(spec, title, message);
                                           }}));
  left.child(std::move(grid));

  auto results = el("div").cls("cv-pane-scroll cv-bar-in-margin");
  // Comes first, above the older results, which stay listed below it.
  if (b.error)
    results.child(
        performance::section("The last run stopped", {performance::row(*b.error, "", "warn")}));
  const auto add_all = [&](std::vector<VNode> list) {
    for (auto& n : list) results.child(std::move(n));
  };
  // A soak record can exist without the soak's own figures; it then counts as no soak here. The
  // pointer leads into the record held by this render and isn't kept beyond it.
  const proto::BenchSoak* k = b.soak && b.soak->soak ? &*b.soak->soak : nullptr;
  if (!k) {
    if (b.result)
      add_all(result_sections(*b.result));
    else
      results.child(performance::section(
          "Latest result", {performance::row("No run yet on this computer", "", "")}));
  } else if (!b.result) {
    // There is a soak but no other result, so its sections stand alone.
    add_all(soak_sections(*b.soak, *k));
  } else if (b.soak->at > b.result->at) {
    // The newer of the two comes first. With equal times the test fails and the result leads.
    add_all(soak_sections(*b.soak, *k));
    add_all(result_sections(*b.result));
  } else {
    add_all(result_sections(*b.result));
    add_all(soak_sections(*b.soak, *k));
  }

  // Closing has nothing to save or discard, since each edit was sent when it was made.
  return card("Benchmark",
              component(default_button,
                        default_buttonProps{
                            .text = "Close",
                            .onclick = [open = setup.open](const Event&) { open.set(false); }}),
              el("div")
                  .cls("cv-perf-columns")
                  .child(std::move(left))
                  .child(el("div").cls("cv-device-pane").child(std::move(results))));
}

}  // namespace ui::benchmark
