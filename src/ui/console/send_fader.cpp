/*
 * Draws a column's fader while the faders stand for sends into one bus. cell_of sorts the strip
 * and bus into one of three cases: a send with a level, a group whose members send, or nothing to
 * move; send_fader renders the matching fader, relative fader or empty scale. Moves leave as
 * engine commands or through the console's gesture functions, and the cell is worked out again
 * from the mirrored state. The add button goes through ask_add_send, which connects nothing until
 * the question is answered with Yes. The engine, settings, modes and gestures must be provided as
 * contexts.
 */
#include "src/ui/console/send_fader.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/gang.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/gestures.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::console {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// The text goes on the button and into the question, and ask_add_send compares it with "Group", so
// that spelling matters beyond display. Group leaves the switch to share the final return, which
// gives the function a result for any value.
const char* kind_text(proto::SendKind k) {
  switch (k) {
    case proto::SendKind::Pre:
      return "Pre";
    case proto::SendKind::Post:
      return "Post";
    case proto::SendKind::Group:
      break;
  }
  return "Group";
}

// Which strip and bus a cell is for; equality lets a render notice that its props moved on to
// another pair.
struct CellKey {
  proto::StripId strip;
  proto::StripId bus;
  bool operator==(const CellKey&) const = default;
};

using Levels = std::vector<std::pair<proto::ConnId, float>>;

}  // namespace

// Gives nothing when either strip is unknown. A strip without a group is judged by its own route
// into the bus, one with a group by the routes of its members.
std::optional<app::console::SendCell> cell_of(const proto::MixerState& m, proto::StripId strip,
                                              proto::StripId bus) {
  const auto* s = proto::find_strip(m.strips, strip);
  const auto* b = proto::find_strip(m.strips, bus);
  if (!s || !b) return std::nullopt;
  if (!s->group) {
    if (const auto* c = app::console::first_route_into(m, strip, bus)) {
      // std::get relies on the route found starting at a strip, as the lookup by strip asks for.
      const auto& send = std::get<proto::source::Strip>(c->from).send;
      // A Group send has no level to move, so it becomes a labelled NoSend with nothing to add.
      if (std::holds_alternative<proto::send::Group>(send))
        return app::console::send_cell::NoSend{"Group", {}, b->takes};
      // The level is dereferenced without a check, which holds because Group sends have already
      // returned.
      return app::console::send_cell::Send{*c, *app::console::send_level(*c)};
    }
    // A send would close a loop when the bus already reaches the strip.
    if (proto::reaches(m, bus, strip))
      return app::console::send_cell::NoSend{"No output", {}, b->takes};
    // Naming the strip here is what makes the add button appear; the other NoSend results leave
    // the list empty.
    return app::console::send_cell::NoSend{"No output", {strip}, b->takes};
  }
  // Counts the members in channel order whether or not they send, while the sends below cover just
  // the routed ones. The two may differ, and the readout shows both, as in "2 of 5".
  std::size_t members = 0;
  for (const auto id : proto::channel_order(m)) {
    const auto* x = proto::find_strip(m.strips, id);
    if (x && std::find(x->groups.begin(), x->groups.end(), strip) != x->groups.end()) ++members;
  }
  auto sends = app::console::routed_sends(m, strip, bus);
  if (sends.empty()) return app::console::send_cell::NoSend{"No output", {}, b->takes};
  return app::console::send_cell::Members{std::move(sends), members};
}

// Asks before adding outputs from the given strips into the bus. Without a state it does nothing.
void ask_add_send(const connection::Engine& engine, proto::StripId bus,
                  std::vector<proto::StripId> add) {
  const auto& state = engine.state.peek();
  if (!state) return;
  std::vector<std::string> titles;
  for (const auto id : add) {
    const auto* s = proto::find_strip(state->strips, id);
    // A missing strip still gets a "?", so the names match the strips one to one.
    titles.push_back(s ? app::console::strip_title(*state, *s) : "?");
  }
  const auto* b = proto::find_strip(state->strips, bus);
  const std::string kind = kind_text(b ? b->takes : proto::SendKind::Group);
  const std::string bus_title = b ? app::console::strip_title(*state, *b) : "?";
  const auto joined = fmt::format("{}", fmt::join(titles, ", "));
  alert::Alert a;
  // One strip is named in the title. Several are counted there and listed in the content: two Post
  // sends read "Add Post outputs from 2 strips into ...?" with "A, B, each at −∞." below. Group
  // sends have no level, so the −∞ wording is left out.
  if (add.size() == 1) {
    a.title = fmt::format("Add a {} output from {} into {}?", kind, titles.front(), bus_title);
    if (kind != "Group") a.content = "It starts at \u2212\u221e.";
  } else {
    a.title = fmt::format("Add {} outputs from {} strips into {}?", kind, add.size(), bus_title);
    a.content = kind == "Group" ? joined : fmt::format("{}, each at \u2212\u221e.", joined);
  }
  // Just the Group list can be empty here, since the other contents have fixed words around the
  // names.
  if (a.content && a.content->empty()) a.content.reset();
  a.yes = fmt::format("Add {}", kind);
  a.cancel = true;
  // The answer comes later, so the callback owns copies of the engine, bus and strip list, and
  // looks the state and the bus's kind up again instead of using what was read for the question.
  engine.alerts.show(std::move(a), [engine, bus, add = std::move(add)](alert::AlertResult r) {
    if (r != alert::AlertResult::Yes) return;
    const auto& m = engine.state.peek();
    if (!m) return;
    const auto* bus_strip = proto::find_strip(m->strips, bus);
    const auto takes = bus_strip ? bus_strip->takes : proto::SendKind::Group;
    for (const auto id : add) {
      const auto* s = proto::find_strip(m->strips, id);
      // A strip gone meanwhile is skipped; one already routed into the bus is left as it is.
      if (!s || app::console::first_route_into(*m, id, bus)) continue;
      // Group stands unless the bus takes Pre or Post. Those two start at the send floor, so a new
      // output adds no sudden level to the mix.
      proto::Send send = proto::send::Group{};
      if (takes == proto::SendKind::Pre)
        send = proto::send::Pre{.tap = s->send_tap,
                                .level_db = proto::kSendFloorDb,
                                .follows_mute = true,
                                .tap_follows = true};
      else if (takes == proto::SendKind::Post)
        send = proto::send::Post{proto::kSendFloorDb};
      (void)engine.send_with(
          proto::cmd::Connect{proto::source::Strip{id, send}, proto::dest::Strip{bus}}, true);
    }
  });
}

// All hooks are called before the first return, so their order is the same in each render
// whichever kind of cell is drawn.
VNode send_fader(const send_faderProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& modes = use_context<app::console::Modes>();
  const auto& gestures = use_context<app::console::Gestures>();
  // The memo's function captures this signal rather than the props, so a column given another
  // strip or bus recomputes its cell instead of keeping the first pair.
  auto key = use_signal(CellKey{p.strip, p.bus});
  // Compared first, so a render with the same pair does not write the signal and wake the memo.
  if (key.peek() != CellKey{p.strip, p.bus}) key.set(CellKey{p.strip, p.bus});
  // The cell is the routes' and the two strips' names, kinds and memberships, whose change
  // wakes every reader; no level or pan of a strip is part of it.
  auto cell = use_memo([key, engine]() -> std::optional<app::console::SendCell> {
    const auto k = key.get();
    (void)engine.keyed->routes();
    const auto& m = engine.state.peek();
    if (!m) return std::nullopt;
    return cell_of(*m, k.strip, k.bus);
  });
  // The members' levels at the start of a group drag; empty when no drag is running.
  auto snapshot = use_signal<std::optional<Levels>>(std::nullopt);
  const auto& c = cell.get();
  if (!c) return placeholder();
  const auto onpress = p.onpress;
  const auto press = [onpress](const Event&) { onpress(); };

  if (const auto* send = std::get_if<app::console::send_cell::Send>(&*c)) {
    // Handlers capture this id and not the send pointer, which points into the memo's value and
    // may not outlive a recompute. The id also keys the gesture-end child, tying it to this one
    // connection.
    const auto conn = send->conn.id;
    auto meter =
        el("div")
            .cls("cv-fader-meter")
            .on("pointerdown", press)
            .child(component(fader::fader_scale, fader::fader_scaleProps{}))
            .child(component(
                fader::strip_fader,
                fader::strip_faderProps{
                    .value = send->level,
                    .onchange =
                        [engine, settings, modes, gestures, bus = p.bus, conn,
                         layer = p.layer](float v) {
                          app::console::send_fader_move(engine, settings, modes, gestures, bus,
                                                        conn, v, layer);
                        },
                    .onend = [gestures, conn] { app::console::all_outputs_end(gestures, conn); }}))
            .child(fragment({component(app::console::output_gesture_end,
                                       app::console::output_gesture_endProps{conn})})
                       .with_key(std::to_string(conn.value)))
            .child(component(meter::meter_bars,
                             meter::meter_barsProps{.key = fmt::format("s{}", conn.value),
                                                    .count = static_cast<std::uint32_t>(p.count)}))
            .add_children(p.children);
    // A value entered here is clamped to the send range and sets this one connection directly,
    // without the modes and gestures that a fader move goes through.
    auto readout =
        component(fader::fader_readout,
                  fader::fader_readoutProps{
                      .value = send->level, .onchange = [engine, conn](float v) {
                        (void)engine.send_with(
                            proto::cmd::SetSendLevel{
                                conn, std::clamp(v, proto::kSendFloorDb, proto::kSendCeilingDb)},
                            true);
                      }});
    return fragment({std::move(meter), std::move(readout)});
  }

  // Members have levels of their own, so this fader is relative: it rests at 0 and covers 20 dB
  // either way.
  if (const auto* members = std::get_if<app::console::send_cell::Members>(&*c)) {
    const fader::Range range{-20.0f, 20.0f};
    auto meter =
        el("div")
            .cls("cv-fader-meter")
            .on("pointerdown", press)
            .child(component(fader::fader_scale, fader::fader_scaleProps{.range = range}))
            .child(component(
                fader::strip_fader,
                fader::strip_faderProps{
                    .value = 0,
                    .range = range,
                    .onchange =
                        [engine, cell, snapshot](float d) {
                          // The first change of a drag stores the levels, and each later one is
                          // worked out from that same base. The fader reports its whole offset: 3
                          // and then 5 means 5 in all, whereas starting from current levels would
                          // make it 8. Releasing the fader clears the snapshot for the next drag.
                          if (!snapshot.peek()) {
                            Levels base;
                            // The cell may have changed kind since the render. The base then stays
                            // empty, but it is still stored, so the dereference below has a value.
                            if (const auto& now = cell.peek())
                              if (const auto* m =
                                      std::get_if<app::console::send_cell::Members>(&*now))
                                base = m->sends;
                            snapshot.set(base);
                          }
                          (void)engine.send_with(
                              proto::cmd::SetSendLevels{proto::relative_targets<proto::ConnId>(
                                  *snapshot.peek(), true, d)},
                              true);
                        },
                    .onend = [snapshot] { snapshot.set(std::nullopt); }}))
            .add_children(p.children);
    // How many members send into the bus, out of all that were counted.
    auto readout = el("div")
                       .cls("cv-fader-readout")
                       .child(el("span")
                                  .cls("cv-tile-caption")
                                  .child(vdom::text(fmt::format("{} of {}", members->sends.size(),
                                                                members->members))));
    return fragment({std::move(meter), std::move(readout)});
  }

  // The other two kinds have returned above, so NoSend is the one left and std::get cannot throw.
  const auto& none = std::get<app::console::send_cell::NoSend>(*c);
  // There is no fader and no press handler on this meter, just a disabled scale with the children
  // still drawn over it.
  auto meter = el("div")
                   .cls("cv-fader-meter cv-no-send")
                   .child(el("div")
                              .cls("disabled cv-no-send-scale")
                              .child(component(fader::fader_scale, fader::fader_scaleProps{}))
                              .add_children(p.children));
  if (!none.add.empty())
    meter.child(
        el("div")
            .cls("cv-add-send")
            .child(component(
                default_button,
                default_buttonProps{.text = std::string("+ ") + kind_text(none.takes),
                                    .hint = "Adds an output into this mix (asks first)",
                                    .fill = true,
                                    .onclick = [engine, bus = p.bus, add = none.add](const Event&) {
                                      // The list is captured as a copy because none refers into
                                      // the memo's value, which can change before the click.
                                      ask_add_send(engine, bus, add);
                                    }})));
  auto readout = el("div")
                     .cls("cv-fader-readout")
                     .child(el("span").cls("cv-tile-caption").child(vdom::text(none.label)));
  return fragment({std::move(meter), std::move(readout)});
}

}  // namespace ui::console
