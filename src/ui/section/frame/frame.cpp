/*
 * Draws what the stock stage pages have in common and turns the user's gestures into edits of one
 * stage of one strip. Values flow one way: a memo derives what to show from the engine's mirror,
 * and a click, drag or typed gain goes back as a strip edit through edit_stage, so a control shows
 * its new value only once the mirror has changed. stage_fields is the single place that maps a
 * stage to its settings, for reading and for writing. Two endless tasks run beside the rendering:
 * one keeps announcing the watched stage to the engine, the other copies the meters' match report
 * into a signal.
 */
#include "src/ui/section/frame/frame.hpp"

#include <algorithm>
#include <chrono>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/texts/mix_text.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/match_gain/match_gain.hpp"
#include "src/ui/stock/stock.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::section {

using namespace ui::vdom;
using namespace std::chrono_literals;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using strip_dsp::params::GateMode;

namespace {

std::optional<std::size_t> stock_index(Stage s) {
  // The stage's number doubles as its place in a group's five stages flags, so the order of the
  // enum matters here: a stage numbered 5 or above has no flag and gives none.
  const auto i = static_cast<std::size_t>(s);
  return i < 5 ? std::optional(i) : std::nullopt;
}

}  // namespace

// Stage editor

namespace {

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references to a render's props would dangle after the first sleep. The loop has no exit of its
// own and ends when its component is unmounted.
task::Task<void> watch(connection::Engine engine, proto::StripId strip, Stage stage) {
  for (;;) {
    (void)engine.send_with(proto::cmd::WatchStage{strip, stage}, true);
    co_await task::sleep(1s);
  }
}

}  // namespace

// The page follows the current props while the watch keeps those of the first render, so a caller
// that changes strip or stage must mount a new instance, for example under a new key. Otherwise
// the engine would go on watching the old stage.
VNode stage_editor(const stage_editorProps& p) {
  const auto& engine = use_context<connection::Engine>();
  (void)use_task([&] { return watch(engine, p.strip, p.stage); });
  // One props value serves all five pages, as the strip is all they are given.
  const stock::gate_pageProps page{p.strip};
  switch (p.stage) {
    case Stage::Gate:
      return component(stock::gate_page, page);
    case Stage::Eq:
      return component(stock::eq_page, page);
    case Stage::Comp:
      return component(stock::comp_page, page);
    case Stage::DeEsser:
      return component(stock::deess_page, page);
    case Stage::Sat:
      return component(stock::sat_page, page);
    default:
      return placeholder();
  }
}

// Stage head

std::string stage_title(const proto::Strip& strip, Stage stage) {
  // Relies on Sat being the last stage in enum order that has a title; later ones give an empty
  // string.
  return stage <= Stage::Sat ? proto::stage_name(stage, strip.section.gate.mode) : "";
}

// The pointers lead into the strip passed in, so they hold only while that object lives and must
// not be kept after an edit.
std::optional<StageFields> stage_fields(proto::Strip& strip, Stage stage) {
  auto& sec = strip.section;
  // Generic because each section has its own type; they need only share the names on, mix and
  // gain_db.
  const auto of = [](auto& r) { return StageFields{&r.on, &r.mix, &r.gain_db}; };
  switch (stage) {
    case Stage::Gate:
      return of(sec.gate);
    case Stage::Eq:
      return of(sec.eq);
    case Stage::Comp:
      return of(sec.comp);
    case Stage::DeEsser:
      return of(sec.deess);
    case Stage::Sat:
      return of(sec.sat);
    default:
      return std::nullopt;
  }
}

std::optional<HeadState> head_state(const std::optional<proto::MixerState>& state,
                                    proto::StripId id, Stage stage) {
  if (!state) return std::nullopt;
  const auto* strip = mirror::strip(*state, id);
  const auto index = stock_index(stage);
  if (!strip || !index) return std::nullopt;
  // stage_fields wants a mutable strip and the mirror is const, so the fields are read from a
  // copy.
  auto copy = *strip;
  // Dereferenced unchecked: stock_index has already turned away the stages without fields. The two
  // functions must keep covering the same stages.
  const auto f = *stage_fields(copy, stage);
  HeadState out{*f.on, *f.mix, *f.gain_db, stage_title(*strip, stage), std::nullopt};
  // The first match in the strip's own group order wins. With groups 7, 8, 9, 10 and the EQ stage,
  // where 7 is not in the mirror, 8 shares no stage and 9 shares EQ, the result is the name of 9,
  // and 10 is not looked at.
  for (const auto g : strip->groups) {
    const auto* c = mirror::strip(*state, g);
    if (c && c->group && c->group->stages[*index]) {
      out.shared_by = c->name;
      break;
    }
  }
  return out;
}

void edit_stage(const connection::Engine& engine, proto::StripId strip, Stage stage,
                const std::function<void(StageFields)>& edit) {
  (void)app::console::edit_strip(engine, strip, [&](proto::Strip& s) {
    if (const auto f = stage_fields(s, stage)) edit(*f);
  });
}

// Rounds in double, since a float widened as it is would store its noise: 0.33f becomes
// 0.3300000131. Example: 0.126f gives 12.6, then 13, then 0.13.
double head_mix(float v) {
  return text::round_half_away(static_cast<double>(v) * 100.0) / 100.0;
}
// Halves go away from zero on both sides: -3.25 gives -32.5, then -33, then -3.3.
double head_gain(float v) {
  return text::round_half_away(static_cast<double>(v) * 10.0) / 10.0;
}

VNode stage_head(const stage_headProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.strip;
  const auto stage = p.stage;
  // peek registers no dependency, so the with_strip call is made for its side effect, its result
  // being dropped: it makes the memo run again when the strip changes.
  const auto head = use_memo([engine, id, stage] {
    (void)engine.keyed->with_strip(id);
    return head_state(engine.state.peek(), id, stage);
  });
  const auto& h = head.get();
  if (!h) return placeholder();
  auto bar = el("div").cls("cv-insert-bar");
  // Both branches add exactly one child, so the boxes and buttons after it keep their positions
  // when the tag comes or goes.
  if (h->shared_by)
    bar.child(el("span")
                  .cls("cv-level-tag")
                  .attr("title", "Shared through " + *h->shared_by +
                                     ": a change here reaches its other members")
                  .child(vdom::text("GANG \u00b7 " + *h->shared_by)));
  else
    bar.child(placeholder());
  bar.child(component(mix_gain_boxes,
                      mix_gain_boxesProps{.onmix =
                                              [engine, id, stage](float v) {
                                                edit_stage(engine, id, stage, [v](StageFields f) {
                                                  *f.mix = head_mix(v);
                                                });
                                              },
                                          .ongain =
                                              [engine, id, stage](float v) {
                                                edit_stage(engine, id, stage, [v](StageFields f) {
                                                  *f.gain_db = head_gain(v);
                                                });
                                              },
                                          .mix = static_cast<float>(h->mix),
                                          .gain_db = static_cast<float>(h->gain_db),
                                          .range_db = 24}));
  bar.child(
      component(match_button,
                match_buttonProps{.title = h->title, .strip = id, .on = h->on, .stage = stage}));
  // Lit when the stage is off. The click flips the value found in the edit's working copy, not the
  // one drawn, so it does not depend on how old this render is.
  bar.child(component(
      default_button,
      default_buttonProps{
          .toggled = !h->on, .text = "Bypass", .onclick = [engine, id, stage](const Event&) {
            edit_stage(engine, id, stage, [](StageFields f) { *f.on = !*f.on; });
          }}));
  return bar;
}

// Mix and gain boxes

float mix_at(double position) {
  // Expects a position in 0..1 and steps by 0.01: 0.333 gives 33.3, then 33, then 0.33.
  return static_cast<float>(text::round_half_away(position * 100.0) / 100.0);
}

float gain_at(double position, float range_db) {
  const double r = range_db;
  // Doubling before and halving after the rounding gives steps of 0.5 dB. At position 0.26 and
  // range 24: -0.48 * 24 = -11.52, doubled -23.04, rounded -23, halved -11.5.
  const double g = text::round_half_away((2.0 * position - 1.0) * r * 2.0) / 2.0;
  // Catches positions past the ends, such as 1.2, which would give 33.5 at range 24. The range
  // must not be negative, as clamp needs its low bound first.
  return static_cast<float>(std::clamp(g, -r, r));
}

double gain_position(float gain_db, float range_db) {
  // Written as a negation so that a NaN range also lands in the middle. Otherwise -12 at range 24
  // gives 12 / 48 = 0.25.
  if (!(range_db > 0)) return 0.5;
  return (static_cast<double>(gain_db) + range_db) / (2.0 * range_db);
}

// Typing reports gains live, so p.gain_db moves while the box is open; held is set only on opening
// and therefore still has the old gain for a cancel. The slide reports steps of 0.5 dB, typed
// gains can be finer.
VNode mix_gain_boxes(const mix_gain_boxesProps& p) {
  // The gain when the box was opened for typing, put back by a cancel.
  auto held = use_signal<float>(p.gain_db);
  // Copied out of the props because the callbacks below run after this render has returned.
  const float gain = p.gain_db, range = p.range_db;
  auto onmix = p.onmix;
  auto ongain = p.ongain;
  const std::string r = text::fixed(range, 0);
  return fragment(
      {el("div")
           .cls("cv-insert-bar-group cv-insert-bar-mix")
           .child(component(
               input_page::slider_box,
               input_page::slider_boxProps{.caption = "Mix",
                                           .text = app::texts::mix_text(p.mix),
                                           .position = p.mix,
                                           .reset = 1.0,
                                           .origin = 0,
                                           .marks = {{0, 0, "0"}, {0.5, 6, "50"}, {1, 0, "100"}},
                                           .onchange = [onmix](double x) { onmix(mix_at(x)); }})),
       el("div")
           .cls("cv-insert-bar-group cv-insert-bar-mix")
           .child(component(
               input_page::typed_box,
               input_page::typed_boxProps{.caption = "Gain",
                                          .text = fader::fader_text(gain) + " dB",
                                          .number = shared_ui::shortest(gain),
                                          .onopen = [held, gain] { held.set(gain); },
                                          .ontext =
                                              [ongain, range](std::string t) {
                                                // Text that does not read as a gain, such as "abc",
                                                // reports nothing and leaves the last value
                                                // standing; "100" at range 24 reports 24.
                                                if (const auto v = input_page::typed_db(t, range))
                                                  ongain(*v);
                                              },
                                          .oncancel = [held, ongain] { ongain(held.peek()); }}))
           .child(component(
               fader::slide_fader,
               fader::slide_faderProps{
                   .value = gain_position(gain, range),
                   .home = 0.5,
                   .origin = 0.5,
                   .marks = {{0, 0, "\u2212" + r}, {0.5, 6, "0"}, {1, 0, "+" + r}},
                   .onchange = [ongain, range](double x) { ongain(gain_at(x, range)); }}))});
}

// Match button

bool matching_in(const proto::Meters& meters, proto::StripId strip, Stage stage) {
  // A strip may have several entries, so the search goes on past one that does not match. An entry
  // with no match running holds an empty optional, which equals no stage.
  return std::any_of(meters.sections.begin(), meters.sections.end(),
                     [&](const auto& e) { return e.first == strip && e.second.matching == stage; });
}

namespace {

task::Task<void> poll_matching(connection::Engine engine, rx::Signal<bool> matching,
                               proto::StripId strip, Stage stage) {
  for (;;) {
    // Peeked on a timer rather than subscribed to, so that meter frames do not render the button;
    // the label may lag the report by about 100 ms.
    const bool now = matching_in(engine.meters.peek(), strip, stage);
    // Writing only on a change keeps a steady report from causing renders.
    if (now != matching.peek()) matching.set(now);
    co_await task::sleep(100ms);
  }
}

}  // namespace

// A click only asks the engine to measure; the label changes when the poll sees the engine report
// it. The poll stays with the strip and stage it was started with, while the click uses those of
// the current render.
VNode match_button(const match_buttonProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  auto matching = use_signal(false);
  (void)use_task([&] { return poll_matching(engine, matching, p.strip, p.stage); });
  const bool m = matching.get();
  const auto strip = p.strip;
  const auto stage = p.stage;
  const auto title = p.title;
  return component(default_button,
                   default_buttonProps{
                       .toggled = m,
                       .text = m ? "Matching\u2026" : "Match",
                       .hint = p.on ? std::string() : std::string("Turn it on to match its gain"),
                       .disabled = !p.on,
                       .class_ = "cv-two-squares",
                       .onclick = [engine, alerts, strip, stage, title](const Event&) {
                         match_gain::start(engine, alerts, proto::cmd::MatchStage{strip, stage},
                                           match_gain::Asked{title, std::nullopt, strip,
                                                             proto::match_target::Stage{stage}});
                       }});
}

// Stock tools

std::optional<bool> stage_on(const std::optional<proto::MixerState>& state, proto::StripId id,
                             const std::optional<Stage>& stage) {
  if (!state) return std::nullopt;
  const auto* strip = mirror::strip(*state, id);
  if (!strip || !stage) return std::nullopt;
  auto copy = *strip;
  const auto f = stage_fields(copy, *stage);
  // A strip that exists but a stage without a switch reads as off, which differs from none, where
  // there is nothing to ask.
  return f ? *f->on : false;
}

VNode stock_tools(const stock_toolsProps& p) {
  const auto& engine = use_context<connection::Engine>();
  // The memo follows the props: a new strip or stage makes a new one.
  struct Keyed {
    proto::StripId strip;
    std::optional<Stage> stage;
    rx::Memo<std::optional<bool>> on;
  };
  // A reference into the hook's storage, so assigning to it below replaces the memo for later
  // renders too.
  auto& keyed = use_hook<std::optional<Keyed>>([] { return std::optional<Keyed>{}; });
  // Without this check the button would go on showing the switch of the strip and stage first
  // rendered, as the memo captures copies of both.
  if (!keyed || keyed->strip != p.strip || keyed->stage != p.stage) {
    const auto id = p.strip;
    const auto stage = p.stage;
    keyed = Keyed{id, stage, rx::memo(&component_scope(), [engine, id, stage] {
                    (void)engine.keyed->strip(id);
                    return stage_on(engine.state.peek(), id, stage);
                  })};
  }
  // An unknown switch is drawn unlit, the same as off.
  const bool lit = keyed->on.get().value_or(false);
  const auto id = p.strip;
  const auto stage = p.stage;
  auto button = el("button").cls(lit ? "button toggled" : "button").attr("title", "Enabled");
  if (!stage) button.attr("disabled", "");
  return el("div")
      .cls("cv-stock-tools")
      .child(std::move(button)
                 .on("click",
                     [engine, id, stage](const Event&) {
                       // Guards the dereference below; the handler is attached even when the
                       // button is disabled.
                       if (!stage) return;
                       // Inserts and Fader: the helper still runs and finds nothing to send.
                       edit_stage(engine, id, *stage, [](StageFields f) { *f.on = !*f.on; });
                     })
                 .child(svg("svg")
                            .cls("cv-stock-icon")
                            .attr("viewBox", "0 0 24 24")
                            .child(svg("path").attr("d", "M12 3v9"))
                            .child(svg("path").attr("d", "M6.5 6.5a8 8 0 1 0 11 0"))));
}

}  // namespace ui::section
