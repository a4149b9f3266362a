/*
 * Builds the list of what feeds a strip apart from its two input slots. Each connection is
 * resolved by its source into a family, a place, a meter key and a sort position, and the finished
 * list is sorted by the console's own key. It reads only the mixer state it is given.
 */
#include "src/ui/output_page/inputs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/proto/records/strip/strip.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/ports.hpp"

namespace ui::output_page {

namespace {

// A template id that matches no template reads the same as having none.
std::string template_family(const proto::MixerState& state, const proto::Strip& shown) {
  if (shown.template_)
    for (const auto& t : state.templates)
      if (t.id == *shown.template_) return t.name;
  return "No template";
}

}  // namespace

std::vector<In> inputs_of(const proto::MixerState& state, proto::StripId id) {
  const auto rank = app::console::send_rank(state);
  const auto* fed = proto::find_strip(state.strips, id);
  // A strip that is gone counts as mono, and its connections are still listed.
  const auto to_width = fed ? fed->width : proto::Width::Mono;
  std::vector<In> out;
  for (auto& [label, c] : app::console::slots(state, id, true)) {
    if (c.slot) continue;
    In in;
    auto& o = in.out;
    o.label = label;
    o.conn = c;
    o.to_width = to_width;
    o.dead = app::console::dead_port(state, c);
    // `feeding` is the strip the signal comes from, `shown` the one the user sees. For send strip
    // 6 owned by strip 4, place, colour, family and rank come from 4, while pan, width, tap and
    // order come from 6.
    const proto::Strip* feeding = nullptr;
    bool stereo = false;
    if (const auto* hw = std::get_if<proto::source::Hw>(&c.from)) {
      in.family = "Device";
      o.place = app::console::row_port(state, false, hw->port);
      o.kind = 0;
      o.rank = rank.device_rank(hw->port.device);
      o.channel = hw->port.channel;
      stereo = hw->port.width == proto::Width::Stereo;
    } else if (const auto* s = std::get_if<proto::source::Strip>(&c.from)) {
      o.send = s->send;
      feeding = proto::find_strip(state.strips, s->id);
      const proto::Strip* shown = feeding;
      if (feeding && feeding->send_of) {
        o.via = feeding->id;
        shown = proto::find_strip(state.strips, *feeding->send_of);
      }
      if (shown) {
        in.family = template_family(state, *shown);
        o.place = app::console::strip_title(state, *shown);
        o.kind = 1;
        o.rank = rank.strip_rank(shown->id);
        o.color = shown->color;
      } else {
        // With the strip or the send's owner missing, the family stays empty and the last rank
        // puts the entry after the solo buses, which share kind 2.
        o.place = label;
        o.kind = 2;
        o.rank = app::console::RANK_LAST;
      }
      stereo = feeding && feeding->width == proto::Width::Stereo;
    } else if (const auto* solo = std::get_if<proto::source::Solo>(&c.from)) {
      in.family = "Solo";
      o.place = label;
      o.kind = 2;
      o.rank = solo->bus;
      stereo = true;
    } else {
      in.family = "Oscillator";
      o.place = label;
      o.kind = 3;
      o.rank = std::get<proto::source::Osc>(c.from).number;
    }
    // A bare number is a strip's key in the meter feed: the input is keyed as an output is,
    // and the one-value "m" key of a stereo source into a mono strip has one bar.
    const bool folded = stereo && to_width == proto::Width::Mono;
    // Stereo connection 25 gives "m25" with one bar into a mono strip, and "c25" with two into a
    // stereo one.
    o.meter = fmt::format("{}{}", folded ? "m" : "c", c.id.value);
    o.channels = stereo && !folded ? 2 : 1;
    // Sources without a feeding strip keep the defaults of In.
    if (feeding) {
      o.pan = feeding->pan;
      o.from_width = feeding->width;
      in.send_tap = feeding->send_tap;
      in.order = feeding->order;
    }
    out.push_back(std::move(in));
  }
  // Stable, so inputs with equal keys keep the order in which slots() gave them.
  std::stable_sort(out.begin(), out.end(), [](const In& a, const In& b) {
    return app::console::sort_key(a.out) < app::console::sort_key(b.out);
  });
  return out;
}

}  // namespace ui::output_page
