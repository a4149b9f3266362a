// The pool's chain reports and upstream latency switches: adopting or holding a running chain,
// refeeds of the strips downstream, the switch.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"
#include "src/engine/sandbox/switches.hpp"
#include "src/proto/rules/latency.hpp"

namespace engine::sandbox {

using namespace pooled;

namespace {
// Decides when a newly started chain goes into use. `running` adopts a reported chain at once
// unless its latency shifts when the signal arrives at other strips with chains in use; then it
// waits in `holding_`, and `ask_refeeds` has those strips start a second chain on their other
// feed. Their reports come back through `running` too, and `try_switch` waits until the requests
// are answered or failed before `switch_now` adopts the waiting chains together. `core_.held` has
// the chains in use, `holding_` those waiting. `time_out` keeps a silent host from blocking the
// switch for good.
constexpr std::size_t kMaxRefeeds = 32;
}

// Sorted by strip, so that `moved_arrivals` can compare two lists with `==` whatever order
// `core_.held` gives.
proto::ChainList Switches::chains() const {
  proto::ChainList out;
  for (const auto& [strip, h] : core_.held)
    out.emplace_back(strip, proto::ChainInfo{h.latency, h.after, h.host});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

void Switches::running(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                       const shm::from_host::Running& r) {
  const auto it = core_.sandboxes.find(strip);
  if (it == core_.sandboxes.end() || it->second.member != member) return;
  Sandbox& sb = it->second;
  sb.loading.clear();
  Held h;
  h.latency = r.latency;
  // Only the first five entries count, and none may exceed the chain's total: with a latency of
  // 256, an `after` of 64 and 300 becomes 64 and 256.
  for (std::size_t i = 0; i < r.after.size() && i < 5; ++i)
    h.after.push_back(std::min(r.after[i], r.latency));
  // A gather of 0 counts as 1. With a block of 128, gather 1 gives 128 * 1 = 128 and gather 2
  // gives 128 * 3 = 384. The block is widened to 64 bits so that the product is not cut before
  // `cap` sees it.
  h.host = cap(std::uint64_t{sb.spec.block} * (2 * std::max<std::uint32_t>(sb.spec.gather, 1) - 1));
  h.member = member;
  h.epoch = r.epoch;
  h.width = r.width;
  h.feed = r.feed != 0 ? 1 : 0;
  const auto cur = core_.held.find(strip);
  const bool has_cur = cur != core_.held.end() && cur->second.member == member;
  const auto rf = refeeds_.find(strip);
  // The answer to a refeed is known by its feed, the opposite of the one in use. A report on the
  // same feed counts as an ordinary chain, even while a refeed is pending.
  h.refeed = rf != refeeds_.end() && !rf->second.failed && has_cur && h.feed != cur->second.feed;
  std::vector<proto::StripId> downstream;
  if (!h.refeed) {
    if (!has_cur || state.session.loading) {
      adopt(strip, h);
      return;
    }
    downstream = moved_arrivals(state, std::make_pair(strip, h));
    if (downstream.empty()) {
      // An older chain of this strip may have been waiting. Taking it out can remove the last
      // thing the other held chains waited for, so they are tried again.
      const bool removed = holding_.erase(strip) > 0;
      adopt(strip, h);
      if (removed) try_switch(state);
      return;
    }
  }
  sandbox_log().info(
      "chain running, held for the strips downstream strip={} epoch={} latency={} feed={} "
      "refeed={}",
      strip.value, h.epoch, h.latency, h.feed, h.refeed);
  // Set by the first held chain and not moved by later ones, so a run of reports cannot push back
  // the limit in `time_out`.
  if (!hold_since_) hold_since_ = core_.now();
  // Must be read before the strip is entered in `holding_`. For the first held chain `downstream`
  // is already known; after that the waiting chains are judged together, since their latencies act
  // on the arrivals jointly.
  const bool first = holding_.empty() && !h.refeed;
  holding_[strip] = h;
  ask_refeeds(state.strips, first ? downstream : moved_arrivals(state, std::nullopt));
  try_switch(state);
}

// The member is checked again because a held report may have waited while its strip got another
// one.
void Switches::adopt(proto::StripId strip, const Held& report) {
  const auto it = core_.sandboxes.find(strip);
  if (it == core_.sandboxes.end() || it->second.member != report.member) return;
  Sandbox& sb = it->second;
  // With the flags gone, captures from this chain are taken, and `all_chains_running` no longer
  // counts the strip as awaiting settings.
  sb.sent.clear();
  sb.running_since = core_.now();
  sb.window = {};
  if (report.after.empty() && sb.idle_since) sb.idle_since = core_.now();
  sandbox_log().info(
      "chain running strip={} epoch={} latency={} host={} after=[{}] width={} feed={}", strip.value,
      report.epoch, report.latency, report.host, fmt::join(report.after, ","), report.width,
      report.feed);
  Held adopted = report;
  adopted.refeed = false;
  adopted.superseded = false;
  core_.held[strip] = std::move(adopted);
  core_.handles_changed = true;
  sb.ctl.send(shm::to_host::Heard{report.epoch});
}

// Compares arrival times under the chains in use with those under the proposed ones: `one` alone,
// or without it everything in `holding_`. A strip whose signal came at 0 and would come at 256 is
// listed. Equal chain lists, no open device or a block outside 1 to 1024 give none.
std::vector<proto::StripId> Switches::moved_arrivals(
    const proto::MixerState& state,
    const std::optional<std::pair<proto::StripId, Held>>& one) const {
  const auto current = chains();
  auto proposed = current;
  const auto put = [&](proto::StripId strip, const Held& h) {
    const proto::ChainInfo info{h.latency, h.after, h.host};
    const auto at = std::find_if(proposed.begin(), proposed.end(),
                                 [&](const auto& e) { return e.first == strip; });
    if (at != proposed.end())
      at->second = info;
    else
      proposed.emplace_back(strip, info);
  };
  if (one)
    put(one->first, one->second);
  else
    for (const auto& [strip, h] : holding_) put(strip, h);
  std::sort(proposed.begin(), proposed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (proposed == current) return {};
  const auto* open = proto::open_of(state.device_state);
  if (!open || open->block < 1 || open->block > 1024) return {};
  const auto before = proto::latency_with_chains(state, current);
  const auto after = proto::latency_with_chains(state, proposed);
  std::vector<proto::StripId> out;
  for (const auto& s : state.strips) {
    if (one && s.id == one->first) continue;
    if (!has_inserts(s)) continue;
    const auto sb = core_.sandboxes.find(s.id);
    const auto h = core_.held.find(s.id);
    // A strip with no chain of its present member in use has nothing to duplicate.
    if (sb == core_.sandboxes.end() || h == core_.held.end() ||
        h->second.member != sb->second.member)
      continue;
    const auto a = before.arrival.find(s.id);
    const auto b = after.arrival.find(s.id);
    // An arrival found on one side only counts as moved too.
    const bool differ = (a == before.arrival.end()) != (b == after.arrival.end()) ||
                        (a != before.arrival.end() && a->second != b->second);
    if (differ) out.push_back(s.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// True only when a request went out, which tells `try_switch` to wait. Strips over the limit do
// not count, since no answer will come for them.
bool Switches::ask_refeeds(const std::vector<proto::Strip>& strips,
                           const std::vector<proto::StripId>& ids) {
  bool asked = false;
  std::size_t over = 0;
  for (const auto g : ids) {
    const auto* s = strip_of(strips, g);
    const auto sb = core_.sandboxes.find(g);
    // A failed entry blocks a second request as well; otherwise each `try_switch` would ask the
    // same strip again.
    if (refeeds_.contains(g) || !s || sb == core_.sandboxes.end()) continue;
    const auto in_flight = static_cast<std::size_t>(std::count_if(
        refeeds_.begin(), refeeds_.end(), [](const auto& e) { return !e.second.failed; }));
    // With 40 strips and nothing in flight, 32 are asked and 8 are entered as failed at once, so
    // the switch does not wait for them; those 8 share one notice.
    if (in_flight >= kMaxRefeeds) {
      ++over;
      refeeds_[g] = Refeed{core_.now(), sb->second.member, true};
      continue;
    }
    sandbox_log().info("duplicating inserts for an upstream change strip={}", g.value);
    const auto h = core_.held.find(g);
    // The feed not in use: 1 when the current chain has 0 or there is none, 0 when it has 1.
    const std::uint8_t other = (h == core_.held.end() || h->second.feed == 0) ? 1 : 0;
    sb->second.ctl.send(shm::to_host::Chain{width_of(*s), s->inserts, {}, other, std::nullopt});
    // A chain already waiting for this strip is to be replaced by the one just asked for; the mark
    // keeps the switch from going ahead with the old one.
    if (const auto hold = holding_.find(g); hold != holding_.end()) hold->second.superseded = true;
    refeeds_[g] = Refeed{core_.now(), sb->second.member, false};
    asked = true;
  }
  if (over > 0) {
    sandbox_log().warn("more strips downstream than duplicates over={}", over);
    core_.budget.notices.push_back(
        fmt::format("{} strips downstream of a latency change play a dry moment: more than {} to "
                    "duplicate at once",
                    over, kMaxRefeeds));
  }
  return asked;
}

// The failed entry stays in `refeeds_` until the round ends. Only the first failure gives true, so
// the user is told once.
bool Switches::refeed_lost(proto::StripId strip, const std::string& reason) {
  const auto it = refeeds_.find(strip);
  if (it == refeeds_.end() || it->second.failed) return false;
  it->second.failed = true;
  // With its replacement lost, the strip's own waiting chain counts again and can be adopted.
  if (const auto h = holding_.find(strip); h != holding_.end() && !h->second.refeed)
    h->second.superseded = false;
  sandbox_log().warn("inserts not duplicated: {} strip={}", reason, strip.value);
  return true;
}

void Switches::tell_lost(const std::vector<proto::Strip>& strips,
                         const std::vector<proto::StripId>& lost, const std::string& reason) {
  if (lost.empty()) return;
  std::string names, upstream;
  for (const auto id : lost) names += (names.empty() ? "" : ", ") + core_.name_of(strips, id);
  std::vector<proto::StripId> up;
  // The strips named as the cause are those with an ordinary chain waiting; refeeds are effects of
  // the change, and a lost strip is not named as its own cause.
  for (const auto& [id, h] : holding_)
    if (!h.refeed && std::find(lost.begin(), lost.end(), id) == lost.end()) up.push_back(id);
  std::sort(up.begin(), up.end());
  for (const auto id : up) upstream += (upstream.empty() ? "" : ", ") + core_.name_of(strips, id);
  core_.budget.notices.push_back(
      fmt::format("{}: inserts not duplicated for the latency change on {} ({}): a dry moment",
                  names, upstream.empty() ? "a strip upstream" : upstream, reason));
}

void Switches::refeed_failed(const proto::MixerState& state, proto::StripId strip,
                             std::uint64_t member, const std::string& why) {
  const auto it = refeeds_.find(strip);
  if (it == refeeds_.end() || it->second.member != member) return;
  if (refeed_lost(strip, why)) {
    tell_lost(state.strips, {strip}, why);
    try_switch(state);
  }
}

void Switches::clear() {
  holding_.clear();
  refeeds_.clear();
  hold_since_.reset();
}

bool Switches::holds(proto::StripId strip, std::uint64_t member) const {
  const auto h = holding_.find(strip);
  return h != holding_.end() && h->second.member == member;
}

// Marks a waiting chain as outdated: `try_switch` holds everything back until a new report
// replaces the entry, and `switch_now` drops it rather than adopt it.
void Switches::supersede(proto::StripId strip, std::uint64_t member) {
  if (const auto h = holding_.find(strip); h != holding_.end() && h->second.member == member)
    h->second.superseded = true;
}

// Goes on only when each request that has not failed has its answer in `holding_` and no waiting
// chain is superseded. It is called after whatever may have removed the last obstacle.
void Switches::try_switch(const proto::MixerState& state) {
  for (const auto& [strip, rf] : refeeds_) {
    if (rf.failed) continue;
    if (holding_.empty()) return;
    const auto h = holding_.find(strip);
    if (h == holding_.end() || !h->second.refeed || h->second.superseded) return;
  }
  for (const auto& [strip, h] : holding_)
    if (h.superseded) return;
  // The waiting chains taken together may shift further strips; asking those starts another round
  // of waiting. A strip with an entry is not asked again, so the rounds come to an end.
  if (!holding_.empty() && ask_refeeds(state.strips, moved_arrivals(state, std::nullopt))) return;
  switch_now();
}

// Does not check whether answers are still due; that is up to the caller. A strip whose waiting
// chain is superseded keeps the one in use.
void Switches::switch_now() {
  auto taken = std::exchange(holding_, {});
  if (!taken.empty()) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, h] : taken) ids.push_back(id.value);
    std::sort(ids.begin(), ids.end());
    const auto failed = std::count_if(refeeds_.begin(), refeeds_.end(),
                                      [](const auto& e) { return e.second.failed; });
    sandbox_log().info("upstream change: switching strips=[{}] failed={}", fmt::join(ids, ","),
                       failed);
  }
  refeeds_.clear();
  hold_since_.reset();
  for (const auto& [strip, h] : taken)
    if (!h.superseded) adopt(strip, h);
}

// An entry removed here may have been what the others waited for, so the rest is tried at once.
void Switches::prune(const proto::MixerState& state) {
  const auto stale = [&](proto::StripId strip, std::uint64_t member) {
    const auto sb = core_.sandboxes.find(strip);
    return !strip_of(state.strips, strip) || sb == core_.sandboxes.end() ||
           sb->second.member != member;
  };
  std::erase_if(holding_, [&](const auto& e) { return stale(e.first, e.second.member); });
  std::erase_if(refeeds_, [&](const auto& e) { return stale(e.first, e.second.member); });
  if (!holding_.empty() || !refeeds_.empty())
    try_switch(state);
  else
    hold_since_.reset();
}

void Switches::time_out(const proto::MixerState& state) {
  const Instant t = core_.now();
  // The count must be above 14, so 15 is the first that ends the hold.
  const bool too_long = hold_since_ && t >= *hold_since_ && whole_seconds(t, *hold_since_) > 14;
  std::vector<proto::StripId> timed_out;
  for (const auto& [strip, rf] : refeeds_) {
    const auto h = holding_.find(strip);
    // A refeed already answered is not late, however long ago it was asked; it only waits for the
    // others.
    if (h != holding_.end() && h->second.refeed && !h->second.superseded) continue;
    if (too_long || whole_seconds(t, rf.asked) > 14) timed_out.push_back(strip);
  }
  std::sort(timed_out.begin(), timed_out.end());
  std::vector<proto::StripId> lost;
  for (const auto strip : timed_out)
    if (refeed_lost(strip, "it took too long")) lost.push_back(strip);
  // Comes before the switch, which empties `holding_`: the notice takes the names of the upstream
  // strips from there.
  tell_lost(state.strips, lost, "it took too long");
  if (too_long) {
    sandbox_log().warn("an upstream latency change held too long: switching");
    // `try_switch` would go on waiting for a superseded chain, so the limit switches directly.
    switch_now();
  } else if (!lost.empty()) {
    try_switch(state);
  }
}

// With no open device the answer is false; with no strips, or a block outside 1 to 1024, it is
// true without a look at the chains.
bool Switches::all_chains_running(const proto::MixerState& state) const {
  const auto* open = proto::open_of(state.device_state);
  if (!open) return false;
  if (state.strips.empty() || open->block < 1 || open->block > 1024) return true;
  const auto flagged = [](const std::vector<std::uint8_t>& v) {
    return std::any_of(v.begin(), v.end(), [](auto f) { return f == 1; });
  };
  for (const auto& s : state.strips) {
    if (!has_inserts(s) || s.edits || core_.muted(s.id)) continue;
    const auto sb = core_.sandboxes.find(s.id);
    // A chain in use is not enough: a flag of 1 in `to_send` means settings still have to go out,
    // one in `sent` that they have gone but are not confirmed.
    if (sb == core_.sandboxes.end() || flagged(sb->second.to_send) || flagged(sb->second.sent))
      return false;
    const auto h = core_.held.find(s.id);
    if (h == core_.held.end() || h->second.member != sb->second.member) return false;
  }
  return true;
}

}  // namespace engine::sandbox
