/*
 * Builds the display nodes of a strip column from plain props: level rows for routes, title rows
 * for members, the small fader picture and the badge. Both row lists go through budget, which
 * decides how many items fit, and fill, which adds the "more" row and blanks up to the row count.
 * line_text supplies a route row's label and tooltip, and badge_labels the badge's text. Nothing
 * is kept between calls.
 */
#include "src/ui/app/console/column_lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::app::console {

using namespace ui::vdom;

namespace {

// The texts start with a space because line_text appends them directly to "pre". A tap that
// matches none of the cases gives an empty text, so the row then says just "pre" and the level.
std::string tap_text(const proto::Tap& tap) {
  if (std::holds_alternative<proto::tap::Input>(tap)) return " input";
  // Slots count from 0 in the record and from 1 on screen: slot 0 reads " after 1".
  if (const auto* i = std::get_if<proto::tap::AfterInsert>(&tap))
    return fmt::format(" after {}", i->slot + 1);
  if (const auto* s = std::get_if<proto::tap::AfterStage>(&tap)) {
    const auto k = static_cast<std::size_t>(s->stage);
    // A stage value beyond the name table shows "?" and does not index past its end.
    return std::string(" after ") + (k < proto::kStageNames.size() ? proto::kStageNames[k] : "?");
  }
  if (std::holds_alternative<proto::tap::AfterAutomix>(tap)) return " automix";
  return "";
}

// Null when the connection does not start at a strip. The pointer points into `c`, so it must not
// outlive it.
const proto::Send* strip_send(const proto::Connection& c) {
  const auto* s = std::get_if<proto::source::Strip>(&c.from);
  return s ? &s->send : nullptr;
}

// The rows a budget of `rows` shows of `n` items: (items, a "more" row); 0 rows show none.
std::pair<std::size_t, bool> budget(std::size_t n, std::size_t rows) {
  if (n <= rows) return {n, false};
  if (rows == 0) return {0, false};
  // One row is given up for the "more" row: 5 items in 3 rows show 2 items, and fill then writes
  // "+3 more".
  return {rows - 1, true};
}

// The "more" row and blank rows after `used` rows of `rows`.
void fill(std::vector<VNode>& out, std::size_t n, std::size_t shown, bool more, std::size_t rows) {
  // Counts rows taken so far, so that the blanks bring the list to exactly `rows`: 1 item in 3
  // rows adds blank1 and blank2. After a "more" row nothing is left to fill.
  std::size_t used = shown;
  if (more) {
    out.push_back(el("div")
                      .cls("cv-level-row more")
                      .with_key("more")
                      .child(el("span")
                                 .cls("label placeholder")
                                 .child(vdom::text(fmt::format("+{} more", n - shown)))));
    ++used;
  }
  for (std::size_t i = used; i < rows; ++i)
    out.push_back(el("div").cls("cv-level-row blank").with_key(fmt::format("blank{}", i)));
}

// A metered row shows meter bars and names the send in a tag; an unmetered row shows the send
// level as a fill and tells the kind by its class.
VNode level_row(const PortRow& line, bool metered) {
  const auto& c = line.connection;
  const auto* send = strip_send(c);
  // Stays at 0 dB for a group send and for a route that does not start at a strip, so their
  // unmetered fill is drawn at that level.
  float level = 0.0f;
  std::string cls = "cv-level-row";
  std::optional<std::pair<std::string, std::string>> tag;  // (class, text)
  if (metered) cls += " metered";
  if (send) {
    if (const auto* pre = std::get_if<proto::send::Pre>(send)) {
      level = pre->level_db;
      if (!metered) cls += " send-pre";
      tag = {"cv-level-tag", "PRE"};
    } else if (const auto* post = std::get_if<proto::send::Post>(send)) {
      level = post->level_db;
      if (!metered) cls += " send-post";
      tag = {"cv-level-tag", "POST"};
    } else {
      if (!metered) cls += " send-group";
      tag = {"cv-level-tag", "GRP"};
    }
    // The send-* class already tells the kind in an unmetered row, so the tag is dropped there.
    if (!metered) tag.reset();
  }
  // Comes after the reset so that 48V shows in both kinds of row; in a metered row it takes the
  // place of the send tag.
  if (line.phantom) tag = {"cv-level-tag phantom", "48V"};
  if (!c.on) cls += " off";
  if (line.dead) cls += " dead";
  // The level is clamped to the fader's range before it is turned into a position. A metered row
  // gets no fill, since the meter bars show there.
  const float fill =
      metered ? 0.0f : fader::db_to_pos(std::clamp(level, fader::OFF_DB, fader::TOP_DB));
  const auto row_text = line_text(line);
  // Keyed by connection id, so a row keeps its identity when rows before it come or go.
  auto row = el("div")
                 .cls(std::move(cls))
                 .attr("style", "--fill: " + shared_ui::shortest(fill))
                 .attr("title", row_text)
                 .with_key(std::to_string(c.id.value));
  if (metered)
    row.child(
        component(meter::meter_bars,
                  meter::meter_barsProps{.key = fmt::format("s{}", c.id.value),
                                         .count = static_cast<std::uint32_t>(line.channels)}));
  row.child(el("span").cls("label").child(vdom::text(row_text)));
  if (tag) row.child(el("span").cls(tag->first).child(vdom::text(tag->second)));
  return row;
}

}  // namespace

// Joins the parts in a fixed order: label, send, via title, 48V. A group send labelled "Bus 1"
// with phantom power reads "Bus 1 · group · 48V on". level_row uses it for both label and tooltip,
// so the full text stays readable when the label is cut.
std::string line_text(const PortRow& line) {
  std::string out = line.label;
  if (const auto* send = strip_send(line.connection)) {
    if (const auto* pre = std::get_if<proto::send::Pre>(send))
      out += " \u00b7 pre" + tap_text(pre->tap) + " " + db_text(pre->level_db);
    else if (const auto* post = std::get_if<proto::send::Post>(send))
      out += " \u00b7 post " + db_text(post->level_db);
    else
      out += " \u00b7 group";
  }
  if (line.caption) out += " \u00b7 via " + *line.caption;
  if (line.phantom) out += " \u00b7 48V on";
  return out;
}

VNode slot_lines(const slot_linesProps& p) {
  const auto [shown, more] = budget(p.lines.size(), p.rows);
  std::vector<VNode> out;
  for (std::size_t i = 0; i < shown; ++i) out.push_back(level_row(p.lines[i], p.metered));
  fill(out, p.lines.size(), shown, more, p.rows);
  return fragment(std::move(out));
}

VNode member_lines(const member_linesProps& p) {
  const auto [shown, more] = budget(p.titles.size(), p.rows);
  std::vector<VNode> out;
  // Keyed by position, because two members may carry the same title.
  for (std::size_t i = 0; i < shown; ++i)
    out.push_back(el("div")
                      .cls("cv-level-row")
                      .with_key(std::to_string(i))
                      .child(el("span").cls("label").child(vdom::text(p.titles[i]))));
  fill(out, p.titles.size(), shown, more, p.rows);
  return fragment(std::move(out));
}

VNode fader_line(const fader_lineProps& p) {
  // The clamped fader position as a percentage; the same number sets the width of the fill and the
  // place of the cap, so the two meet.
  const float pos = fader::db_to_pos(std::clamp(p.db, fader::OFF_DB, fader::TOP_DB)) * 100.0f;
  const auto at = shared_ui::shortest(pos);
  return el("div")
      .cls(p.muted ? "cv-line muted" : "cv-line")
      .attr("title", "Fader and Mute: where they sit in the processing order")
      .child(el("span").cls("cv-line-caption").child(vdom::text(p.muted ? "Mute" : "Fader")))
      .child(el("div")
                 .cls("cv-line-track")
                 .child(el("div").cls("cv-line-fill").attr("style", "left: 0; width: " + at + "%"))
                 .child(el("div").cls("cv-line-cap").attr("style", "left: " + at + "%")));
}

// Labels appear in a fixed order and a setting at rest adds none: no inversion, a lateness that is
// neither Auto nor Ms, or a delay of zero leave the list empty.
std::vector<std::string> badge_labels(const fader_badgeProps& p) {
  std::vector<std::string> out;
  if (p.invert) out.emplace_back("\u00d8");
  if (std::holds_alternative<proto::late::Auto>(p.late))
    out.emplace_back("LATE");
  else if (const auto* ms = std::get_if<proto::late::Ms>(&p.late))
    out.push_back("L " + shared_ui::shortest(ms->ms));
  // Rounds to two decimals before the shortest text is made: 1.234 becomes 123.4, then 123, and
  // shows as 1.23.
  const auto hundredths = [](float v) {
    return shared_ui::shortest(ui::text::round_half_away(v * 100.0f) / 100.0f);
  };
  if (const auto* s = std::get_if<proto::delay::Samples>(&p.delay)) {
    if (s->n != 0) out.push_back(fmt::format("{}smp", s->n));
  } else if (const auto* ms = std::get_if<proto::delay::Ms>(&p.delay)) {
    if (ms->ms > 0) out.push_back(hundredths(ms->ms) + "ms");
  } else if (const auto* m = std::get_if<proto::delay::Meters>(&p.delay)) {
    if (m->m > 0) out.push_back(hundredths(m->m) + "m");
  }
  return out;
}

VNode fader_badge(const fader_badgeProps& p) {
  auto out = el("div")
                 .cls("label cv-width-badge")
                 .child(el("span").child(vdom::text(p.stereo ? "ST" : "M")));
  // The width, ST or M, is always shown; the optional labels follow it.
  const auto labels = badge_labels(p);
  for (std::size_t i = 0; i < labels.size(); ++i)
    out.child(el("span").with_key(std::to_string(i)).child(vdom::text(labels[i])));
  return out;
}

}  // namespace ui::app::console
