/*
 * Works out the bar's figures from the mixer's state and draws them. Plain functions turn state
 * and a latency report into rows, styles and health spans, and the components call them inside
 * memos over the engine's mirrored state, so a part renders again when its own result changes. The
 * limiter reading goes another way: a task samples the meters at a fixed interval and writes a
 * signal when the rounded figure differs. The components need a connection::Engine provided in a
 * scope above them. Mute and health disappear when the link drops, while the latency rows stay
 * with the mirror.
 */
#include "src/ui/bottom_bar/bottom_bar.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::bottom_bar {

using namespace ui::vdom;

// Scales in double and narrows last: 1.26 becomes 12.6, then 13, then 1.3, and 0.04 becomes 0.
float round1(double v) {
  return static_cast<float>(std::round(v * 10) / 10);
}

namespace {

// The open device's rate and block; 48 kHz and no block while it is not open.
std::pair<std::uint32_t, std::uint32_t> rate_block(const proto::MixerState& state) {
  // While the device is not open, the block of 0 removes the device term from io_ms, and 48000
  // still lets a need in frames be shown in ms.
  if (const auto* open = std::get_if<proto::device_state::Open>(&state.device_state))
    return {open->rate, open->block};
  return {48000, 0};
}

// A rate to divide by: a device reporting 0 Hz would make every figure infinite.
double per(std::uint32_t rate) {
  return static_cast<double>(proto::rate_or_one(rate));
}

}  // namespace

// A network clock device costs its receive latency plus the block's frames. Any other costs two
// blocks, one in and one out: 48 frames at 48 kHz give 2 ms.
double io_ms(const proto::MixerState& state) {
  const auto [rate, block] = rate_block(state);
  // Both lookups must succeed. A clock id without a matching endpoint falls through to the
  // two-block figure below.
  if (const auto clock = proto::clock_device_id(state))
    if (const auto* ep = proto::endpoint(state.endpoints, *clock)) {
      const bool native = ep->format == proto::AoipFormat::Native;
      // A native block of 32 counts as 2 * 32 - 8 = 56 frames. At 8 both branches give 8, so the
      // figure does not jump there; on smaller blocks the formula would fall below one block and
      // reach 0 at 4.
      const double frames = native && block >= 9 ? 2.0 * block - 8 : block;
      return double{ep->effective_receive_ms()} + frames * 1000 / per(rate);
    }
  return 2.0 * block * 1000 / per(rate);
}

// The report's pairs are a budget and its spare in frames, matched to the state's groups by
// position, so both arguments must describe the same session.
std::vector<LatencyRow> latency_rows(const proto::MixerState& state, const proto::Latency& report) {
  const auto rate = rate_block(state).first;
  const double io = io_ms(state);
  std::vector<LatencyRow> rows;
  rows.reserve(report.budgets.size());
  for (std::size_t k = 0; k < report.budgets.size(); ++k) {
    const auto [budget, spare] = report.budgets[k];
    // Entry k belongs to group k - 1. The lower bound keeps k - 1 from wrapping at the main row,
    // and an entry past the last group takes the main budget and name.
    const proto::DelayGroup* group =
        k >= 1 && k <= state.groups.size() ? &state.groups[k - 1] : nullptr;
    LatencyRow row;
    // A negative spare adds to the need: a budget of 96 with a spare of -192 is 288 frames, 6 ms
    // at 48 kHz.
    row.need_ms =
        round1((static_cast<double>(budget) - static_cast<double>(spare)) * 1000 / per(rate));
    row.budget_ms = group ? group->budget.ms : state.budget.ms;
    // Taken from the frames and not from the rounded times, so a shortfall of one frame still
    // marks the row.
    row.over = spare < 0;
    // The total includes the whole budget even where the paths need less: a need of 2.5 ms in a
    // budget of 5 counts as 5, while 6 ms in a budget of 2 counts as 6.
    row.total_ms = round1(io + std::max(row.need_ms, row.budget_ms));
    if (state.groups.empty())
      row.name = "Latency";
    else if (!group)
      row.name = "Main";
    else
      row.name = group->name.empty() ? "Group " + std::to_string(k) : group->name;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string fill_style(const LatencyRow& row) {
  // Written as a negation so that a NaN budget also gives a full bar; a budget of 0 must not reach
  // the division.
  if (!(row.budget_ms > 0)) return "width: 100%";
  // A spare larger than the budget makes the need negative, and the clamp turns that into an empty
  // bar.
  const float ratio = std::clamp(row.need_ms / row.budget_ms, 0.0f, 1.0f);
  return "width: " + shared_ui::shortest(ratio * 100.0f) + "%";
}

// The checks are ordered: no device hides the span whatever else is set, and measuring hides the
// percentage and any dropouts.
std::optional<Span> headroom_span(const proto::Headroom& h) {
  if (h.no_device) return std::nullopt;
  if (h.measuring) return Span{"Measuring", ""};
  std::string words = "Spare " + std::to_string(h.spare_pct) + " %";
  if (h.dropouts_recent) words += ", dropouts";
  // Recent dropouts are hot at any spare. Otherwise 9 is hot, 10 to 19 warn and 20 is plain.
  const char* level = h.dropouts_recent || h.spare_pct < 10 ? "hot"
                      : h.spare_pct < 20                    ? "warn"
                                                            : "";
  return Span{std::move(words), level};
}

std::optional<Span> thermal_span(proto::Thermal t) {
  switch (t) {
    case proto::Thermal::Unknown:
      return std::nullopt;
    case proto::Thermal::Nominal:
      return Span{"Nominal", ""};
    case proto::Thermal::Fair:
      return Span{"Fair", ""};
    case proto::Thermal::Serious:
      return Span{"This computer is throttling", "warn"};
    case proto::Thermal::Critical:
      return Span{"This computer is overheating", "hot"};
  }
  return std::nullopt;
}

namespace {

// Reads the link with get, so a memo calling this runs again when the connection comes or goes.
bool connected(const connection::Engine& engine) {
  return std::holds_alternative<connection::link::Connected>(engine.link.get());
}

task::Task<void> poll_limiter(connection::Engine engine, std::uint64_t index,
                              rx::Signal<float> shown) {
  for (;;) {
    // Starting from 0 in each round clears the reading when the latest meters no longer list this
    // limiter.
    float now = 0;
    // Limiter numbers are one byte, so a row past 255 has none and reads 0.
    if (index <= 255)
      for (const auto& [number, reduction] : engine.meters.peek().limiters)
        if (number == index) {
          now = round1(reduction);
          break;
        }
    // Both sides are rounded, so movement smaller than the shown tenth causes no render.
    if (now != shown.peek()) shown.set(now);
    co_await task::sleep(kLimiterPoll);
  }
}

}  // namespace

VNode mute_all_label() {
  auto& engine = use_context<connection::Engine>();
  // The mirror keeps its last state after a hang-up, hence the check of the link as well as of the
  // flag.
  auto muted = use_memo([engine] {
    const auto* s = engine.keyed->rest();
    return connected(engine) && s && s->mute_all;
  });
  if (!muted.get()) return placeholder();
  return el("span").cls("label cv-mute-all-label").child(text("MUTE ALL"));
}

VNode limiter_reduction(const limiter_reductionProps& p) {
  auto& engine = use_context<connection::Engine>();
  auto shown = use_signal(0.0f);
  const auto index = p.index;
  (void)use_task([engine, index, shown] { return poll_limiter(engine, index, shown); });
  const float v = shown.get();
  // Hides 0, negative and NaN readings; 0.1 is the smallest rounded reading that shows.
  if (!(v >= 0.1f)) return placeholder();
  // The reduction is held as a positive number and the minus sign is added here.
  return el("span").cls("label warn").child(text("\u2212" + fmt::format("{:.1f}", v)));
}

VNode latency_bar() {
  auto& engine = use_context<connection::Engine>();
  auto rows = use_memo([engine]() -> std::vector<LatencyRow> {
    // Null until the first state arrives, which leaves the bar without rows.
    const auto* s = engine.keyed->shape();
    if (!s) return {};
    return latency_rows(*s, proto::latency(*s));
  });
  std::vector<VNode> out;
  const auto& list = rows.get();
  for (std::size_t k = 0; k < list.size(); ++k) {
    const auto& r = list[k];
    // The key is the row's position, also the limiter's number, so a renamed group keeps its row
    // and its polling task.
    out.push_back(
        el("div")
            .cls("cv-latency")
            .with_key(std::to_string(k))
            .child(el("span").cls("label").child(text(r.name)))
            .child(el("div")
                       .cls(r.over ? "cv-latency-track over" : "cv-latency-track")
                       .child(el("div").cls("cv-latency-fill").attr("style", fill_style(r))))
            .child(el("span")
                       .cls(r.over ? "label warn" : "label")
                       .child(text(fmt::format("{:.1f} ms", r.total_ms))))
            .child(component(limiter_reduction, limiter_reductionProps{.index = k})));
  }
  return fragment(std::move(out));
}

VNode health_readout() {
  auto& engine = use_context<connection::Engine>();
  using Health = std::optional<std::pair<proto::Headroom, proto::Thermal>>;
  auto health = use_memo([engine]() -> Health {
    const auto* s = engine.keyed->rest();
    // An absent pair hides both spans, since the mirrored readings would be out of date without a
    // link.
    if (!connected(engine) || !s) return std::nullopt;
    return std::pair{s->headroom, s->thermal};
  });
  const auto& h = health.get();
  if (!h) return placeholder();
  const auto span = [](const std::optional<Span>& s) {
    if (!s) return placeholder();
    return el("span").cls("label " + s->second).child(text(s->first));
  };
  return fragment({span(headroom_span(h->first)), span(thermal_span(h->second))});
}

VNode bottom_bar() {
  return el("div")
      .cls("cv-bottom")
      .child(component(mute_all_label))
      .child(component(latency_bar))
      .child(component(health_readout));
}

}  // namespace ui::bottom_bar
