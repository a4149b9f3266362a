#include "src/ui/input_page/page/page.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "shared-ui/src/icons.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/preamp.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/input_page/page/model.hpp"
#include "src/ui/meter/keys.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/output_page/page/page.hpp"
#include "src/ui/patch/patch.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::input_page {

using namespace ui::vdom;
using app::texts::device_pick;
using app::texts::device_pickProps;

namespace {

void edit(const connection::Engine& engine, proto::StripId id, app::console::Edit change) {
  app::console::edit_strip(engine, id, change);
}

// A prop held in a signal, so the memos reading it run again when it changes.
template <class T>
rx::Signal<T> use_prop(const T& value) {
  auto s = use_signal(value);
  if (s.peek() != value) s.set(value);
  return s;
}

}  // namespace

// ---- fields

VNode trim_field(const trim_fieldProps& p) {
  auto& engine = use_context<connection::Engine>();
  float* saved = &use_hook<float>([&] { return p.trim_db; });
  const auto strip = p.strip;
  const auto slot = p.slot;
  const float now = p.trim_db;
  return component(typed_box,
                   typed_boxProps{
                       .caption = fmt::format("Trim{}{}", text::DOT, app::strip::slot_name(slot)),
                       .text = fader::fader_text(p.trim_db) + " dB",
                       .number = shared_ui::shortest(p.trim_db),
                       .aside = std::nullopt,
                       .onopen = [saved, now] { *saved = now; },
                       .ontext =
                           [engine, strip, slot](std::string t) {
                             if (const auto v = typed_db(t, 24.0f))
                               engine.send_with(proto::cmd::SetTrim{strip, slot, *v}, true);
                           },
                       .oncancel =
                           [engine, strip, slot, saved] {
                             engine.send_with(proto::cmd::SetTrim{strip, slot, *saved}, true);
                           },
                   });
}

std::optional<proto::InputDelay> typed_delay(std::string_view typed,
                                             const proto::InputDelay& unit) {
  std::string s(text::trim_white(typed));
  std::replace(s.begin(), s.end(), ',', '.');
  const auto v = text::parse_float<float>(s);
  if (!v || *v < 0) return std::nullopt;
  const float x = *v + 0.0f;  // a negative zero counts as 0
  if (std::holds_alternative<proto::delay::Samples>(unit))
    return proto::delay::Samples{
        text::saturating_cast<std::uint32_t>(std::round(static_cast<double>(x)))};
  if (std::holds_alternative<proto::delay::Ms>(unit)) return proto::delay::Ms{x};
  return proto::delay::Meters{x};
}

VNode delay_field(const delay_fieldProps& p) {
  auto& engine = use_context<connection::Engine>();
  auto* saved = &use_hook<proto::InputDelay>([&] { return p.delay; });
  const auto strip = p.strip;
  const auto delay = p.delay;
  const auto set = [engine, strip](proto::InputDelay d) {
    edit(engine, strip, [d](proto::Strip& s) { s.delay = d; });
  };
  return component(typed_box, typed_boxProps{
                                  .caption = "Delay",
                                  .text = p.text,
                                  .number = p.number,
                                  .aside = p.aside,
                                  .onopen = [saved, delay] { *saved = delay; },
                                  .ontext =
                                      [set, delay](std::string t) {
                                        if (const auto d = typed_delay(t, delay)) set(*d);
                                      },
                                  .oncancel = [set, saved] { set(*saved); },
                              });
}

// ---- slot box

VNode slot_box(const slot_boxProps& p) {
  const auto& popups = use_context<app::strip::Popups>();
  const auto slot = p.secondary ? proto::InputSlot::Secondary : proto::InputSlot::Primary;
  std::string cls = "cv-pick-field cv-input-slot ";
  std::string status, title;
  bool on = false;
  if (!p.input) {
    cls += "empty";
  } else if (p.input->dead) {
    cls += "dead";
    status = "Not playing: device away";
    title = "Its device isn't open (or hasn't this channel): it plays nowhere";
  } else if (p.active) {
    cls += "active";
    status = "Active";
    on = true;
  } else {
    cls += "standby";
  }
  auto box =
      el("div")
          .cls(cls)
          .attr("data-press", "true")
          .attr("title", title)
          .on("click",
              [popups, slot](const Event&) {
                popups.target.set(app::strip::Target{app::strip::target::Slot{slot}});
              })
          .child(el("span").cls("cv-tile-caption").child(vdom::text(app::strip::slot_name(slot))))
          .child(
              el("span").cls(on ? "cv-pick-aside on" : "cv-pick-aside").child(vdom::text(status)))
          .child(
              el("span")
                  .cls("cv-pick-value")
                  .child(vdom::text(p.input ? p.input->port_text : std::string("Tap to patch"))));
  if (p.input) {
    box.child(component(meter::meter_scale, meter::meter_scaleProps{}));
    box.child(
        component(meter::meter_bars,
                  meter::meter_barsProps{.key = meter::key::connection(p.input->connection.id),
                                         .count = static_cast<std::uint32_t>(p.input->channels),
                                         .across = true}));
  }
  return box;
}

// ---- late run

VNode run_late_pick(const run_late_pickProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto strip = use_prop(p.strip);
  const auto keyed = engine.keyed;
  // The paths' latency, planned from everything but the levels.
  auto late =
      use_memo([keyed, strip]() -> std::optional<std::pair<proto::Late, std::optional<float>>> {
        const auto* s = keyed->shape();
        if (!s) return std::nullopt;
        return late_now(*s, strip.get());
      });
  const auto& now = late.get();
  if (!now) return placeholder();
  const auto id = p.strip;
  return component(
      device_pick,
      device_pickProps{
          .caption = "Run Late",
          .hint =
              "Off: what it feeds waits for it, inside the latency budget. Auto: nothing waits, "
              "it plays late by whatever is on it (plugins, a link's leeway) and follows them "
              "without asking. A time: it plays exactly that late, and stays there when a plugin "
              "changes. For playback that needn't line up with the mics; a source also in the mix "
              "another way can comb. It can't feed a device output: route it through a mix.",
          .value = late_value(now->first),
          .options = late_options(now->first, now->second),
          .on_pick =
              [engine, id](std::string v) {
                const auto l = late_from(v);
                edit(engine, id, [l](proto::Strip& s) { s.late = l; });
              },
      });
}

// ---- head

namespace {

struct Head {
  proto::InputSlot console_slot = proto::InputSlot::Primary;
  proto::SlotMode mode = proto::SlotMode::Follow;
  proto::SendKind takes = proto::SendKind::Group;
  proto::Tap tap;
  strip_dsp::params::Order order{};
  bool editor = false;
  bool operator==(const Head&) const = default;
};

const char* kind_name(proto::SendKind k) {
  switch (k) {
    case proto::SendKind::Pre:
      return "Pre";
    case proto::SendKind::Post:
      return "Post";
    default:
      return "Group";
  }
}

}  // namespace

VNode input_head(const input_headProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto strip = use_prop(p.strip);
  const auto keyed = engine.keyed;
  auto head = use_memo([keyed, strip]() -> std::optional<Head> {
    const auto* s = keyed->with_strip(strip.get());
    if (!s) return std::nullopt;
    const auto* x = app::strip::strip_of(*s, strip.get());
    if (!x) return std::nullopt;
    return Head{s->input_slot, x->slot_mode, x->takes, x->send_tap, x->order, x->edits.has_value()};
  });
  const auto& h = head.get();
  if (!h) return placeholder();
  const auto id = p.strip;
  const auto set = [engine, id](app::console::Edit e) { edit(engine, id, std::move(e)); };
  app::texts::Choices taps;
  for (const auto& t : app::strip::tap_choices(h->order, h->tap))
    taps.emplace_back(app::strip::tap_value(t), app::strip::tap_text(t, h->order));
  const char* mode_value = h->mode == proto::SlotMode::Primary     ? "primary"
                           : h->mode == proto::SlotMode::Secondary ? "secondary"
                                                                   : "follow";
  VNode source = el("div");
  if (!h->editor)
    source = component(device_pick,
                       device_pickProps{
                           .caption = "Source",
                           .hint = "Which input slot this channel plays: the console's (Settings "
                                   "\u203a General \u203a Mix), or its own",
                           .value = mode_value,
                           .options = {{"follow", std::string("Follow") + std::string(text::DOT) +
                                                      app::strip::slot_name(h->console_slot)},
                                       {"primary", "Primary"},
                                       {"secondary", "Secondary"}},
                           .on_pick =
                               [set](std::string v) {
                                 const auto m = v == "primary"     ? proto::SlotMode::Primary
                                                : v == "secondary" ? proto::SlotMode::Secondary
                                                                   : proto::SlotMode::Follow;
                                 set([m](proto::Strip& s) { s.slot_mode = m; });
                               },
                       });
  return el("div")
      .cls("cv-device-pane cv-head-picks")
      .child(el("div"))
      .child(std::move(source))
      .child(component(device_pick,
                       device_pickProps{
                           .caption = "Pre Tap",
                           .hint = "Where Pre outputs from this strip tap it, except those given a "
                                   "tap of their own.",
                           .value = app::strip::tap_value(h->tap),
                           .options = std::move(taps),
                           .on_pick =
                               [set](std::string v) {
                                 const auto t = app::strip::tap_from(v);
                                 set([t](proto::Strip& s) { s.send_tap = t; });
                               },
                       }))
      .child(component(
          device_pick,
          device_pickProps{
              .caption = "New Inputs",
              .hint =
                  "What a strip patched into Other Inputs here is sent as (Pre and Post start at "
                  "\u2212\u221e); in a slot it's always Group. For new outputs only: existing ones "
                  "keep theirs.",
              .value = kind_name(h->takes),
              .options = {{"Group", "Group"}, {"Pre", "Pre"}, {"Post", "Post"}},
              .on_pick =
                  [set](std::string v) {
                    const auto k = v == "Pre"    ? proto::SendKind::Pre
                                   : v == "Post" ? proto::SendKind::Post
                                                 : proto::SendKind::Group;
                    set([k](proto::Strip& s) { s.takes = k; });
                  },
          }));
}

// ---- page

namespace {

const char* kind_of(const proto::Connection& c) {
  return std::visit(
      [](const auto& f) -> const char* {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, proto::source::Strip>) {
          if (std::holds_alternative<proto::send::Pre>(f.send)) return "Pre";
          if (std::holds_alternative<proto::send::Post>(f.send)) return "Post";
          return "Group";
        } else if constexpr (std::is_same_v<T, proto::source::Hw>) {
          return "Device";
        } else if constexpr (std::is_same_v<T, proto::source::Solo>) {
          return "Solo";
        } else {
          return "Osc";
        }
      },
      static_cast<const proto::Source::variant&>(c.from));
}

}  // namespace

std::pair<std::string, std::string> other_texts(const std::vector<Input>& inputs) {
  constexpr const char* kinds[] = {"Pre", "Post", "Group", "Device", "Solo", "Osc"};
  std::size_t counts[6] = {};
  std::size_t n = 0;
  for (const auto& in : inputs) {
    if (in.connection.slot) continue;
    ++n;
    const std::string_view k = kind_of(in.connection);
    for (std::size_t i = 0; i < 6; ++i)
      if (k == kinds[i]) ++counts[i];
  }
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < 6; ++i)
    if (counts[i]) parts.push_back(fmt::format("{} {}", counts[i], kinds[i]));
  const std::string count = n == 0 ? "None" : n == 1 ? "1 input" : fmt::format("{} inputs", n);
  return {fmt::format("{}", fmt::join(parts, text::DOT)), count};
}

VNode input_page(const input_pageProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto& popups = use_context<app::strip::Popups>();
  use_drop([popups] {
    popups.target.set(std::nullopt);
    app::strip::close_other_inputs(popups);
    app::strip::close_routes(popups);
  });
  const auto strip = use_prop(p.strip);
  const auto keyed = engine.keyed;
  auto view = use_memo([keyed, strip]() -> std::optional<InputView> {
    const auto* s = keyed->with_strip(strip.get());
    if (!s) return std::nullopt;
    return input_view(*s, strip.get());
  });
  auto modes = use_memo([keyed, strip]() -> std::optional<GainModeView> {
    const auto* s = keyed->with_strip(strip.get());
    if (!s) return std::nullopt;
    return gain_mode_view(*s, strip.get());
  });
  const auto& v = view.get();
  if (!v) return placeholder();
  const auto id = p.strip;
  const auto set = [engine, id](app::console::Edit e) { edit(engine, id, std::move(e)); };
  auto pane = el("div").cls("cv-pane-fixed");

  // Slot boxes.
  if (!v->edits_template) {
    const auto first = [&](proto::InputSlot s) -> std::optional<Input> {
      for (const auto& in : v->inputs)
        if (in.connection.slot == s) return in;
      return std::nullopt;
    };
    pane.child(
        el("div")
            .cls("cv-input-patch")
            .child(component(slot_box, slot_boxProps{first(proto::InputSlot::Primary), false,
                                                     v->slot == proto::InputSlot::Primary}))
            .child(component(slot_box, slot_boxProps{first(proto::InputSlot::Secondary), true,
                                                     v->slot == proto::InputSlot::Secondary})));
  } else {
    pane.child(placeholder());
  }

  const InputSection sections{
      .view = *v, .modes = modes, .engine = engine, .popups = popups, .id = id};
  pane.child(gain_section(sections));
  pane.child(width_section(sections));
  pane.child(delay_section(sections));
  pane.child(solo_section(sections));
  pane.child(other_inputs_section(sections));

  const auto& target = popups.target.get();
  return fragment(
      {el("div").cls("cv-device-pane cv-flat-pane").child(std::move(pane)),
       popups.other_inputs.get()
           ? component(output_page::other_inputs_popup, output_page::other_inputs_popupProps{id})
           : placeholder(),
       popups.routes.get() ? component(routes_popup, routes_popupProps{id, true}) : placeholder(),
       target ? component(patch_popup, patch_popupProps{id, *target, std::nullopt, 1})
                    .with_key(std::to_string(id.value))
              : placeholder()});
}

}  // namespace ui::input_page
