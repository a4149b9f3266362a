#include "src/engine/owner/load_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/engine/owner/log.hpp"

namespace engine {

namespace {

std::int64_t ms(LoadClock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

LoadFigures LoadWindows::before(LoadClock::time_point now, const LoadFigures& current) const {
  for (const auto& [at, figures] : history_)
    if (now - at <= std::chrono::seconds(2)) return figures;
  return current;
}

void LoadWindows::open(PerfPort& perf, std::string_view label, LoadClock::time_point now,
                       std::uint64_t wall_s,
                       const std::function<std::vector<device::Event>()>& clock_events,
                       const std::function<void()>& cut) {
  if (perf.window_state() == 0) {
    if (cut) cut();
    perf.fold(0, wall_s, clock_events ? clock_events() : std::vector<device::Event>{});
  }
  perf.open_window(label, now);
  if (taken_) return;
  const LoadFigures current = perf.figures();
  at_open_ = current;
  before_open_ = before(now, history_.empty() ? current : history_.back().second);
  taken_ = true;
}

std::vector<std::string> LoadWindows::step(
    PerfPort& perf, const LoadInputs& in, LoadClock::time_point now, std::uint64_t wall_s,
    const std::function<std::vector<device::Event>()>& clock_events,
    const std::function<void()>& cut) {
  std::vector<std::string> lines;
  // Loads of chains still loading, or of a partial set, say nothing of the lanes' headroom.
  perf.plugins_settled(!in.busy);
  const std::uint8_t stored = perf.window_state();
  const std::uint8_t next = perf.try_step(in.muted, in.busy, now).state;
  // The device's counts so far belong to the side of the change they happened on.
  if (next != stored && cut) cut();
  // Glitches while a take records are heard on the take: filed, but not silently dropped.
  const std::uint8_t fold_as = stored == 2 && in.recording ? 1 : stored;
  perf.fold(fold_as, wall_s, clock_events ? clock_events() : std::vector<device::Event>{});
  if (stored != 0 && next == 0) perf.end_window();

  const LoadFigures current = perf.figures();
  history_.emplace_back(now, current);
  while (!history_.empty() && now - history_.front().first > std::chrono::seconds(3))
    history_.pop_front();

  const WindowStep stepped = perf.step(in.muted, in.busy, now);
  if (stepped.open && !taken_ && !stepped.closed) {
    at_open_ = current;
    before_open_ = before(now, current);
    taken_ = true;
  }
  if (stepped.closed) {
    const WindowClosed& w = *stepped.closed;
    const LoadFigures inside = taken_ ? perf::minus(current, at_open_) : LoadFigures{};
    const LoadFigures before_2s = taken_ ? perf::minus(at_open_, before_open_) : LoadFigures{};
    taken_ = false;
    lines.push_back(fmt::format(
        "load window closed reason={} open_ms={} muted_ms={} held_ms={} capped={} inside: {} "
        "before_2s: {}",
        w.reason, ms(w.open), ms(w.muted), ms(w.held), w.capped, perf::describe(inside),
        perf::describe(before_2s)));
    closed_.push_back({now + std::chrono::seconds(12), w.reason, current});
    // A window that opened as the other closed starts from here: nothing of the old one's
    // stretch is its "before".
    if (stepped.open) {
      at_open_ = before_open_ = current;
      taken_ = true;
    }
  }
  std::erase_if(closed_, [&](const Closed& c) {
    if (c.deadline > now) return false;
    lines.push_back(
        fmt::format("after load reason={} 12s: {}", c.reason,
                    perf::describe(perf::minus(current, c.at_close))));
    return true;
  });
  if (stepped.closed && !stepped.closed->reason.empty())
    perf.window_counted(stepped.closed->reason, wall_s);
  for (const auto& l : lines) log().info("{}", l);
  return lines;
}

}  // namespace engine
