// The EQ page: its state (the pick, the plot's size, the pinch, the curves' cache), the
// handles' hooks and the live EQ they make, composed into the picks (picks.cpp), the graph
// (plot.cpp), the gain-reduction column and the bank of the pick (banks.cpp).
#include <cmath>
#include <memory>

#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/eq/eq.hpp"
#include "src/uikit/text/text.hpp"
#include "strip-dsp/src/air.hpp"

namespace ui::stock {

using namespace ui::vdom;
namespace params = strip_dsp::params;

namespace {

struct SectionValue {
  params::Eq eq;
  double fs = 48000, temp = 20, humidity = 50;
  bool operator==(const SectionValue&) const = default;
};
struct AirValue {
  params::Atmos atmos;
  double fs = 48000, temp = 20, humidity = 50;
  bool operator==(const AirValue&) const = default;
};
// Holds the inputs EqPaths::of gets besides its own parts cache. A new input there needs a field
// here too, or the page would go on drawing the old curves.
struct PathKey {
  params::Eq live;
  double range = 12, fs = 48000;
  EqPick pick;
  std::optional<params::Band> air;
  bool operator==(const PathKey&) const = default;
};

}  // namespace

VNode eq_page(const eq_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  // The strip's EQ, the device's rate and the air: another strip's move leaves it asleep.
  const auto section = use_memo([keyed = engine.keyed, strip]() -> std::optional<SectionValue> {
    const proto::Strip* x = keyed->strip(strip);
    const proto::DeviceState* device = keyed->device();
    const proto::MixerState* s = keyed->rest();
    // Until the strip, the device and the mixer state are all there the page draws a default EQ at
    // 48 kHz. The same rate stands in while no device is open.
    if (!s || !x || !device) return std::nullopt;
    const auto* open = proto::open_of(*device);
    return SectionValue{x->section.eq, open ? static_cast<double>(open->rate) : 48000.0,
                        static_cast<double>(s->air_temp.value),
                        static_cast<double>(s->humidity.value)};
  });
  // Leaves the bands out, so a gain move gives an equal value and the air fit below need not run
  // again.
  const auto air = use_memo([section] {
    const auto& s = section.get();
    if (!s) return AirValue{};
    return AirValue{s->eq.atmos, s->fs, s->temp, s->humidity};
  });
  const auto air_band = use_memo([air]() -> std::optional<params::Band> {
    const auto& a = air.get();
    if (!a.atmos.on) return std::nullopt;
    return strip_dsp::air::fit_band(a.temp, a.humidity, a.atmos.distance_m, a.atmos.strength_pct,
                                    a.fs);
  });
  // Runs once, at the mount, and peeks: a later change of the listen from elsewhere does not move
  // the pick.
  const auto pick = use_hook<rx::Signal<EqPick>>([&] {
    const auto& s = section.peek();
    return rx::Signal<EqPick>(initial_pick(s ? s->eq.listen : std::nullopt));
  });
  const auto plot_size = use_signal<std::pair<double, double>>({1000, 500});
  // Outlives the render, because plot_range needs the previous range to hold 18 during a drag.
  auto& range_cell = use_hook<double>([] { return 12.0; });
  const auto pointers = use_signal<std::vector<Pointer>>({});
  const auto pinch = use_signal<std::optional<Pinch>>(std::nullopt);
  auto& cache = use_hook<std::optional<std::pair<PathKey, std::shared_ptr<const EqPaths>>>>(
      [] { return std::optional<std::pair<PathKey, std::shared_ptr<const EqPaths>>>(); });
  auto& parts = use_hook<EqCurveCache>([] { return EqCurveCache{}; });

  const auto& sec = section.get();
  const params::Eq eq = sec ? sec->eq : params::Eq{};
  const double fs = sec ? sec->fs : 48000;
  const auto& air_fit = air_band.get();
  const EqPick pk = pick.get();
  const auto [width, height] = plot_size.get();
  // The last argument is the plot's pixels per dB, for instance 500 * 0.45 / 12 = 18.75. It uses
  // the last render's range, since the new one depends on the live EQ that these knobs make.
  const auto knobs = use_eq_knobs(engine, strip, eq, pick, pk, width, height * 0.45 / range_cell);

  // The listen follows the pick while it is on; the mirror is read, not followed.
  use_effect([engine, strip, pick] {
    const auto now = pick.get();
    const auto t = now.listen();
    if (!t) return;
    const proto::Strip* x = engine.keyed->find(strip);
    // Sends only when the strip is listening to something else, so an echo of the same value ends
    // here.
    if (x && x->section.eq.listen && *x->section.eq.listen != *t)
      (void)edit_eq(engine, strip, [t](params::Eq& e) { e.listen = *t; });
  });
  // Another pick drops a range drag under way.
  use_effect([pick, drag = knobs.range.drag, pending = knobs.range.pending] {
    (void)pick.get();
    // The signals are peeked, so the effect depends on the pick alone; a get would rerun it on
    // each drag move and cancel the drag. The batch lets both resets arrive as one change.
    rx::batch([&] {
      if (drag.peek()) drag.set(std::nullopt);
      if (pending.peek()) pending.set(std::nullopt);
    });
  });

  // The order matters from here: the live EQ decides the range, and both go into the key of the
  // curves.
  const params::Eq live = live_eq(eq, knobs, pk);
  bool dragging = knobs.range.drag.get().has_value();
  for (const auto& g : knobs.grips)
    dragging = dragging || g.grip.second->first.drag.get().has_value();
  // Also stores the range in the cell, for the knobs and for plot_range in the next render.
  const double range = range_cell = plot_range(live, range_cell, dragging);

  PathKey key{live, range, fs, pk, air_fit};
  // The paths are shared and const, so a graph still holding the old ones keeps them alive when
  // the cache is replaced.
  if (!cache || !(cache->first == key))
    cache.emplace(
        key, std::make_shared<const EqPaths>(EqPaths::of(live, range, fs, pk, air_fit, &parts)));

  // Points into this render's local live EQ and must not be kept beyond it.
  const params::Band* picked = pk.is_band() ? &live.bands[pk.band] : nullptr;
  const auto on_pick = [pick](EqPick to) {
    if (!(pick.peek() == to)) pick.set(to);
  };
  auto graph = component(eq_graph, eq_graphProps{.strip = strip,
                                                 .eq = eq,
                                                 .live = live,
                                                 .range = range,
                                                 .fs = fs,
                                                 .now = pk,
                                                 .paths = cache->second,
                                                 .knobs = knobs,
                                                 .pick = pick,
                                                 .plot_size = plot_size,
                                                 .pointers = pointers,
                                                 .pinch = pinch});
  // The column's marks are fractions of its 18 dB: 3 sits at 1/6 and 12 at 2/3. A pick that is no
  // band passes 9, one past the last band index.
  auto display =
      el("div")
          .cls("cv-stock-grid cv-stock-display cv-eq-display")
          .child(el("div").cls("cv-graph-stack").child(std::move(graph)))
          .child(component(
              gr_column,
              gr_columnProps{
                  .band = static_cast<std::uint32_t>(pk.is_band() ? pk.band : 9),
                  .meter = "e",
                  .marks =
                      {{0.0, "0"}, {1.0 / 6, "3"}, {1.0 / 3, "6"}, {2.0 / 3, "12"}, {1.0, "18"}},
                  .strip = strip,
                  .boost = picked && eq_ops::boosts(picked->dynamic.direction),
                  .range_db = 18}));

  // The bank of the pick, mounted afresh for each band and cut.
  std::string conditions;
  if (pk.kind == EqPick::Air) {
    const auto& airv = air.get();
    // Adding 0.0 turns a negative zero into a plain one: -0.3 rounds to -0.0, which could
    // otherwise be shown with a sign.
    conditions = text::fixed(std::round(airv.temp) + 0.0, 0) + " \u00b0C \u00b7 " +
                 text::fixed(std::round(airv.humidity) + 0.0, 0) + " %";
  }
  auto bank = component(eq_bank, eq_bankProps{strip, eq, live, pk, std::move(conditions)});
  // Digits for the bands and words for the cuts cannot collide, so moving from one to another
  // changes the key and drops the old bank's state.
  if (pk.is_band())
    bank.key = std::to_string(pk.band);
  else if (pk.kind == EqPick::LowCut || pk.kind == EqPick::HighCut)
    bank.key = pk.kind == EqPick::LowCut ? "true" : "false";

  return el("div")
      .cls(eq.on ? "cv-stock" : "cv-stock bypassed")
      .attr("data-cv-strip", std::to_string(strip.value))
      .child(component(eq_picks, eq_picksProps{live, pk, on_pick}))
      .child(std::move(display))
      .child(el("div").cls("cv-stock-pots").child(std::move(bank)));
}

}  // namespace ui::stock
