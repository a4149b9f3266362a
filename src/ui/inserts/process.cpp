/*
 * Turns one strip's mirrored state into its plug-in process controls, and picks and clicks back
 * into commands. The arithmetic sits in functions over plain values, which the components wrap in
 * memos and draw. A missing mirror or strip travels as an empty optional and ends as an empty
 * fragment, a placeholder or blank texts. Picks edit the strip record and buttons send engine
 * commands; moving to an own process and restarting inserts first pass through an alert and are
 * sent from its confirmation.
 */
#include "src/ui/inserts/process.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/input_page/input_page.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// The pointer leads into the list itself, so it lasts only as long as the state it came from. With
// duplicate ids the first entry wins; an unlisted id gives null.
template <class T>
const T* first_of(const std::vector<std::pair<proto::StripId, T>>& list, proto::StripId id) {
  for (const auto& [k, v] : list)
    if (k == id) return &v;
  return nullptr;
}

std::uint32_t device_block(const proto::MixerState& s) {
  const auto* open = std::get_if<proto::device_state::Open>(&s.device_state);
  return open ? open->block : 0;
}

constexpr std::uint32_t kBlocks[] = {32, 64, 128, 256, 512, 1024};

}  // namespace

// A size is offered only if it is larger than the device block and a whole multiple of it. Device
// 128 leaves 256, 512 and 1024; device 96 leaves none, since no listed size divides by 96.
std::vector<std::pair<std::string, std::string>> block_options(std::uint32_t device,
                                                               std::uint32_t console,
                                                               std::optional<std::uint32_t> own) {
  std::vector<std::pair<std::string, std::string>> out;
  // Picking this entry clears the strip's own block, and readouts then falls back to the console
  // block.
  out.emplace_back("", "Project (" + std::to_string(console) + ")");
  for (const auto n : kBlocks)
    if (device == 0 || (n > device && n % device == 0))
      out.emplace_back(std::to_string(n), std::to_string(n));
  // The current value stays selectable even when the filter dropped it, such as 48 under device
  // block 32. It goes last, out of order, and a value already listed isn't doubled.
  if (own) {
    const auto v = std::to_string(*own);
    if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.first == v; }))
      out.emplace_back(v, v);
  }
  return out;
}

std::optional<std::uint32_t> read_block(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  // The range is checked after each digit, so n is at most 4294967295 before the next step and n *
  // 10 + 9 fits 64 bits however long the text is. Leading zeros are accepted: "007" gives 7.
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

VNode process_boxes(const process_boxesProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto id = p.strip;
  using Shown = std::tuple<std::string, std::optional<std::uint32_t>, bool, std::uint32_t,
                           std::uint32_t, bool>;
  // The tuple copies out just what the render below uses. An empty result covers both no mirror
  // and no such strip.
  auto memo = use_memo([engine, id]() -> std::optional<Shown> {
    const auto* s = engine.keyed->with_strip(id);
    if (!s) return std::nullopt;
    const auto* strip = mirror::strip(*s, id);
    if (!strip) return std::nullopt;
    return Shown{strip->name,      strip->plugin_block,        strip->own_process,
                 device_block(*s), s->block_size.value_or(32), strip->send_of.has_value()};
  });
  const auto& shown = memo.get();
  if (!shown) return fragment({});
  const auto& [name, block, own, device, console, send] = *shown;
  using app::texts::device_pick;
  using app::texts::device_pickProps;
  auto block_pick = component(
      device_pick,
      device_pickProps{.caption = "Plugin Block",
                       .hint = "Samples per plugin call: larger holds a heavy plugin, later on "
                               "this strip. A change restarts its inserts",
                       .value = block ? std::to_string(*block) : std::string(),
                       .options = block_options(device, console, block),
                       .on_pick = [engine, id](std::string v) {
                         const auto n = read_block(v);
                         (void)app::console::edit_strip(
                             engine, id, [n](proto::Strip& s) { s.plugin_block = n; });
                       }});
  // Shared is written at once, while Own only opens a question and is written when that is
  // confirmed. The name is copied into the callback because it is a binding into the memo's value
  // and the pick comes after this render has returned.
  auto process_pick = component(
      device_pick,
      device_pickProps{
          .caption = "Process",
          .hint = own ? "No other strip's plugins run in its process: a neighbour's crash, "
                        "overload or long load can't reach it. About 30 MB and one real-time "
                        "thread."
                      : "Past the cap (Settings \u203a Plugin Processes) it may share a process "
                        "with other strips.",
          .value = own ? "own" : "shared",
          .options = {{"shared", "Shared"}, {"own", "Own"}},
          .on_pick = [engine, alerts, id, name = name](std::string v) {
            if (v == "shared") {
              (void)app::console::edit_strip(engine, id,
                                             [](proto::Strip& s) { s.own_process = false; });
              return;
            }
            alert::ask(alerts, "Give " + name + " its own plugin process?",
                       "If it shares a process now, its plugins move to one of their own: the "
                       "strip is muted for a moment (about 0.3\u20132 s), then comes back with "
                       "its settings. Alone already, nothing is heard.",
                       "Own process", [engine, id] {
                         (void)app::console::edit_strip(
                             engine, id, [](proto::Strip& s) { s.own_process = true; });
                       });
          }});
  return fragment({std::move(block_pick), std::move(process_pick),
                   send ? component(input_page::run_late_pick, input_page::run_late_pickProps{id})
                        : placeholder()});
}

// Delays are counted in samples and become milliseconds only in the texts. With inserts the
// computed delay is (2k - 1) * d for k device blocks of d samples: device 64 with plugin block 256
// gives k = 4 and 7 * 64 = 448 samples, 9.3 ms at 48000 Hz. The texts are filled in stages with
// early returns: strip delay, worst call, then the advice in fit.
std::optional<Readouts> readouts(const proto::MixerState& state, proto::StripId id) {
  const auto* strip = mirror::strip(state, id);
  if (!strip) return std::nullopt;
  // Sample counts in 64 bits: a plug-in block near 2^32 cannot wrap.
  using U = std::uint64_t;
  const auto* open = std::get_if<proto::device_state::Open>(&state.device_state);
  const U d = open ? open->block : 0;
  // A rate of 0 or 1 becomes 1, which keeps the division in ms() defined.
  const U r = open && open->rate > 1 ? open->rate : 1;
  const U c = state.block_size.value_or(32);
  const U p = strip->plugin_block ? U{*strip->plugin_block} : c;
  const bool inserts = std::any_of(strip->inserts.begin(), strip->inserts.end(),
                                   [](const auto& k) { return k.has_value(); });
  // The bounds guard the divisions: d = 0 would divide by zero, and above 1024 the quotient 1024 /
  // d is 0. Outside the range effective stays d and e stays 0.
  const bool pipelined = d >= 1 && d <= 1024;
  // Rounds the block up to whole device blocks and caps their number: with d = 64, a block of 4096
  // gives n = 64, but k stops at 16 and the result is 31 * 64 = 1984.
  const auto pipeline = [&](U b) -> U {
    const U n = (b + d - 1) / d;
    if (n == 0) return d;
    const U k = std::max<U>(1, std::min(n, 1024 / d));
    return (2 * k - 1) * d;
  };
  // The plugin block after the same rounding and cap: 100 on device 64 counts as 128. Suggestions
  // are compared with this, not with the strip's setting.
  U effective = d;
  if (pipelined) {
    const U n = (p + d - 1) / d;
    effective = n == 0 ? d : std::min(n, 1024 / d) * d;
  }
  const U e = inserts && pipelined ? pipeline(p) : 0;
  const auto* chain = first_of(state.chains, id);
  // The chain's host figure takes precedence over the computed delay. Without inserts it counts
  // only if the chain's after list isn't empty; with inserts on a device block above 1024 the
  // delay stays 0 even if a host figure exists.
  U s = 0;
  if (e != 0)
    s = chain ? chain->host : e;
  else if (chain && !inserts && !chain->after.empty())
    s = chain->host;
  const auto ms = [r](U samples) {
    return static_cast<double>(samples) * 1000.0 / static_cast<double>(r);
  };
  Readouts out;
  out.strip_delay = d != 0 ? fmt::format("{} samples \u00b7 {:.1f} ms", s, ms(s)) : "\u2014";
  // Without an open device no measurement is looked up, so past the early return d is at least 1
  // and pipeline(q) can divide by it.
  const auto* m = d != 0 ? first_of(state.measured, id) : nullptr;
  if (!m) {
    out.worst_call = "\u2014";
    return out;
  }
  const double w = m->worst_us / 1000.0;
  std::optional<std::string> label;
  // The measured index can lie past the list or name an empty slot; the worst call is then shown
  // without a name.
  if (m->plugin && *m->plugin < strip->inserts.size() && strip->inserts[*m->plugin])
    label = strip->inserts[*m->plugin]->label();
  out.worst_call =
      label ? fmt::format("{:.2f} ms \u00b7 {}", w, *label) : fmt::format("{:.2f} ms", w);
  if (!m->settled || (m->suggested && U{*m->suggested} == effective)) return out;
  const std::string lbl = label ? " (" + *label + ")" : "";
  if (!m->suggested) {
    out.fit = fmt::format(
        "Worst call {:.2f} ms{}: even the largest plugin block doesn't hold it. Remove it or "
        "raise the engine block",
        w, lbl);
    return out;
  }
  const U q = *m->suggested;
  // The strip's delay if the suggestion were taken. On device 64 with 448 samples now, a
  // suggestion of 512 gives 15 * 64 = 960, so 512 samples or 10.7 ms more.
  const U t = d > 1024 ? d : pipeline(q);
  const bool more = q > effective;
  // The values are unsigned and s may be a host figure, so a difference that points the wrong way
  // is held at 0 instead of wrapping.
  const U change = more ? (s > t ? 0 : t - s) : (t > s ? 0 : s - t);
  const std::string target = q == d ? "the engine block" : "plugin block " + std::to_string(q);
  out.fit = fmt::format(
      "Worst call {:.2f} ms over 30 s{} \u00b7 {} {} ({:.2f} ms per call, {}{:.1f} ms on this "
      "strip)",
      w, lbl, target, more ? "needed" : "is enough", ms(q), more ? "+" : "\u2212", ms(change));
  return out;
}

namespace {

// A memo of `of(mirror, strip)`: none without a mirror.
template <class T>
rx::Memo<std::optional<T>> use_strip_memo(proto::StripId id,
                                          std::optional<T> (*of)(const proto::MixerState&,
                                                                 proto::StripId)) {
  const auto& engine = use_context<connection::Engine>();
  return use_memo([engine, id, of]() -> std::optional<T> {
    const auto* s = engine.keyed->with_strip(id);
    if (!s) return std::nullopt;
    return of(*s, id);
  });
}

}  // namespace

VNode process_readouts(const process_readoutsProps& p) {
  auto memo = use_strip_memo<Readouts>(p.strip, readouts);
  const auto& shown = memo.get();
  const Readouts r = shown.value_or(Readouts{});
  const auto field = [](const char* caption, const std::string& value) {
    return el("div")
        .cls("cv-pick-field readonly")
        .child(el("span").cls("cv-tile-caption").child(text(caption)))
        .child(el("span").cls("cv-pick-value nowrap-elipsis").child(text(value)));
  };
  auto grid = el("div")
                  .cls("cv-device-grid " + p.grid_class)
                  .child(field("Plugin Latency", p.plugin_latency))
                  .child(field("Strip Delay", r.strip_delay))
                  .child(field("Worst Call", r.worst_call));
  if (p.lines.empty() && !r.fit) return fragment({std::move(grid), placeholder()});
  auto lines = el("div").cls("cv-device-lines");
  for (const auto& [t, warn] : p.lines)
    lines.child(el("span").cls(warn ? "label warn" : "label").child(text(t)));
  if (r.fit) lines.child(el("span").cls("label").child(text(*r.fit)));
  return fragment({std::move(grid), std::move(lines)});
}

VNode status_row(const status_rowProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto id = p.strip;
  // The raise button is added in every case and decides by itself whether to show; Re-enable and
  // Restart follow the caller's flags.
  auto row = el("div")
                 .cls("horizontal path-row")
                 .child(el("span")
                            .cls(p.warn ? "label warn fill" : "label placeholder fill")
                            .child(text(p.text)))
                 .child(component(raise_button, raise_buttonProps{.class_ = "", .strip = id}));
  if (p.reenable)
    row.child(component(
        default_button,
        default_buttonProps{.text = "Re-enable", .onclick = [engine, id](const Event&) {
                              (void)engine.send_with(proto::cmd::ReenableInsert{id}, true);
                            }}));
  if (p.restart)
    row.child(
        component(default_button,
                  default_buttonProps{.text = "Restart",
                                      .onclick = [engine, alerts, id, name = p.name](const Event&) {
                                        ask_restart(engine, alerts, id, name);
                                      }}));
  return fragment({el("span").cls("label").child(text("Status")), std::move(row)});
}

// Two conditions must hold: the strip is over its budget, and budget_needed_for can name a figure.
std::optional<Raise> raise_for(const proto::MixerState& state, proto::StripId id) {
  const auto* strip = mirror::strip(state, id);
  if (!strip || app::console::over_budget(state, *strip) == 0) return std::nullopt;
  const auto need = proto::budget_needed_for(state, id);
  if (!need) return std::nullopt;
  const auto [group, ms] = *need;
  std::string label = "Main";
  // Group numbers count from 1, so group 2 is groups[1], and 0 leaves the label at Main. An
  // unnamed group shows its number.
  if (group >= 1 && group <= state.groups.size()) {
    const auto& name = state.groups[group - 1].name;
    label = name.empty() ? "Group " + std::to_string(group) : name;
  }
  return Raise{label, group, ms};
}

VNode raise_button(const raise_buttonProps& p) {
  const auto& engine = use_context<connection::Engine>();
  auto memo = use_strip_memo<Raise>(p.strip, raise_for);
  const auto& raise = memo.get();
  if (!raise) return placeholder();
  return component(
      default_button,
      default_buttonProps{
          .text = "Raise " + raise->label + " to " + shared_ui::shortest(raise->ms) + " ms",
          .fill = !p.class_.empty(),
          .class_ = p.class_,
          .onclick = [engine, group = raise->group, ms = raise->ms](const Event&) {
            auto cmds = engine.raise_now({{group, ms}});
            // back() on an empty list is undefined, so an empty list ends the click here.
            // Otherwise the last command is split off, because send_after takes it apart from
            // those before it.
            if (cmds.empty()) return;
            auto last = std::move(cmds.back());
            cmds.pop_back();
            (void)engine.send_after(std::move(cmds), std::move(last));
          }});
}

// The callback keeps its own copies of engine and strip, since the answer comes after this
// function has returned. Nothing is sent unless the question is confirmed.
void ask_restart(const connection::Engine& engine, const alert::AlertStore& alerts,
                 proto::StripId strip, const std::string& name) {
  alert::ask(alerts, "Restart " + name + "'s inserts?",
             "Every plugin on this strip reloads in a new process: the strip is muted for a "
             "moment (about 0.3\u20132 s), then comes back with its settings. Changes made in a "
             "plugin's own window during the last 10 seconds may not come back.",
             "Restart",
             [engine, strip] { (void)engine.send_with(proto::cmd::RestartInserts{strip}, true); });
}

}  // namespace ui::edit
