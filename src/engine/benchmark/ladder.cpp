/*
 * Searches for the largest channel count that holds. `judge` turns a step's figures into a
 * verdict, or into none while reports are too few; `Ladder::after` takes the verdict and moves the
 * rung: doubling first, then closing the gap between the best pass and the lowest failure, then
 * confirming the winner. A failed confirm sends the search back down with a stricter rule. The
 * rung is what the next step runs, so `after` has to be called once per judged step and in order;
 * `result` and `done_notice` read the end.
 */
#include "src/engine/benchmark/ladder.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace engine::benchmark {

namespace {

namespace bl = proto::bench_limit;

std::uint16_t down8(std::uint32_t v) {
  // Capped before the cast, so a large sum becomes 65528 instead of wrapping to a small count.
  return static_cast<std::uint16_t>(std::min(v, 65535u) & ~7u);
}

// Half of `f` rounded down to a multiple of 8; 0 below 33.
std::uint16_t halve(std::uint16_t f) {
  // 40 gives 16 and 128 gives 64. From 32 down it goes straight to 0, the step with no test
  // channels.
  return f < 33 ? 0 : static_cast<std::uint16_t>(f / 16 * 8);
}

// Between the best pass and a failure at f: the middle on the grid of 8, at least best + 8.
Rung between(std::uint16_t best, std::uint16_t f) {
  if (f <= best || f - best <= 8) return rung::Confirm{best};
  std::uint16_t m = down8((std::uint32_t{f} + best) / 2);
  // A best off the grid can round to itself or below: best 99 and failure 108 have the middle 103,
  // which rounds to 96, so 107 is taken. The gap is over 8 here, so the result stays under f.
  if (m <= best) m = static_cast<std::uint16_t>(best + 8);
  return rung::Measure{m};
}

}  // namespace

Ladder::Ladder(std::uint16_t top_)
    : rung(rung::Measure{std::min<std::uint16_t>(128, top_)}), top(top_) {}

// 0 is a real rung as well as the answer for a finished ladder; `finished` tells them apart.
std::uint16_t rung_k(const Rung& r) {
  if (const auto* m = std::get_if<rung::Measure>(&r)) return m->k;
  if (const auto* c = std::get_if<rung::Confirm>(&r)) return c->k;
  return 0;
}

bool finished(const Rung& r) {
  return std::holds_alternative<rung::Held>(r) || std::holds_alternative<rung::NoneHeld>(r);
}

// Faults are checked first, so they fail a step without waiting for its reports; spare and the
// doubtful signs count only once there are enough. The order of the checks also decides which
// cause is named when several apply.
Judged judge(const proto::BenchStats& s, bool device_open, std::uint32_t reports, bool confirm,
             proto::BenchMode mode, bool stalled_25s) {
  const auto fail = [](proto::BenchLimit l) { return Judged{Verdict{std::move(l)}, false}; };
  if (!device_open) return fail(bl::Engine{});
  // A block over its period fails the step either way; its cause is the machine only when the
  // probe saw the machine stall under every one of them.
  if (s.over_period > 0)
    return fail(proto::machine_held(s) ? proto::BenchLimit{bl::Headroom{proto::Limit::Machine}}
                                       : proto::BenchLimit{bl::Engine{}});
  if (s.device > 0) return fail(bl::Device{});
  if (s.late > 0) return fail(bl::Plugins{});
  if (s.concealed >= 2) return fail(bl::Network{});
  const std::uint32_t needed = !confirm ? 2 : mode == proto::BenchMode::Long ? 60 : 6;
  if (reports < needed) return Judged{std::nullopt, stalled_25s};
  if (s.spare_pct < 20) return fail(bl::Headroom{s.by});
  if (s.concealed == 1 || (s.margin_min_us && *s.margin_min_us < 0))
    return Judged{Verdict{Unsure{}}, false};
  return Judged{Verdict{Pass{}}, false};
}

std::string verdict_name(const Verdict& v) {
  if (std::holds_alternative<Pass>(v)) return "pass";
  if (std::holds_alternative<Unsure>(v)) return "unsure";
  const auto* h = std::get_if<bl::Headroom>(&std::get<proto::BenchLimit>(v));
  if (h && h->limit == proto::Limit::Machine) return "fail Machine";
  // Indexed by the variant's alternative, so the names have to keep the order of `BenchLimit`.
  static constexpr const char* kNames[] = {"Engine", "Plugins",  "Network",
                                           "Device", "Headroom", "Cap"};
  return fmt::format("fail {}", kNames[std::get<proto::BenchLimit>(v).index()]);
}

void Ladder::after(const Verdict& given, const proto::BenchStats& stats) {
  const bool confirm = std::holds_alternative<rung::Confirm>(rung);
  const std::uint16_t k = rung_k(rung);
  if (!std::holds_alternative<Unsure>(given))
    ladder.push_back({k, std::holds_alternative<Pass>(given), stats});
  Verdict v = given;
  if (std::holds_alternative<Unsure>(v)) {
    // A first unsure verdict repeats the rung; a second in a row at the same k counts as a network
    // failure, so the ladder can't repeat forever.
    if (unsure_k == k) {
      v = proto::BenchLimit{bl::Network{}};
    } else {
      unsure_k = k;
      return;  // the same rung again
    }
  }
  unsure_k.reset();
  if (!confirm) {
    // After a failed confirm the bar is higher: with a raise of 4, a step with 22 % spare now
    // fails.
    if (std::holds_alternative<Pass>(v) && stats.spare_pct < 20 + spare_raise)
      v = proto::BenchLimit{bl::Headroom{stats.by}};
    if (std::holds_alternative<Pass>(v)) {
      best = std::max<std::uint16_t>(best.value_or(0), k);
      passed.emplace_back(k, stats.spare_pct);
    } else if (!lowest_fail || k < lowest_fail->first) {
      lowest_fail = {k, std::get<proto::BenchLimit>(v)};
    }
    if (best && !lowest_fail) {
      // Below half the top the doubled count stays under it and can't overflow; from there the
      // next step is the top itself.
      if (*best < top / 2)
        rung = rung::Measure{static_cast<std::uint16_t>(*best * 2)};
      else if (*best < top)
        rung = rung::Measure{top};
      else
        rung = rung::Confirm{top};
    } else if (best) {
      rung = between(*best, lowest_fail->first);
    } else if (lowest_fail->first > 0) {
      rung = rung::Measure{halve(lowest_fail->first)};
    } else {
      rung = rung::NoneHeld{lowest_fail->second};
    }
    return;
  }
  if (std::holds_alternative<Pass>(v)) {
    rung =
        rung::Held{k, k >= top, lowest_fail ? lowest_fail->second : proto::BenchLimit{bl::Cap{}}};
    return;
  }
  const proto::BenchLimit limit = std::get<proto::BenchLimit>(v);
  const std::uint8_t fails_before = confirm_fails;
  if (confirm_fails != 255) ++confirm_fails;
  // The third failed confirm ends the search, and so does a failed confirm at 0, which has nothing
  // below it.
  if (fails_before >= 2 || k == 0) {
    rung = rung::NoneHeld{limit};
    return;
  }
  lowest_fail = {k, limit};
  const auto recompute = [this] {
    best.reset();
    for (const auto& [count, spare] : passed)
      best = std::max<std::uint16_t>(best.value_or(0), count);
  };
  std::optional<std::int16_t> spare_at_k;
  // Read before the erase below, which removes k's own pass.
  for (const auto& [count, spare] : passed)
    if (count == k) spare_at_k = spare;
  std::erase_if(passed, [k](const auto& p) { return p.first >= k; });
  if (const auto* h = std::get_if<bl::Headroom>(&limit); h && spare_at_k) {
    // The spare lost between the pass and the failed confirm, plus 1: from 1 to 6 points.
    const int lost = std::clamp(int{*spare_at_k} - stats.spare_pct + 1, 1, 6);
    spare_raise = static_cast<std::int16_t>(std::max<int>(spare_raise, lost));
    std::erase_if(passed, [this](const auto& p) { return p.second < 20 + spare_raise; });
  }
  recompute();
  if (!best)
    rung = rung::Measure{halve(k)};
  else
    rung = between(*best, k);
}

proto::BenchResult Ladder::result(proto::BenchResult r) const {
  r.ladder = ladder;
  r.at_k = {};
  if (const auto* h = std::get_if<rung::Held>(&rung)) {
    // From the end, so the confirm's figures are found before those of the shorter step at the
    // same count.
    for (auto it = ladder.rbegin(); it != ladder.rend(); ++it)
      if (it->count == h->k && it->held) {
        r.at_k = it->stats;
        break;
      }
    r.max_k = h->k;
    r.recommended = proto::recommended_of(h->k);
    r.capped = h->capped;
    r.limit = h->limit;
  } else if (const auto* n = std::get_if<rung::NoneHeld>(&rung)) {
    r.max_k.reset();
    r.recommended = 0;
    r.capped = false;
    r.limit = n->limit;
  }
  return r;
}

std::string done_notice(const proto::BenchResult& r) {
  if (r.max_k)
    return fmt::format(
        "Benchmark done: {} full channels held, plan with about {} (Settings › Performance › "
        "Benchmark)",
        *r.max_k, r.recommended);
  // A failed step at 0 means the session didn't fit even without test channels, which needs a
  // different text from a count that was lost in its confirm.
  const bool alone = std::any_of(r.ladder.begin(), r.ladder.end(),
                                 [](const proto::BenchStep& s) { return s.count == 0 && !s.held; });
  if (alone)
    return "Benchmark done: your plugins alone don't fit with room to spare (Settings › "
           "Performance › Benchmark)";
  return "Benchmark done: no channel count held through its confirm (Settings › Performance › "
         "Benchmark)";
}

}  // namespace engine::benchmark
