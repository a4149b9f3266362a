// The output column with its level, chip, On switch and the all-faders gesture; the pan box
// and its marks; the group row.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/console/gestures.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/output_page/page/page.hpp"
#include "src/ui/output_page/page/shared.hpp"
#include "src/ui/widgets/name_tile.hpp"
#include "src/ui/widgets/tiles.hpp"

namespace ui::output_page {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;

// Positions lie on the slider's 0 to 1 travel, the scale slider_value reads back: L50 is pan −0.5,
// so it stands at (−0.5 + 1) / 2 = 0.25. The pan box and the pan slider in the page's head share
// this list, so a change here moves the marks of both.
std::vector<fader::Mark> pan_marks() {
  return {{0.0, 0, "L"}, {0.25, 0, "L50"}, {0.5, 6, "C"}, {0.75, 0, "R50"}, {1.0, 0, "R"}};
}

// A blank value wins over any number and reads as a dash. Otherwise the pan is rounded to whole
// hundredths before its side is chosen, so a value that rounds to zero reads "C" and not "R0":
// 0.004 gives 0.4, then 0. A pan of −0.5 gives −50 and reads "L50".
std::string pan_text(float value, bool blank) {
  if (blank) return "\u2014";
  const float scaled = value * 100.0f;
  const long n = std::lround(scaled);
  if (n == 0) return "C";
  return n > 0 ? fmt::format("R{}", n) : fmt::format("L{}", -n);
}

// Turns a slider position of 0 to 1 into a pan of −1 to 1 in steps of 0.01, so the value sent is
// the one pan_text shows: 0.753 gives 0.506, then 0.51, "R51". Nothing is clamped here; a position
// outside 0 to 1 gives a pan outside −1 to 1.
float slider_value(double x) {
  return static_cast<float>(std::round((2.0 * x - 1.0) * 100.0) / 100.0);
}

// The followers' levels must be those from the start of the drag, not the latest ones: the offset
// is measured from the leader's start, so levels that had already moved would be shifted twice.
// The leader comes first and takes y as given, already clamped by the caller.
std::vector<std::pair<proto::ConnId, float>> gesture_levels(
    proto::ConnId leader, float y, float start,
    const std::vector<std::pair<proto::ConnId, float>>& followers) {
  const float delta = app::console::gesture_offset(start, y);
  std::vector<std::pair<proto::ConnId, float>> out;
  out.reserve(followers.size() + 1);
  out.emplace_back(leader, y);
  // A follower that is off stays off, as adding a rise would open it. With an offset of +3 a
  // follower at −6 goes to −3, and the clamp stops one that would pass either end.
  for (const auto& [id, level] : followers)
    out.emplace_back(id,
                     level <= fader::OFF_DB ? fader::OFF_DB : detail::clamp_level(level + delta));
  return out;
}

namespace detail {

// OFF_DB is the lowest level and also means off, so any value below it lands exactly on off.
float clamp_level(float db) {
  return std::clamp(db, fader::OFF_DB, fader::TOP_DB);
}

float send_level(const proto::Send& s) {
  if (const auto* pre = std::get_if<proto::send::Pre>(&s)) return pre->level_db;
  if (const auto* post = std::get_if<proto::send::Post>(&s)) return post->level_db;
  // Reached by a send that is neither Pre nor Post, such as Group, which has no level of its own
  // here.
  return 0.0f;
}

// The pointer leads into the state passed in, so it must not outlive that state or a change to its
// connections. Null when the id is not found, as after the connection was removed.
const proto::Connection* conn_in(const proto::MixerState& state, proto::ConnId id) {
  for (const auto& c : state.connections)
    if (c.id == id) return &c;
  return nullptr;
}

// Commands carry the whole connection, so the current one is copied, changed and sent; the
// caller's function should touch just its own field and leaves the rest as it is at that moment.
// The local state is not written. Returns false without sending when there is no state yet or the
// connection is gone since the control was drawn.
bool change_connection(const connection::Engine& engine, proto::ConnId id,
                       const std::function<void(proto::Connection&)>& change) {
  const auto& state = engine.state.peek();
  if (!state) return false;
  const auto* c = conn_in(*state, id);
  if (!c) return false;
  auto copy = *c;
  change(copy);
  return engine.send_with(proto::cmd::SetConnection{std::move(copy)}, true);
}

VNode fill_button(btn::default_buttonProps p) {
  p.fill = true;
  return component(btn::default_button, std::move(p));
}

}  // namespace detail

namespace {

using detail::change_connection;

// Clamps for itself because the readout passes its number straight in, without going through
// fader_move. A connection from a port or solo bus, or a Group send, has no level to set and goes
// out unchanged.
void set_level(const connection::Engine& engine, proto::ConnId id, float y) {
  change_connection(engine, id, [y](proto::Connection& c) {
    if (auto* s = std::get_if<proto::source::Strip>(&c.from)) {
      if (auto* pre = std::get_if<proto::send::Pre>(&s->send))
        pre->level_db = detail::clamp_level(y);
      if (auto* post = std::get_if<proto::send::Post>(&s->send))
        post->level_db = detail::clamp_level(y);
    }
  });
}

// One fader move: alone, or in all-faders mode as leader (one SetSendLevels for every output
// of the strip) or as a late joiner (nothing).
void fader_move(const connection::Engine& engine, const app::console::Modes& modes,
                const app::console::Gestures& gestures, proto::ConnId id, float v, bool follow) {
  // Clamped before anything else, so the followers' offset is measured from the level the leader
  // really takes.
  const float y = detail::clamp_level(v);
  const auto& state = engine.state.peek();
  // Outside the gesture the fader moves its own connection alone. Without a state this sends
  // nothing, as change_connection then finds none.
  if (!follow || !state) return set_level(engine, id, y);
  // Works on a copy, so the shared gesture is written once at the end and not in steps.
  auto g = gestures.output.peek();
  const bool all = modes.all_faders.peek();
  std::optional<std::vector<std::pair<proto::ConnId, float>>> list;
  bool alone = false;
  // This fader was touched while another one led, so its moves send nothing as long as it is on
  // the held list; otherwise it would fight the levels the leader sets for it.
  if (std::find(g.held.begin(), g.held.end(), id) != g.held.end()) {
  } else if (!g.drag) {
    // The mode is looked at only when no drag is running, so switching it off in the middle of one
    // does not stop the leader. The first move stores the start levels before any command of this
    // gesture goes out.
    if (all)
      if (auto base = app::console::output_base(*state, id)) {
        g.drag =
            app::console::AllGesture<proto::ConnId>::Drag{std::move(base->second), id, base->first};
        list = gesture_levels(id, y, g.drag->anchor_start, g.drag->levels);
      }
    // Either the mode is off or output_base found nothing to move together.
    alone = !list;
  } else if (g.drag->anchor == id) {
    // Reckoned again from the stored start levels on each move. A follower that was stopped at the
    // top therefore regains its old distance when the leader comes back down.
    list = gesture_levels(id, y, g.drag->anchor_start, g.drag->levels);
  } else {
    // A second fader joins the held list; this first move is dropped too, since neither a list nor
    // the lone change is set.
    g.held.push_back(id);
  }
  // The leader's later moves leave the gesture as it was, and then it is not written.
  if (!(g == gestures.output.peek())) gestures.output.set(g);
  if (list)
    (void)engine.send_with(proto::cmd::SetSendLevels{std::move(*list)}, true);
  else if (alone)
    set_level(engine, id, y);
}

float level_of(const proto::Connection& c) {
  const auto* s = std::get_if<proto::source::Strip>(&c.from);
  return s ? detail::send_level(s->send) : 0.0f;
}

}  // namespace

VNode out_column(const out_columnProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& modes = use_context<app::console::Modes>();
  const auto& gestures = use_context<app::console::Gestures>();
  const auto& o = p.out;
  const auto id = o.conn.id;
  // Both are needed: the caller allows it, and the Edit view is on. The Outputs page passes true
  // for follows, the other-inputs popup false.
  const bool follow =
      p.follows && settings.field<&settings::Settings::view>().get() == settings::View::Edit;
  // The chip says PRE for a Pre send alone; anything else, a missing send included, reads POST.
  const bool pre = o.send && std::holds_alternative<proto::send::Pre>(*o.send);
  const float level = level_of(o.conn);
  const auto onpick = p.onpick;
  const auto pick = [onpick, id](const Event&) { onpick(id); };
  std::string cls = "cv-am-strip";
  if (p.selected) cls += " selected";
  cls += console::color_classes(o.color);
  // The On button sends the opposite of what it showed when drawn, not of the state at the click,
  // so two quick clicks before a redraw ask for the same thing twice.
  const bool shown_on = o.conn.on;

  // Picks on the press, so dragging the fader selects its column at once and does not wait for the
  // click on the column.
  auto meter = el("div").cls("cv-fader-meter").on("pointerdown", pick);
  meter.child(component(fader::fader_scale, fader::fader_scaleProps{}));
  meter.child(component(
      fader::strip_fader,
      fader::strip_faderProps{
          .value = level,
          .onchange = [engine, modes, gestures, id,
                       follow](float v) { fader_move(engine, modes, gestures, id, v, follow); },
          .onend = [gestures, id] { app::console::all_outputs_end(gestures, id); }}));
  // Keyed by the connection, so another output drawn in this place gets its own instance and not
  // this one with a new id.
  meter.child(fragment({component(app::console::output_gesture_end,
                                  app::console::output_gesture_endProps{id})})
                  .with_key(std::to_string(id.value)));
  meter.child(component(
      meter::meter_bars,
      meter::meter_barsProps{
          .key = o.meter, .count = static_cast<std::uint32_t>(o.channels), .across = false}));
  return el("div")
      .cls(cls)
      .on("click", pick)
      .child(detail::fill_button({.toggled = shown_on,
                                  .text = "On",
                                  .onclick =
                                      [engine, onpick, id, shown_on](const Event&) {
                                        onpick(id);
                                        change_connection(
                                            engine, id,
                                            [shown_on](proto::Connection& c) { c.on = !shown_on; });
                                      }}))
      .child(el("div")
                 .cls("cv-strip-values")
                 .child(el("span")
                            .cls(pre ? "cv-chip send-pre" : "cv-chip send-post")
                            .child(text(pre ? "PRE" : "POST"))))
      .child(el("div")
                 .cls(follow && modes.all_faders.get() ? "cv-fader-block cv-follows"
                                                       : "cv-fader-block")
                 .child(std::move(meter)))
      .child(component(
          fader::fader_readout,
          fader::fader_readoutProps{
              .value = level, .onchange = [engine, id](float y) { set_level(engine, id, y); }}))
      .child(component(
          console::name_tile,
          console::name_tileProps{
              .name = o.place, .color = o.color, .class_ = o.dead ? "dead" : "", .onclick = pick}));
}

// Maps pan to position and back, so the caller deals in pan alone: 0.5 stands at 0.75 and reads
// "R50". Blank changes just the text; the slider still stands at the value.
VNode pan_box(const pan_boxProps& p) {
  const auto onchange = p.onchange;
  return component(
      input_page::slider_box,
      input_page::slider_boxProps{.caption = p.caption,
                                  .text = pan_text(p.value, p.blank),
                                  .position = (static_cast<double>(p.value) + 1.0) * 0.5,
                                  .reset = 0.5,
                                  .origin = 0.5,
                                  .marks = pan_marks(),
                                  .off = p.off,
                                  .onchange = [onchange](double x) { onchange(slider_value(x)); }});
}

// For inputs and outputs without a level to show. The name button picks the row, while the On
// button toggles the connection without picking it, unlike the one in out_column.
VNode group_row(const group_rowProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.out.conn.id;
  const bool shown_on = p.out.conn.on;
  const auto onpick = p.onpick;
  return el("div")
      .cls("cv-group-row")
      .child(component(
          btn::default_button,
          btn::default_buttonProps{.toggled = p.selected,
                                   .text = p.out.place,
                                   .hint = p.out.dead ? detail::kDeadHint : "",
                                   .class_ = p.out.dead ? "dead" : "",
                                   .onclick = [onpick, id](const Event&) { onpick(id); }}))
      .child(component(
          btn::default_button,
          btn::default_buttonProps{
              .toggled = shown_on, .text = "On", .onclick = [engine, id, shown_on](const Event&) {
                change_connection(engine, id,
                                  [shown_on](proto::Connection& c) { c.on = !shown_on; });
              }}));
}

}  // namespace ui::output_page
