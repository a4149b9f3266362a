/*
 * Decides on each step what the network has to be told, by comparing the current state with what
 * was last told. pass() does nothing until the device is listed; then it handles clock state,
 * rename, push, notices and heartbeat in that order, and the order matters because messages sent
 * through send() share one sequence number. query() answers from the same sequence, while
 * heartbeats use their own function and counter.
 */
#include "src/engine/net/tell.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "aoip/src/consts.hpp"
#include "src/engine/net/sap.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/serde/utf8.hpp"

namespace engine::net {

// The whole string must be valid UTF-8 even though just its first character counts, and the match
// is case-sensitive: "cab" gives c, "B" gives b.
char presence_mode(const char* env) {
  if (!env || !serde::utf8::valid(env)) return 'b';
  if (env[0] == 'a' || env[0] == 'b' || env[0] == 'c') return env[0];
  return 'b';
}

void Tell::pass(std::uint64_t now, const aoip::presence::Info& info, const TellInputs& in) {
  const bool locked = info.locked == 1;
  // A clock change while unlisted is not lost: `told_locked_` keeps the old value and the next
  // listed pass tells the difference.
  if (in.listed) {
    if (!told_locked_) {
      told_locked_ = locked;  // the first listed pass tells nothing
    } else if (*told_locked_ != locked) {
      send(*aoip::presence::answer(0x0021, seq_, info));
      told_locked_ = locked;
      log_(false, fmt::format("network audio: presence clock state told locked={}", locked));
    }
    // The flag is not cleared here; a caller that leaves it set gets both notices again on the
    // next pass.
    if (in.rename_to_tell) {
      send(aoip::presence::notice(aoip::consts::notice_rename, seq_, info.device, {}));
      send(aoip::presence::notice(aoip::consts::notice_rename_2, seq_, info.device, {}));
      log_(false, fmt::format("network audio: the rename told name={}", log_field(in.name)));
    }
    // Any earlier message, even a clock change or rename in this same pass, has moved `seq_` off 0
    // and cancels the push.
    if (mode_ == 'c' && !pushed_ && seq_ == 0 && now - in.listed_at < 250'000'000) {
      pushed_ = true;
      for (auto q : aoip::consts::listing_push) send(*aoip::presence::answer(q, seq_, info));
      log_(false, "network audio: presence pushed at listing");
    }
    if (!last_check_ || now - *last_check_ >= 250'000'000) {
      notices(info, in);
      last_check_ = now;
    }
    if (beat_due(now)) beat(now, info, in);
  }
}

void Tell::notices(const aoip::presence::Info& info, const TellInputs& in) {
  // A value must be seen at two checks in a row. The first stable one becomes the baseline without
  // a notice, and a change that reverts before the second check is never told.
  if (digest_prev_ != in.rx_digest) {
    digest_prev_ = in.rx_digest;  // a candidate: told only if it holds until the next check
  } else if (!digest_told_) {
    digest_told_ = in.rx_digest;
  } else if (*digest_told_ != in.rx_digest) {
    const std::uint8_t a[] = {0x10}, b[] = {0x01};
    send(aoip::presence::notice(aoip::consts::notice_rx_state, seq_, info.device, a));
    send(aoip::presence::notice(aoip::consts::notice_rx_state_2, seq_, info.device, b));
    digest_told_ = in.rx_digest;
  }
  // Sorted so that the caller's order does not count as a change and the binary searches below
  // work.
  auto flows = in.flows;
  std::sort(flows.begin(), flows.end());
  if (flows_prev_ != flows) {
    flows_prev_ = flows;
  } else if (!flows_told_) {
    flows_told_ = flows;
  } else if (*flows_told_ != flows) {
    // Collects the ids of flows that were removed or added: from {1} to {1, 9} gives 9. A flow
    // that keeps its id but changes its address differs both ways and enters its id twice.
    std::vector<std::uint16_t> ids;
    for (const auto& f : *flows_told_)
      if (!std::binary_search(flows.begin(), flows.end(), f)) ids.push_back(std::get<1>(f));
    for (const auto& f : flows)
      if (!std::binary_search(flows_told_->begin(), flows_told_->end(), f))
        ids.push_back(std::get<1>(f));
    send(aoip::presence::notice(aoip::consts::notice_flows, seq_, info.device,
                                aoip::presence::flow_mask(ids)));
    flows_told_ = flows;
  }
}

void Tell::beat(std::uint64_t now, const aoip::presence::Info& info, const TellInputs& in) {
  const auto latency = static_cast<std::uint32_t>(std::max<std::int64_t>(in.worst_latency_us, 0));
  const auto sync_us =
      static_cast<std::uint32_t>(std::max<std::int64_t>(in.worst_sync_late_ns, 0) / 1000);
  // With a deadline of 1000 µs this starts at 850. The report also needs 50 µs above the typical
  // value, so a steadily high latency is not logged every second.
  if (latency >= 1 && latency + 150 >= in.deadline_us) {
    auto upper_median = [&](int member) -> std::uint32_t {
      std::vector<std::uint32_t> v;
      for (auto [l, s] : lateness_) v.push_back(member == 0 ? l : s);
      if (v.empty()) return 0;
      std::sort(v.begin(), v.end());
      // With ten entries this is the sixth smallest.
      return v[v.size() / 2];
    };
    const auto typical = upper_median(0), typical_sync = upper_median(1);
    if (latency > typical + 50)
      log_(false, fmt::format("network audio: a native packet near its deadline latency_us={} "
                              "deadline_us={} sync_late_us={} typical_latency_us={} "
                              "typical_sync_late_us={}",
                              latency, in.deadline_us, sync_us, typical, typical_sync));
  }
  // Added after the comparison, so a late packet does not raise the typical value it is measured
  // against.
  if (latency >= 1) {
    if (lateness_.size() == 10) lateness_.erase(lateness_.begin());
    lateness_.emplace_back(latency, sync_us);
  }
  const double secs = std::max((now - last_beat_) / 1e9, 0.5);
  // A total that went backwards gives 0 instead of an unsigned wrap.
  const auto rate_of = [&](std::uint64_t total, std::uint64_t prev) {
    return static_cast<std::uint32_t>(total >= prev ? (total - prev) / secs : 0);
  };
  aoip::presence::Heartbeat h;  // no channel flags: every channel reads "no signal"
  h.counter = beats_;
  h.locked = info.locked == 1;
  // Rounds up: 400 µs at 48 kHz is 19.2 frames and gives 20. The product is 64-bit because 32 bits
  // would overflow above about 89 ms at that rate.
  h.latency_frames = static_cast<std::uint32_t>(
      (std::uint64_t{latency} * proto::rate_or_one(in.rate) + 999'999) / 1'000'000);
  h.tx_bytes_per_s = rate_of(in.tx_bytes, tx_prev_);
  h.rx_bytes_per_s = rate_of(in.rx_bytes, rx_prev_);
  for (const auto& m : aoip::presence::heartbeat(h, info)) heartbeat_(m);
  ++beats_;
  tx_prev_ = in.tx_bytes;
  rx_prev_ = in.rx_bytes;
  last_beat_ = now;
}

bool Tell::query(std::span<const std::uint8_t> datagram, const aoip::presence::Info& info,
                 bool has_sockets) {
  const auto code = aoip::presence::query_code(datagram, has_sockets);
  if (!code) return false;
  auto a = aoip::presence::answer(*code, seq_, info);
  if (!a) return false;
  send(*a);
  // Repeated queries are answered each time but logged once per code.
  if (answered_.insert(*code).second)
    log_(false, fmt::format("network audio: presence query answered query={:04x} bytes={}", *code,
                            a->size()));
  return true;
}

}  // namespace engine::net
