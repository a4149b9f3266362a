// The picked output's settings and one other input's settings: type, tap, pan, width, Follows
// Mute, Remove, and the moves onto, off and between send strips behind their questions.
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/output_page/page/page.hpp"
#include "src/ui/output_page/page/shared.hpp"
#include "src/ui/widgets/tiles.hpp"

namespace ui::output_page {

using namespace ui::vdom;
using app::texts::device_pick;
using app::texts::device_pickProps;
using detail::change_connection;

namespace {

// A missing send isn't a group: callers use that to tell a source that has no send from one that
// sends through Group.
bool is_group(const std::optional<proto::Send>& s) {
  return s && std::holds_alternative<proto::send::Group>(*s);
}
// The pointer leads into the optional passed in and lasts no longer than it does, so handlers that
// run later copy the Pre instead of keeping the pointer.
const proto::send::Pre* pre_of(const std::optional<proto::Send>& s) {
  return s ? std::get_if<proto::send::Pre>(&*s) : nullptr;
}
// The strings match the keys of the Type options and those typed_send reads back. A missing send
// falls through to "group" as well.
const char* type_value(const std::optional<proto::Send>& s) {
  if (pre_of(s)) return "pre";
  if (s && std::holds_alternative<proto::send::Post>(*s)) return "post";
  return "group";
}

// The send a type pick gives: a Pre takes the strip's own tap and follows it.
proto::Send typed_send(std::string_view v, float level, const proto::Tap& send_tap) {
  if (v == "post") return proto::send::Post{level};
  if (v == "pre")
    return proto::send::Pre{
        .tap = send_tap, .level_db = level, .follows_mute = true, .tap_follows = true};
  // Whatever is neither "post" nor "pre" ends as Group. Group holds no level, so the one passed in
  // is dropped and can't be brought back by a later type pick.
  return proto::send::Group{};
}

// A connection from a source other than a strip has no send to replace and is left as it is.
void set_send(proto::Connection& c, const proto::Send& send) {
  if (auto* s = std::get_if<proto::source::Strip>(&c.from)) s->send = send;
}

// The tile's mark for a port that plays nowhere.
VNode source_tile(std::string cls, bool dead, const char* caption, std::optional<std::string> aside,
                  const std::string& value, const app::console::Out& o,
                  vdom::Callback<void()> onclick) {
  if (dead) cls += " dead";
  auto tile = el("div")
                  .cls(std::move(cls))
                  .attr("data-press", "true")
                  .attr("title", dead ? detail::kDeadHint : "")
                  .on("click", [onclick](const Event&) { onclick(); })
                  .child(el("span").cls("cv-tile-caption").child(text(caption)));
  if (aside) tile.child(el("span").cls("cv-pick-aside").child(text(*aside)));
  tile.child(el("span").cls("cv-pick-value").child(text(value)));
  // The meter shows as many bars as the output has channels and reads the output's own meter key,
  // so a dead tile keeps its meter.
  tile.child(component(
      meter::meter_bars,
      meter::meter_barsProps{
          .key = o.meter, .count = static_cast<std::uint32_t>(o.channels), .across = true}));
  return tile;
}

app::texts::Choices tap_options(const strip_dsp::params::Order& order, const proto::Tap& tap,
                                const proto::Tap& fallback) {
  app::texts::Choices out;
  for (auto& [v, l] : app::strip::send_tap_choices(order, tap, fallback))
    out.emplace_back(std::move(v), std::move(l));
  return out;
}

VNode tap_pick(const proto::send::Pre& send, const strip_dsp::params::Order& order,
               const proto::Tap& send_tap, vdom::Callback<void(std::string)> on_pick) {
  // A tap that follows the strip is shown as "default" although send.tap holds a concrete tap too.
  // set_tap reads the same word back, so the two must stay in step.
  return component(device_pick,
                   device_pickProps{.caption = "Tap",
                                    .value = send.tap_follows ? std::string("default")
                                                              : app::strip::tap_value(send.tap),
                                    .options = tap_options(order, send.tap, send_tap),
                                    .on_pick = std::move(on_pick)});
}

VNode follows_button(const proto::send::Pre& send, vdom::Callback<void()> onclick) {
  // A tap after automix follows Mute whatever the stored flag says, so the button shows lit and is
  // disabled. The flag itself isn't touched: with follows_mute false, picking another tap shows
  // the button unlit again.
  const bool automix = std::holds_alternative<proto::tap::AfterAutomix>(send.tap);
  return detail::fill_button({.toggled = send.follows_mute || automix,
                              .text = "Follows Mute",
                              .hint = automix ? "After automix always follows Mute" : "",
                              .disabled = automix,
                              .onclick = [onclick](const Event&) { onclick(); }});
}

// A whole unsigned 32-bit decimal, an optional leading "+".
std::optional<std::uint32_t> strip_number(std::string_view s) {
  // std::from_chars takes no plus sign, so one is removed by hand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // A second sign is refused here, so "++7" and "+-7" give nothing, as does a lone "+".
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Both checks are needed: 4294967296 overflows and sets ec, while "12x" parses as 12 without an
  // error but stops before the end of the text.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The type pick of a send fed straight from its strip: leaving Group starts silent at the
// strip's pan.
void set_type(const connection::Engine& engine, proto::ConnId id,
              const std::optional<proto::Send>& shown, std::string_view v,
              const proto::Tap& send_tap, float strip_pan) {
  // No send shown means the source isn't a strip, and there is no type to change.
  if (!shown) return;
  // The level carries over between Pre and Post. A Group has none, so leaving it starts at OFF_DB:
  // the new send is silent until its fader is raised, rather than jumping in at full level.
  const float l = is_group(shown) ? fader::OFF_DB : detail::send_level(*shown);
  const auto send = typed_send(v, l, send_tap);
  // The edit captures locals by reference, so it has to run before change_connection returns.
  change_connection(engine, id, [&](proto::Connection& c) {
    auto* s = std::get_if<proto::source::Strip>(&c.from);
    if (!s) return;
    // This must come before the send is overwritten, as it looks at the old one. It tests the
    // connection being edited and not the rendered send, so the pan of a connection that is no
    // longer a Group is kept.
    if (std::holds_alternative<proto::send::Group>(s->send)) c.pan = strip_pan;
    s->send = send;
  });
}

void set_tap(const connection::Engine& engine, proto::ConnId id, const proto::send::Pre& shown,
             std::string_view v, const proto::Tap& send_tap) {
  // "default" stores the strip's present tap and marks it as following; another value stores that
  // tap and ends the following. Level and Follows Mute are taken over from the send as rendered,
  // because the Pre is built anew as a whole.
  const bool dflt = v == "default";
  const proto::Send send = proto::send::Pre{.tap = dflt ? send_tap : app::strip::tap_from(v),
                                            .level_db = shown.level_db,
                                            .follows_mute = shown.follows_mute,
                                            .tap_follows = dflt};
  change_connection(engine, id, [&](proto::Connection& c) { set_send(c, send); });
}

void toggle_follows(const connection::Engine& engine, proto::ConnId id) {
  // Flips the flag found in the connection being edited, not the rendered one. A send that is no
  // longer Pre by then has no flag and stays unchanged.
  change_connection(engine, id, [](proto::Connection& c) {
    if (auto* s = std::get_if<proto::source::Strip>(&c.from))
      if (auto* mp = std::get_if<proto::send::Pre>(&s->send)) mp->follows_mute = !mp->follows_mute;
  });
}

// Tells whether moving an output onto a strip would change how it sounds enough to ask first. Two
// Pre sends differ by tap or Follows Mute; level and tap_follows don't count. If just one is Pre
// they differ, and if neither is, they don't: Post at 0 dB against Post at −10 dB gives false.
bool sends_differ(const proto::Send& mine, const proto::Send& target) {
  const auto* a = std::get_if<proto::send::Pre>(&mine);
  const auto* b = std::get_if<proto::send::Pre>(&target);
  if (!a || !b) return (a != nullptr) != (b != nullptr);
  return a->tap != b->tap || a->follows_mute != b->follows_mute;
}

}  // namespace

// ---- output settings

VNode out_settings(const out_settingsProps& p) {
  // Builds the grid cell by cell in a fixed order. Where a setting doesn't apply, a placeholder
  // takes its cell so that the ones after it keep their places.
  const auto& engine = use_context<connection::Engine>();
  const auto& popups = use_context<app::strip::Popups>();
  const auto& o = p.out;
  // The block of the send strip this output runs through, or null for a direct output. It points
  // into p.blocks, so it serves this render and must not be captured by a handler.
  const app::console::Block* owner = nullptr;
  if (o.via)
    for (const auto& b : p.blocks)
      if (b.strip == *o.via) {
        owner = &b;
        break;
      }
  // The send that decides type and tap: for an output behind a send strip it is the strip's feed,
  // otherwise the output's own.
  const std::optional<proto::Send> eff = owner ? std::optional<proto::Send>(owner->send) : o.send;
  // Type, tap and Follows Mute edit this connection, while pan, width and Remove edit the output's
  // own id. With a feed 13 into a strip and its output 14, a type pick changes 13, and with it the
  // strip's other outputs, but a pan change goes to 14.
  const auto send_conn = owner ? owner->conn.id : o.conn.id;
  // True when the send strip would be left without outputs once this one goes. Remove and both
  // strip moves below depend on it.
  const bool last = owner && owner->outs.size() < 2;
  const auto* from_strip = std::get_if<proto::source::Strip>(&o.conn.from);
  // Looks at the output's own send and not at the feed: pan belongs to the output even when its
  // type comes from the block.
  const bool strip_send = from_strip && !is_group(o.send);
  // The strip the output leaves from: the send strip if there is one, else the source strip. Other
  // sources have none, and then a click on the tile opens nothing.
  const std::optional<proto::StripId> sender = o.via        ? o.via
                                               : from_strip ? std::optional(from_strip->id)
                                                            : std::nullopt;
  // From here on, what the handlers need is copied into locals and captured by value, since they
  // run after this render, when p and the block behind owner may be gone.
  const auto id = o.conn.id;
  const auto via = o.via;
  const auto send_tap = p.send_tap;
  const auto out_pan = o.pan;
  const std::string label = o.label;
  const std::string owner_title = owner ? owner->title : std::string();
  const bool has_plugins = owner && owner->has_plugins;

  auto grid = el("div").cls("cv-device-grid");
  grid.child(source_tile(
      "cv-pick-field cv-input-slot cv-span-2", o.dead,
      std::holds_alternative<proto::dest::Hw>(o.conn.to) ? "Output" : "Strip",
      o.group ? std::optional(fmt::format("Group: {}", *o.group)) : std::nullopt, o.label, o,
      [popups, id, sender] {
        if (sender) popups.target.set(app::strip::Target{app::strip::target::Output{id, *sender}});
      }));

  // Type.
  if (!owner) {
    // A direct output may be of any of the three types. set_type also gets the strip's pan, which
    // the connection takes over when it leaves Group.
    grid.child(component(
        device_pick,
        device_pickProps{.caption = "Type",
                         .value = type_value(eff),
                         .options = {{"group", "Group"}, {"pre", "Pre"}, {"post", "Post"}},
                         .on_pick = [engine, id, eff, send_tap, out_pan](std::string v) {
                           set_type(engine, id, eff, v, send_tap, out_pan);
                         }}));
  } else {
    grid.child(
        component(device_pick,
                  device_pickProps{
                      .caption = "Type",
                      .hint = "Where its send strip takes the channel, for every output through it",
                      .value = pre_of(eff) ? "pre" : "post",
                      .options = {{"pre", "Pre"}, {"post", "Post"}},
                      .on_pick = [engine, send_conn, eff, send_tap](std::string v) {
                        // Without a send there is no level to carry over, so the pick is ignored.
                        if (!eff) return;
                        // A feed that was a Group starts at 0 dB here, not silent as in set_type,
                        // and its pan stays as it was.
                        const float l = is_group(eff) ? 0.0f : detail::send_level(*eff);
                        const auto send = typed_send(v, l, send_tap);
                        change_connection(engine, send_conn,
                                          [&](proto::Connection& c) { set_send(c, send); });
                      }}));
  }

  // Tap.
  const auto* pre = pre_of(eff);
  if (pre) {
    // A copy for the handler, as pre points into eff, which ends with this render.
    const auto shown = *pre;
    grid.child(
        tap_pick(shown, p.order, send_tap, [engine, send_conn, shown, send_tap](std::string v) {
          set_tap(engine, send_conn, shown, v, send_tap);
        }));
  } else {
    grid.child(placeholder());
  }

  // Remove.
  grid.child(detail::fill_button(
      {.text = "Remove", .onclick = [engine, id, via, last, label, owner_title](const Event&) {
         // The last output of a send strip takes the strip with it, so RemoveStrip is sent in
         // place of Disconnect. The command is fixed before the question opens and uses the same
         // flag as its wording, so what is confirmed is what is sent.
         const proto::Command c = last && via ? proto::Command{proto::cmd::RemoveStrip{*via}}
                                              : proto::Command{proto::cmd::Disconnect{id}};
         alert::ask(engine.alerts, fmt::format("Remove {}?", last ? owner_title : label),
                    last ? "This is the strip's last output: the output and the strip go, its "
                           "processing too."
                         : "This channel stops sending to it.",
                    "Remove", [engine, c] { (void)engine.send_with(c, true); });
       }}));

  // Pan.
  const bool stereo_to = o.to_width == proto::Width::Stereo;
  // There are three cases. A send to a stereo destination can be panned; one to a mono destination
  // is off and shows a dash; a Group is off too but shows o.pan, the pan it gets from elsewhere,
  // as a reading.
  grid.child(component(
      pan_box, pan_boxProps{.caption = strip_send ? "Pan \u00b7 Output" : "Pan \u00b7 Group",
                            .value = strip_send ? o.conn.pan : o.pan,
                            .off = !(strip_send && stereo_to),
                            .blank = strip_send && !stereo_to,
                            .onchange = [engine, id](float v) {
                              change_connection(engine, id,
                                                [v](proto::Connection& c) { c.pan = v; });
                            }}));

  // Follows Mute.
  if (pre)
    grid.child(follows_button(*pre, [engine, send_conn] { toggle_follows(engine, send_conn); }));
  else
    grid.child(placeholder());
  grid.child(el("div"));

  // Width.
  const bool width_off = !(stereo_to && o.from_width == proto::Width::Stereo);
  // Width needs stereo at both ends and is otherwise off with a dash for its text. The slider runs
  // 0 to 1 over −100 to 100 %, so a width of 0.5 sits at (0.5 + 1) × 0.5 = 0.75.
  grid.child(component(input_page::slider_box,
                       input_page::slider_boxProps{
                           .caption = "Width",
                           .text = width_off ? std::string("\u2014")
                                             : fmt::format("{:.0f} %", o.conn.width * 100.0f),
                           .position = (static_cast<double>(o.conn.width) + 1.0) * 0.5,
                           .reset = 1.0,
                           .origin = 1.0,
                           .marks = {{0.0, 12, "\u2212100"}, {0.5, 12, "0"}, {1.0, 12, "100"}},
                           .off = width_off,
                           .onchange = [engine, id](double x) {
                             // Turns the position back into a width in steps of 0.01, the inverse
                             // of the mapping above: 0.75 gives 0.5.
                             const float w = slider_value(x);
                             change_connection(engine, id,
                                               [w](proto::Connection& c) { c.width = w; });
                           }}));
  grid.child(el("div"));

  // Send strip.
  if (p.is_top && strip_send) {
    app::texts::Choices options;
    // The "s" before the strip's number keeps these keys apart from "new" and "none", which the
    // handler tests for first.
    for (const auto& b : p.blocks) options.emplace_back(fmt::format("s{}", b.strip.value), b.title);
    // Not offered to the sole output of a send strip, which already has that strip to itself.
    if (!last) options.emplace_back("new", via ? "New strip (split)" : "New strip");
    options.emplace_back("none", "No strip");
    // Titles and sends are copied out of the blocks, because the handler compares against them
    // after the render.
    std::vector<std::pair<proto::StripId, std::pair<std::string, proto::Send>>> targets;
    for (const auto& b : p.blocks) targets.push_back({b.strip, {b.title, b.send}});
    const auto order = p.order;
    grid.child(component(
        device_pick,
        device_pickProps{
            .caption = "Output Strip",
            .hint = "Puts this output through a send strip: processing of its own",
            .value = via ? fmt::format("s{}", via->value) : std::string("none"),
            .options = std::move(options),
            .on_pick = [engine, id, via, last, label, owner_title, has_plugins, eff, targets,
                        order](std::string v) {
              if (v.empty()) return;
              if (v == "new") {
                // Three ways to a new strip: a split that has to copy plugins asks first because
                // of the silence, a split without plugins goes out at once, and an output with no
                // send strip yet gets one added.
                if (via && has_plugins)
                  alert::ask(engine.alerts, fmt::format("Give {} a strip of its own?", label),
                             "It gets a copy of the strip with its plugin settings, silent for a "
                             "second or two "
                             "while the plugins load: a setup step.",
                             "Split", [engine, id] {
                               (void)engine.send_with(proto::cmd::SplitSend{id}, true);
                             });
                else if (via)
                  (void)engine.send_with(proto::cmd::SplitSend{id}, true);
                else
                  (void)engine.send_with(proto::cmd::AddSendStrip{id}, true);
                return;
              }
              if (v == "none") {
                // No target strip means off the send strip. It is sent at once unless the strip
                // would be left empty, since the strip and its processing then go as well.
                const proto::Command c = proto::cmd::MoveSend{id, std::nullopt};
                if (last)
                  alert::ask(engine.alerts, fmt::format("Remove {}?", owner_title),
                             "This is the strip's last output: the strip goes with it, its "
                             "processing too. Move it off anyway?",
                             "Move off", [engine, c] { (void)engine.send_with(c, true); });
                else
                  (void)engine.send_with(c, true);
                return;
              }
              if (!v.starts_with('s')) return;
              const auto n = strip_number(std::string_view(v).substr(1));
              // A key that isn't "s" and a whole number is dropped without sending a command.
              if (!n) return;
              const proto::Command c = proto::cmd::MoveSend{id, proto::StripId{*n}};
              // Finds the target strip and asks if the output would take on a different send
              // there. With an equal send, or a strip that isn't in the list, the loop runs out
              // and the move is sent straight away.
              for (const auto& [strip, t] : targets) {
                if (strip.value != *n || !eff || !sends_differ(*eff, t.second)) continue;
                // The text describes the target's send, as that is what the output becomes; a
                // target that isn't Pre reads as post-fader.
                std::string d = "Post-fader";
                if (const auto* tp = std::get_if<proto::send::Pre>(&t.second)) {
                  d = app::strip::tap_text(tp->tap, order);
                  // A tap after automix counts as following Mute even with the flag unset, the
                  // same rule follows_button applies.
                  if (std::holds_alternative<proto::tap::AfterAutomix>(tp->tap) || tp->follows_mute)
                    d += ", following Mute";
                }
                alert::ask(engine.alerts, fmt::format("Move {} onto {}?", label, t.first),
                           fmt::format("It becomes {}, like the strip's other outputs.", d), "Move",
                           [engine, c] { (void)engine.send_with(c, true); });
                // Leaves before the direct send below; without it the move would go out while the
                // question is still open.
                return;
              }
              (void)engine.send_with(c, true);
            }}));
  } else {
    grid.child(placeholder());
  }
  return grid;
}

// ---- input settings

VNode in_settings(const in_settingsProps& p) {
  // The counterpart of out_settings for something feeding this strip. Edits go to the input's own
  // connection, with no detour through a feed, and cells that don't apply are left out instead of
  // being held by placeholders.
  const auto& engine = use_context<connection::Engine>();
  const auto& popups = use_context<app::strip::Popups>();
  const auto& in = p.in;
  const auto& o = in.out;
  const auto id = o.conn.id;
  // The cast hands std::visit the variant base of Source. The last branch takes whatever is not
  // hardware, a strip or the solo bus.
  const char* kind = std::visit(
      [](const auto& f) -> const char* {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, proto::source::Hw>)
          return "Input";
        else if constexpr (std::is_same_v<T, proto::source::Strip>)
          return "Strip";
        else if constexpr (std::is_same_v<T, proto::source::Solo>)
          return "Solo bus";
        else
          return "Oscillator";
      },
      static_cast<const proto::Source::variant&>(o.conn.from));
  const auto* from_strip = std::get_if<proto::source::Strip>(&o.conn.from);
  const bool group = from_strip && std::holds_alternative<proto::send::Group>(from_strip->send);
  const bool strip_send = from_strip && !group;
  // Type, tap and Follows Mute are offered for a strip that feeds this one directly. With via set,
  // or another kind of source, pre stays null and those cells drop out.
  const bool typed = !o.via && from_strip;
  const auto* pre = typed ? std::get_if<proto::send::Pre>(&from_strip->send) : nullptr;
  const std::optional<proto::Send> shown =
      from_strip ? std::optional(from_strip->send) : std::nullopt;
  const auto send_tap = in.send_tap;
  const auto feed_pan = o.pan;

  auto grid = el("div").cls("cv-device-grid");
  // Without the Type cell beside it, the tile spans three columns instead of two to fill the row.
  grid.child(source_tile(
      typed ? "cv-pick-field cv-input-slot cv-span-2" : "cv-pick-field cv-input-slot cv-span-3",
      o.dead, kind, std::nullopt, o.label, o,
      [popups, id] { popups.target.set(app::strip::Target{app::strip::target::Input{id}}); }));
  if (typed)
    grid.child(component(
        device_pick,
        device_pickProps{.caption = "Type",
                         .value = type_value(shown),
                         .options = {{"group", "Group"}, {"pre", "Pre"}, {"post", "Post"}},
                         .on_pick = [engine, id, shown, send_tap, feed_pan](std::string v) {
                           set_type(engine, id, shown, v, send_tap, feed_pan);
                         }}));
  if (pre) {
    // Copied for the handler, since pre points into the props of this render.
    const auto rendered = *pre;
    grid.child(
        tap_pick(rendered, in.order, send_tap, [engine, id, rendered, send_tap](std::string v) {
          set_tap(engine, id, rendered, v, send_tap);
        }));
  }
  const std::string label = o.label;
  // Removing an input is a plain Disconnect whatever its source; unlike the last output of a send
  // strip, it takes no strip with it.
  grid.child(detail::fill_button(
      {.text = "Remove", .onclick = [engine, id, label](const Event&) {
         alert::ask(engine.alerts, fmt::format("Remove {}?", label),
                    "This channel stops taking this input.", "Remove",
                    [engine, id] { (void)engine.send_with(proto::cmd::Disconnect{id}, true); });
       }}));
  // A mono destination leaves nothing to pan between.
  const bool mono = o.to_width == proto::Width::Mono;
  // A strip's Pre or Post send can be panned unless the destination is mono, when the box is off
  // with a dash. A Group is off but shows o.pan. Hardware, the solo bus and the oscillator are off
  // and blank.
  grid.child(
      component(pan_box, pan_boxProps{.caption = group ? "Pan \u00b7 Group" : "Pan \u00b7 Output",
                                      .value = group ? o.pan : o.conn.pan,
                                      .off = strip_send ? mono : true,
                                      .blank = strip_send ? mono : !group,
                                      .onchange = [engine, id](float v) {
                                        change_connection(engine, id,
                                                          [v](proto::Connection& c) { c.pan = v; });
                                      }}));
  if (pre) grid.child(follows_button(*pre, [engine, id] { toggle_follows(engine, id); }));
  grid.child(el("div"));
  return grid;
}

}  // namespace ui::output_page
