/*
 * Draws the grid of part buttons: columns, in them captioned groups, in them one button for each
 * part. The signals handed in through the props hold the state; a click copies a signal's value,
 * changes it and sets it back, and the grid is drawn from what the signals then hold. Clear
 * buttons and the rows for send outputs appear only when the caller passes the optional signals
 * behind them. With the send rows present, the plain Outputs button gives way to them.
 */
#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/strip_files/strip_files.hpp"

namespace ui::strip_files {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;

namespace {

struct GroupRows {
  const char* caption;
  std::vector<std::size_t> rows;
};
// Each number serves as an index into the checklist, as the argument of part_flag and as the row's
// key, so renumbering the parts means changing this table too. A group needs at least one row, and
// kOutputsRow must come first in its group, because the test for drawing the send rows looks at
// rows.front().
const std::array<std::vector<GroupRows>, 3> kColumns{{
    {{"Name", {0}}, {"Input", {1, 2, 3}}, {"Processing", {4, 15}}},
    {{"Outputs", {app::strip::kOutputsRow}}, {"Pan, Fader", {18, 19}}, {"Control Strips", {20}}},
    {{"Inserts", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16}}},
}};

VNode button(btn::default_buttonProps props) {
  return component(btn::default_button, std::move(props));
}

template <class T, class F>
void change(const rx::Signal<T>& sig, F&& f) {
  // The edit is made on a copy and set hands it over whole, so f can change several fields as one
  // update.
  T v = sig.peek();
  f(v);
  sig.set(std::move(v));
}

}  // namespace

// With a count of zero, Clear is disabled and unlit even when the flag behind it is set, while the
// caption button stays clickable.
VNode reset_send_row(const reset_send_rowProps& p) {
  auto tick = p.on_tick;
  auto clear = p.on_clear;
  return el("div")
      .cls("cv-strip-check")
      .child(button({.toggled = p.ticked,
                     .text = p.caption,
                     .hint = p.hint,
                     .fill = true,
                     .onclick = [tick](const Event&) { tick(); }}))
      .child(button({.toggled = p.count > 0 && p.cleared,
                     .text = "Clear",
                     .hint = "Remove them",
                     .disabled = p.count == 0,
                     .onclick = [clear](const Event&) { clear(); }}));
}

VNode parts_checks(const parts_checksProps& p) {
  const auto parts = p.parts;
  auto shown = parts.get();
  const auto rows = app::strip::checklist(p.file ? &*p.file : nullptr);
  const auto clear_slots = p.clear_slots;
  const auto sends = p.reset_sends;
  const auto on_all = p.on_all;

  auto all_or_none = [parts, clear_slots, sends, on_all](bool on) {
    return [parts, clear_slots, sends, on_all, on](const Event&) {
      // next starts with nothing ticked, so None sets it just as it is.
      proto::StripParts next;
      if (on) {
        for (std::size_t i = 0; i < app::strip::kRows; ++i) app::strip::part_flag(next, i) = true;
        next.outputs = !sends;  // with send rows the Outputs part is theirs
      }
      parts.set(next);
      // All sets the Clear flag of slots that can't be cleared too; their buttons stay unlit,
      // since lighting one also needs usable.
      if (clear_slots) clear_slots->set({on, on, on, on, on});
      if (sends)
        sends->set(on ? app::strip::ResetSends{true, true, true, true, true}
                      : app::strip::ResetSends{});
      if (on_all) (*on_all)(on);
    };
  };

  auto grid = el("div").cls("cv-strip-checks grouped");
  for (std::size_t c = 0; c < kColumns.size(); ++c) {
    auto col = el("div").cls("cv-strip-check-col").with_key(std::to_string(c));
    for (const auto& group : kColumns[c]) {
      auto g = el("div")
                   .cls("cv-strip-check-group")
                   .with_key(group.caption)
                   .child(el("div").cls("cv-tile-caption").child(text(group.caption)));
      for (const auto i : group.rows) {
        // Only the row is skipped: the group keeps its caption, and the send rows are added to it
        // after this loop.
        if (i == app::strip::kOutputsRow && sends) continue;
        auto row = el("div").cls("cv-strip-check").with_key(std::to_string(i));
        const bool ticked = app::strip::part_flag(shown, i);
        row.child(button({.toggled = ticked,
                          .text = rows[i].label,
                          .fill = true,
                          .onclick = [parts, i](const Event&) {
                            // The flag is flipped from its value at the click, not from ticked,
                            // which belongs to the render that made the button.
                            change(parts, [i](proto::StripParts& v) {
                              app::strip::part_flag(v, i) = !app::strip::part_flag(v, i);
                            });
                          }}));
        if (rows[i].slot && clear_slots) {
          const std::size_t s = *rows[i].slot;
          // A slot number past the end of clearable counts as not clearable, so an empty list
          // disables every Clear.
          const bool usable = s < p.clearable.size() && p.clearable[s];
          row.child(button({.toggled = ticked && usable && clear_slots->get()[s],
                            .text = "Clear",
                            .hint = "Empty the slot instead of resetting its plugin",
                            .disabled = !usable,
                            .onclick = [parts, clear_slots, s](const Event&) {
                              // now carries the new flag out of the edit. Turning Clear on also
                              // ticks the slot's part; turning it off leaves the part alone.
                              bool now = false;
                              change(*clear_slots,
                                     [&](std::array<bool, 5>& v) { now = v[s] = !v[s]; });
                              if (now)
                                change(parts, [s](proto::StripParts& v) { v.slots[s] = true; });
                            }}));
        }
        g.child(std::move(row));
      }
      if (group.rows.front() == app::strip::kOutputsRow && sends) {
        const auto now = sends->get();
        // Taking a pointer to member lets one lambda serve group, pre and post.
        const auto flip = [sends](bool app::strip::ResetSends::*f) {
          return [sends, f] { change(*sends, [f](app::strip::ResetSends& v) { v.*f = !(v.*f); }); };
        };
        // Clear is lit only when both flags are set, and the click follows that. From on and
        // cleared both true it drops only cleared, so the row stays ticked; from another pair,
        // such as on false and cleared true, it sets both, so a click on an unlit button lights
        // it.
        const auto clear = [sends](bool app::strip::ResetSends::*on,
                                   bool app::strip::ResetSends::*cl) {
          return [sends, on, cl] {
            change(*sends, [on, cl](app::strip::ResetSends& v) {
              if (v.*on && v.*cl) {
                v.*cl = false;
              } else {
                v.*on = v.*cl = true;
              }
            });
          };
        };
        // Both buttons of this row flip the same flag and are lit by it, except that Clear stays
        // unlit at a count of zero.
        g.child(component(
            reset_send_row,
            reset_send_rowProps{.caption = fmt::format("Group outputs ({})", p.send_counts[0]),
                                .hint = "Only Clear does anything: a Group output has no level",
                                .on_tick = flip(&app::strip::ResetSends::group),
                                .on_clear = flip(&app::strip::ResetSends::group),
                                .count = p.send_counts[0],
                                .ticked = now.group,
                                .cleared = now.group}));
        struct Level {
          const char* name;
          bool app::strip::ResetSends::*on;
          bool app::strip::ResetSends::*cleared;
          std::uint64_t count;
        };
        // send_counts is read by position, 0 for Group, 1 for Pre and 2 for Post, the order in
        // which act_modal fills it.
        for (const auto& [name, on, cl, count] :
             {Level{"Pre", &app::strip::ResetSends::pre, &app::strip::ResetSends::pre_clear,
                    p.send_counts[1]},
              Level{"Post", &app::strip::ResetSends::post, &app::strip::ResetSends::post_clear,
                    p.send_counts[2]}})
          g.child(component(reset_send_row,
                            reset_send_rowProps{.caption = fmt::format(
                                                    "{} outputs to \u2212\u221e ({})", name, count),
                                                .hint = "They stay, silent",
                                                .on_tick = flip(on),
                                                .on_clear = clear(on, cl),
                                                .count = count,
                                                .ticked = now.*on,
                                                .cleared = now.*on && now.*cl}));
      }
      col.child(std::move(g));
    }
    grid.child(std::move(col));
  }
  return el("div")
      .cls("cv-strip-parts")
      .child(el("div")
                 .cls("cv-strip-pick-row")
                 .child(button({.text = "All", .onclick = all_or_none(true)}))
                 .child(button({.text = "None", .onclick = all_or_none(false)})))
      .child(std::move(grid));
}

}  // namespace ui::strip_files
