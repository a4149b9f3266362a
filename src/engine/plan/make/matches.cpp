// Ending stage matches: the audio side adds up the energy before and after the matched stage
// while the strip's match byte names it; the owner's tick reads the sums here and turns three
// seconds' worth of measured frames into a gain.

#include <algorithm>
#include <cmath>

#include "src/engine/plan/make/rt.hpp"

namespace engine::plan {

namespace {

constexpr float kMaxMatchDb = 24.0f;

}  // namespace

std::vector<MatchDone> Rt::finish_matches() {
  const std::uint64_t now = clock_.now_ns();
  std::vector<proto::StripId> order;
  order.reserve(matches_.size());
  for (const auto& [id, run] : matches_) order.push_back(id);
  std::sort(order.begin(), order.end());

  std::vector<MatchDone> done;
  for (const proto::StripId id : order) {
    MatchRun& run = matches_.at(id);
    const auto rec = records_.strips.find(id);
    if (rec == records_.strips.end()) {
      done.push_back({id, run.stage, std::nullopt, "the strip was removed"});
      matches_.erase(id);
      continue;
    }
    StripRt& r = *rec->second;
    const MatchSnapshot cur{r.match_in.load(std::memory_order_relaxed),
                            r.match_out.load(std::memory_order_relaxed),
                            r.match_frames.load(std::memory_order_relaxed)};
    // Sums that went down were restarted by the audio side: count again from here.
    if (cur.in < run.last.in || cur.out < run.last.out || cur.frames < run.last.frames)
      run.start = cur;
    run.last = cur;

    MatchDone d{id, run.stage, std::nullopt, {}};
    if (std::uint64_t(cur.frames - run.start.frames) >= 3ull * run.rate) {
      const double in = cur.in - run.start.in;
      const double out = cur.out - run.start.out;
      if (in > 0.0 && out > 0.0)
        d.gain_db = static_cast<float>(
            std::clamp(10.0 * std::log10(in / out), double(-kMaxMatchDb), double(kMaxMatchDb)));
      else
        d.error = "it put out silence";
    } else if (now >= run.started && now - run.started >= kMatchGiveUpNs) {
      d.error = "no signal above −60 dBFS to match";
    } else {
      continue;
    }
    r.match_stage.store(0, std::memory_order_relaxed);
    done.push_back(std::move(d));
    matches_.erase(id);
  }
  return done;
}

}  // namespace engine::plan
