/*
 * Grades a soak in a single pass: the end state, running time and event overflow are checked
 * first, then the events in stored order, and the first one that cannot be tolerated ends the pass
 * with Failed.
 */
#include "src/proto/records/reports/soak.hpp"

#include <limits>

namespace proto {

namespace {

constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

// Thermal levels up to Fair are not trouble.
bool harmless(const SoakEvent& e) {
  const auto* t = std::get_if<soak_what::Thermal>(&e.what);
  return t && t->level < Thermal::Serious;
}

}  // namespace

std::optional<SoakGrade> BenchSoak::verdict() const {
  if (!std::holds_alternative<soak_end::Completed>(end)) return std::nullopt;
  const std::uint64_t held = std::min<std::uint64_t>(std::uint64_t{takes} * 10, kTop);
  // The 95 % test in whole numbers: 3600 s asked needs 342000, which 342 takes just reach (3420 *
  // 100).
  const bool long_enough = held * 100 >= std::uint64_t{secs_asked} * 95;
  if (!long_enough || more_events != 0) return SoakGrade::Failed;
  std::uint64_t lone = 0;
  std::optional<std::uint32_t> previous;
  for (const SoakEvent& e : events) {
    if (harmless(e)) continue;
    // Only an isolated concealed packet, at most one an hour, is tolerated.
    if (!std::holds_alternative<soak_what::Concealed>(e.what) || e.n != 1) return SoakGrade::Failed;
    // An event stored with an earlier time than the previous one also fails here.
    if (previous && e.secs < std::min<std::uint64_t>(std::uint64_t{*previous} + 3600, kTop))
      return SoakGrade::Failed;
    previous = e.secs;
    ++lone;
  }
  if (lone == 0) return SoakGrade::Clean;
  // Hours are rounded up and never fall below one: 3600 s allows 1, 3601 s allows 2, 0 s allows 1.
  const std::uint64_t allowed =
      std::max<std::uint64_t>(1, (std::uint64_t{secs_asked} + 3599) / 3600);
  return lone > allowed ? SoakGrade::Failed : SoakGrade::Warning;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::SoakEnd)
CV_SERDE_INSTANTIATE(proto::SoakWhat)
CV_SERDE_INSTANTIATE(proto::SoakEvent)
CV_SERDE_INSTANTIATE(proto::SoakSnap)
CV_SERDE_INSTANTIATE(proto::SoakGrade)
CV_SERDE_INSTANTIATE(proto::BenchSoak)
