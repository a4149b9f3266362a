// The plan's watches (what the UI watches of the running plan, stage matches, spectra): apart
// from parts.cpp, so each compiles in a part of the memory.
#include "src/engine/owner/parts.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/analyser/analyser.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/meters.hpp"
#include "src/serde/overloaded.hpp"

namespace engine {

namespace {

// Stage numbers run 0 to 4 in the order of the cases. Any other number counts as off, so
// finish_matches answers a match on it with an error even when a gain was measured.
bool stage_on(const strip_dsp::params::Section& s, std::uint8_t stage) {
  switch (stage) {
    case 0:
      return s.gate.on;
    case 1:
      return s.eq.on;
    case 2:
      return s.comp.on;
    case 3:
      return s.deess.on;
    case 4:
      return s.sat.on;
    default:
      return false;
  }
}

// Both the refusals and the results of matches go out in this form, with the stage number cast to
// the plan's own type.
proto::delta::Matched matched(proto::StripId strip, std::uint8_t stage, proto::MatchOutcome out) {
  return proto::delta::Matched{
      strip, proto::MatchTarget{proto::match_target::Stage{static_cast<plan::Stage>(stage)}},
      std::move(out)};
}

}  // namespace

WatchPart::WatchPart(OwnerCore& h) : h_(h) {}

WatchPart::~WatchPart() = default;

void WatchPart::command(const proto::Command& command, Ran, const std::optional<proto::Strip>&) {
  plan::Rt& plan = *h_.plan;
  serde::visit_some(
      command,
      [&](const proto::cmd::WatchInputs& c) { plan.watch_inputs(h_.state, c.device, h_.now_ns()); },
      [&](const proto::cmd::WatchOutputs&) { plan.watch_outputs(h_.now_ns()); },
      [&](const proto::cmd::WatchStage& c) {
        plan.watch_stage(h_.state, c.strip, c.stage, h_.now_ns());
      },
      [&](const proto::cmd::MatchStage& c) {
        // A refused match is answered at once with an error. An accepted one gets no answer here:
        // its outcome is broadcast later by finish_matches, or by end_matches if the matches are
        // ended first.
        const auto stage = static_cast<std::uint8_t>(c.stage);
        if (!plan.match_stage(c.strip, stage, plan::plan_rate(h_.state)))
          h_.broadcast(
              matched(c.strip, stage, proto::match_outcome::Err{"the strip isn't running"}));
      },
      [&](const proto::cmd::CancelMatch& c) { plan.cancel_match(c.strip); },
      [&](const proto::cmd::AskReductionHistory& c) {
        // The history goes out as a broadcast, copied into the message's own container.
        const auto db = plan.reduction_history(c.strip, c.stage);
        h_.broadcast(proto::delta::ReductionHistory{c.strip, c.stage, {db.begin(), db.end()}});
      });
}

void WatchPart::tick(TickStep step) {
  if (step == TickStep::Watches) {
    // Watches the UI stopped asking for lapse.
    h_.plan->lapse_watches(h_.state, h_.now_ns());
    finish_matches();
  }
  // Ghosts go once their fades have played.
  if (step == TickStep::Ghosts) h_.hand_over(h_.plan->expire_ghosts());
}

// The running matches are copied out first, so that cancel_match isn't called while matches() is
// being walked. Sorting the copy makes the broadcasts go out by strip, then by stage, whatever
// order the plan holds them in.
void WatchPart::end_matches(const std::string& why) {
  std::vector<std::pair<proto::StripId, std::uint8_t>> running;
  for (const auto& [strip, run] : h_.plan->matches()) running.emplace_back(strip, run.stage);
  std::sort(running.begin(), running.end());
  for (const auto& [strip, stage] : running) {
    h_.plan->cancel_match(strip);
    h_.broadcast(matched(strip, stage, proto::match_outcome::Err{why}));
  }
}

// Strips still watched get new analysers at the next spectra call, which first discards what waits
// in their feeds.
void WatchPart::forget_analysers() {
  analysers_.clear();
}

void WatchPart::finish_matches() {
  for (auto& done : h_.plan->finish_matches()) {
    // What the live state says now outweighs what was measured.
    const proto::Strip* strip = proto::find_strip(h_.state.strips, done.strip);
    // The measurement's own error is the default and stands only if no later case applies. A
    // removed strip is tested before its section is read, and a stage now off outweighs a gain: a
    // match that measured 3 dB on a stage since switched off ends as an error.
    proto::MatchOutcome out = proto::match_outcome::Err{std::move(done.error)};
    if (!strip)
      out = proto::match_outcome::Err{"the strip was removed"};
    else if (!stage_on(strip->section, done.stage))
      out = proto::match_outcome::Err{"it was switched off"};
    else if (done.gain_db)
      out = proto::match_outcome::Ok{*done.gain_db};
    h_.broadcast(matched(done.strip, done.stage, std::move(out)));
  }
}

void WatchPart::spectra(proto::Meters& frame) {
  plan::Records& records = h_.plan->records();
  // A strip that is gone takes its analyser with it.
  std::erase_if(analysers_, [&](const auto& e) { return !records.strips.contains(e.first); });
  const std::uint32_t rate = plan::plan_rate(h_.state);
  for (const auto& s : h_.state.strips) {
    const auto it = records.strips.find(s.id);
    if (it == records.strips.end()) continue;
    plan::StripRt& r = *it->second;
    // The number is the watched stage plus one: 3 means stage 2. Anything outside 1 to 5 names no
    // stage to show.
    const unsigned watched = r.analysed.load(std::memory_order_relaxed);
    if (watched < 1 || watched > 5 || !r.taps.a || !r.taps.b) {
      // Dropping the analyser here makes a later watch start with a new one and discarded feeds,
      // not with the curves of the earlier watch.
      analysers_.erase(s.id);
      continue;
    }
    // A strip not in the map gets an empty pointer here, which the next test fills. An analyser
    // made for another rate is replaced in the same way.
    auto& a = analysers_[s.id];
    if (!a || a->rate() != rate) {
      // A new analyser starts from now: what waited in the feeds was played at another rate
      // or for nobody.
      analyser::discard_pending(*r.taps.a);
      analyser::discard_pending(*r.taps.b);
      a = std::make_unique<analyser::Analyser>(rate);
    }
    // One analyser serves both taps, slot 0 for tap a and slot 1 for tap b, so each slot must keep
    // to its own feed.
    proto::Spectrum spectrum{static_cast<plan::Stage>(watched - 1), a->curve(0, *r.taps.a),
                             a->curve(1, *r.taps.b)};
    frame.spectra.emplace_back(s.id, std::move(spectrum));
  }
}

}  // namespace engine
