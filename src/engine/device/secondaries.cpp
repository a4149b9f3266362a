/*
 * Runs the follower devices beside the clock device. Each tick holds the running streams against
 * the mixer state, closes what is lost or out of date, and starts opens for followers that are
 * wanted but absent. An open runs on a thread of its own and comes back as a message, which
 * accept() either adds to running_ or drops again. Maps keyed by device id carry what has to
 * outlive one stream: open attempts, reasons, retry times and what was already told. Notices and
 * events are queued along the way, and the const methods build the snapshots of states, meters and
 * links from the same members.
 */
#include "src/engine/device/secondaries.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <tuple>
#include <variant>

#include "src/engine/audio/log.hpp"
#include "src/engine/device/net_report.hpp"
#include "src/engine/device/open_secondary.hpp"
#include "src/engine/device/view.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace engine::device {

namespace {

using proto::device_state::Closed;
using proto::device_state::Open;

constexpr std::uint64_t kMsNs = 1'000'000;

// Null unless the clock device is Open. tick() returns before any open when this is null, which is
// why start_open() can dereference it without a test.
const Open* open_state(const proto::MixerState& s) { return std::get_if<Open>(&s.device_state); }

bool listed(const proto::MixerState& s, const std::string& id) {
  return std::any_of(s.devices.begin(), s.devices.end(), [&](const auto& d) { return d.id == id; });
}

// The acting master goes before the configured device. The result is empty when neither is set,
// and stale() counts an empty name as a mismatch while the clock device is Open.
std::string clock_name(const proto::MixerState& s) {
  if (s.acting_master) return *s.acting_master;
  return s.device ? s.device->id : std::string();
}

// A ring's first re-centre is its initial fill and no slip, so one is taken off per ring: rings
// with 1 and 3 re-centres give 0 + 2 = 2. A direction the device lacks has a null ring and adds
// nothing.
std::uint32_t slips_of(const secondary::Link& l) {
  std::uint32_t n = 0;
  for (auto* r : {l.input.get(), l.output.get()})
    if (r) {
      const std::uint32_t rc = r->recentres.load(std::memory_order_relaxed);
      n += rc > 0 ? rc - 1 : 0;
    }
  return n;
}
std::uint32_t underruns_of(const secondary::Link& l) {
  std::uint32_t n = 0;
  for (auto* r : {l.input.get(), l.output.get()})
    if (r) n += r->ran_out.load(std::memory_order_relaxed);
  return n;
}

const char* lock_name(proto::Lock l) {
  switch (l) {
    case proto::Lock::Locking: return "Locking";
    case proto::Lock::Locked: return "Locked";
    case proto::Lock::Slipping: return "Slipping";
    case proto::Lock::Unlockable: return "Unlockable";
    case proto::Lock::Lost: return "Lost";
  }
  // Reached for a value outside the enumerators, so the function returns a valid string for any
  // byte cast to a Lock.
  return "Locking";
}

}  // namespace

// Returns a string literal naming the first fault found, or null. tick() compares the text with
// "stream error", so a change of wording here has to be made there too. Heartbeats are judged for
// the directions that exist; a missing stream would look stalled at once.
const char* unhealthy(const audio::SecStream& f, std::uint64_t now_ms) {
  const audio::Shared& sh = *f.shared;
  const auto stalled = [&](const std::atomic<std::uint64_t>& beat) {
    const std::uint64_t at = beat.load(std::memory_order_relaxed);
    // The callback thread may stamp a beat after now_ms was read. Without the first test, now 1000
    // against a beat of 1001 would wrap to a huge unsigned gap and count as a stall. A gap of
    // exactly kStallMs still passes.
    return now_ms > at && now_ms - at > Secondaries::kStallMs;
  };
  if (audio::Shared::get(sh.error)) return "stream error";
  if (f.output && stalled(sh.output_heartbeat)) return "callback stalled";
  if (f.input && stalled(sh.input_heartbeat)) return "input stalled";
  // The pacer stamps the input heartbeat on every wake.
  if (f.net && stalled(sh.input_heartbeat)) return "pacer stalled";
  return nullptr;
}

// The set remembers which devices are already counted, so a device that stays away over many ticks
// raises one DeviceLost. accept() erases the id when it comes back, and the next loss counts
// again.
void count_lost(std::set<std::string>& lost, std::vector<SecEvent>& events, const std::string& id) {
  if (lost.insert(id).second) events.push_back({SecEvent::Kind::DeviceLost, id});
}

// Looks among the followers alone, so a device that has just left that list goes by its id, as
// does one with an empty name.
std::string display_name(const proto::MixerState& state, const std::string& id) {
  for (const auto& [info, clock] : proto::followers(state))
    if (info->id == id) return info->name.empty() ? id : info->name;
  return id;
}

// The default opener and dropper hold copies of time_ and threads_, not `this`: start_open()
// copies both functions into its thread, which then needs nothing of this object.
Secondaries::Secondaries(audio::Time time, Opener opener, Dropper dropper)
    : time_(time), opener_(std::move(opener)), dropper_(std::move(dropper)) {
  if (!opener_)
    opener_ = [t = time_](const audio::SecRequest& q) { return audio::open_secondary(q, t); };
  if (!dropper_)
    dropper_ = [threads = threads_](audio::SecStream s, bool linger) {
      // The shared box keeps the closure copyable while there is still one stream. The tracked
      // thread joins the drop thread, so it ends when the stream is gone and end_own_threads()
      // counts closes still under way.
      auto box = std::make_shared<audio::SecStream>(std::move(s));
      threads->start([box, linger] {
        audio::drop_secondary_off_thread(std::move(*box), linger).join();
      });
    };
}

std::optional<std::string> Secondaries::reason(const std::string& id) const {
  auto it = reasons_.find(id);
  if (it == reasons_.end()) return std::nullopt;
  return it->second;
}

// Counts the opens that timed out and have not returned yet. tick() stops trying a device once
// this reaches kParkLimit.
std::uint32_t Secondaries::parks(const std::string& id) const {
  auto it = parked_.find(id);
  return it == parked_.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
}

// True when a running follower has to be closed and opened anew to match the state. What can
// change on a live stream (an endpoint's names, a link's name and network) is left out here and
// applied by tick(). While the clock device is neither Open nor Closed, the rate and name tests
// are skipped, so followers can outlast a reopen of the clock.
bool Secondaries::stale(const proto::MixerState& state, const audio::SecStream& f,
                        proto::Clock clock) const {
  if (const Open* o = open_state(state)) {
    const std::string name = clock_name(state);
    // The label is the clock's name from when the open was started, so a new clock device at the
    // same rate still makes the follower stale.
    if (o->rate != f.clock_rate || name.empty() || name != f.label) return true;
  }
  if (std::holds_alternative<Closed>(state.device_state)) return true;
  // Compares the block asked for, not the one the device runs at. A follower asked for 8 frames
  // and running at 256 would otherwise be closed and reopened again and again.
  if (proto::block_for(state, f.device) != f.requested_block) return true;
  bool wanted = false;
  for (const auto& [info, c] : proto::followers(state))
    if (info->id == f.device) {
      wanted = true;
      if (c != clock) return true;
    }
  if (!wanted) return true;
  // same_stream() is looser than ==: endpoints that differ but carry the same stream stay open,
  // and tick() renames them in place.
  if (f.endpoint) {
    const auto* e = proto::endpoint(state.endpoints, f.device);
    if (!e || !proto::AoipConfig::same_stream(*e, *f.endpoint)) return true;
  }
  if (f.link_config) {
    const auto* l = proto::link(state.links, f.device);
    if (!l || l->ins != f.link_config->ins || l->outs != f.link_config->outs ||
        l->leeway != f.link_config->leeway || l->auto_ != f.link_config->auto_)
      return true;
  }
  return false;
}

// The one way out for a follower while the engine runs; shut_down() goes round it. The id is
// copied first because the stream is moved to the dropper on the last line, and the final counts
// have to be read before that. DeviceClosed follows the totals it closes.
void Secondaries::close(Running r) {
  audio::SecStream& f = r.follower;
  const std::string id = f.device;
  if (f.shared) {
    // Takes the overloads gathered since the last tick, which no later tick could report.
    const std::uint64_t o = f.shared->overloads.exchange(0, std::memory_order_relaxed);
    if (o != 0) events_.push_back({SecEvent::Kind::Overloads, id, o});
  }
  if (f.link)
    events_.push_back({SecEvent::Kind::RingTotals, id, 0, slips_of(*f.link), underruns_of(*f.link)});
  events_.push_back({SecEvent::Kind::DeviceClosed, id});
  // A new stream counts from zero, so what was told of the old one must go. With 5 slips still on
  // record, the next stream's first five would pass without a notice. reasons_, notes_told_ and
  // drifted_ are about the device and stay.
  slips_told_.erase(id);
  baselines_.erase(id);
  net_told_.erase(id);
  net_log_.erase(id);
  dropper_(std::move(f), false);
}

// The order matters: running followers are judged first, so one closed as stale can be opened
// again in the same tick; overdue opens are parked next, and new opens come last. Returns whether
// a follower was closed, which also means links() has changed; starting an open doesn't count.
bool Secondaries::tick(const proto::MixerState& state, const SecPost& post) {
  const std::uint64_t now = time_.ns();
  const std::uint64_t now_ms = now / kMsNs;
  const auto wanted = proto::followers(state);
  // A device that leaves the list loses its parked opens, so replugging it gives it a fresh set of
  // attempts.
  for (auto it = parked_.begin(); it != parked_.end();)
    it = listed(state, it->first) ? std::next(it) : parked_.erase(it);

  bool closed = false;
  std::vector<Running> keep;
  for (Running& r : running_) {
    audio::SecStream& f = r.follower;
    audio::Shared& sh = *f.shared;
    std::optional<std::string> why;
    // Being unlisted is tested first: pulling a device out often breaks its stream as well, and
    // "unplugged" is the reason worth showing.
    if (!listed(state, f.device))
      why = "unplugged";
    else if (const char* reason = unhealthy(f, now_ms))
      why = reason;
    if (why && *why != "unplugged" && *why != "stream error") audio::Shared::set(sh.error, true);
    if (why) {
      // accept() clears the device's reason, so a text found here was recorded while the stream
      // ran. It says more than the general one and replaces it. An unplugged device keeps its own
      // reason.
      if (*why != "unplugged") {
        if (auto rit = reasons_.find(f.device); rit != reasons_.end()) {
          why = rit->second;
          reasons_.erase(rit);
        }
      }
      audio::audio_log().warn("secondary device lost device={} reason={}", f.device, *why);
      count_lost(lost_, events_, f.device);
      notices_.push_back(
          fmt::format("{} lost ({}): its channels are silent", display_name(state, f.device), *why));
      // Kept for states(), and for accept() to know that a return is worth a notice. All that
      // reads f comes before close(), which moves the stream away.
      reasons_[f.device] = *why;
      retry_after_[f.device] = now + kRetryLossNs;
      close(std::move(r));
      closed = true;
      continue;
    }
    // A change of settings is no loss: it leaves no reason, notice or retry delay, so the loop
    // over the wanted followers below can open the device with the new settings right away.
    if (stale(state, f, r.clock)) {
      close(std::move(r));
      closed = true;
      continue;
    }
    if (f.endpoint && f.net) {
      // stale() has already returned false, so both describe the same stream and the difference is
      // one the running stream can take over. Storing the new endpoint keeps the next tick from
      // doing it again.
      if (const auto* e = proto::endpoint(state.endpoints, f.device); e && !(*e == *f.endpoint)) {
        audio::NetRun::rename(*f.net->tx_names, *f.net->native_name, *e);
        f.endpoint = *e;
      }
    }
    // The new values are stored even when the live end has no status to pass them to, so each
    // change is handled once.
    if (f.link_config && f.live) {
      if (const auto* l = proto::link(state.links, f.device)) {
        if (l->name != f.link_config->name) {
          f.link_config->name = l->name;
          if (auto* st = f.live->status()) st->set_name(f.link_config->device().name);
        }
        if (l->network != f.link_config->network) {
          f.link_config->network = l->network;
          if (auto* st = f.live->status()) st->set_network(l->network);
        }
      }
    }
    // Reading and zeroing in one step means an overload counted by the audio thread in between is
    // neither lost nor reported twice.
    const std::uint64_t o = sh.overloads.exchange(0, std::memory_order_relaxed);
    if (o != 0) {
      audio::audio_log().info("secondary driver overloads device={} xruns={}", f.device, o);
      events_.push_back({SecEvent::Kind::Overloads, f.device, o});
    }
    keep.push_back(std::move(r));
  }
  // From here on running_ holds the survivors alone, so a follower closed above gets no notices,
  // totals or log line in this tick.
  running_ = std::move(keep);

  for (const Running& r : running_) notices_for(r, display_name(state, r.follower.device));
  // Links run a network end as well, but they are left out here; their notices come through
  // take_link_notices().
  for (const Running& r : running_)
    if (r.follower.net && r.follower.endpoint && !r.follower.link_config)
      network_notices(r, display_name(state, r.follower.device), now_ms);
  // These are running totals sent again on each tick, unlike Overloads, which carries the count
  // since the last report.
  for (const Running& r : running_) {
    const audio::SecStream& f = r.follower;
    events_.push_back({SecEvent::Kind::RingTotals, f.device, 0, slips_of(*f.link), underruns_of(*f.link)});
    if (f.net && f.net->counts && !f.link_config)
      events_.push_back(counters_event(f.device, *f.net->counts));
  }

  // Followers need the clock device's rate to open. Forgetting a pending open doesn't stop its
  // thread: the result still arrives, and accept() judges it by the state at that time.
  if (!open_state(state)) {
    pending_.clear();
    return closed;
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A driver call that hangs can't be cancelled, so its thread is left to run and its number set
    // aside in parked_. With the pending entry gone, the loop below may start another attempt in
    // this same tick.
    if (now - it->second.started_ns >= kParkNs) {
      audio::audio_log().warn("secondary device open timed out, parked device={}", it->first);
      parked_[it->first].insert(it->second.number);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [info, clock] : wanted) {
    const std::string& id = info->id;
    // Tested before the list, so a device with an open still under way isn't declared lost; the
    // outcome is left to accept() or the time limit.
    if (pending_.contains(id)) continue;
    if (std::any_of(running_.begin(), running_.end(),
                    [&](const Running& r) { return r.follower.device == id; }))
      continue;
    if (!listed(state, id)) {
      // An endpoint or link just set waits for the owner's join of the list as Opening.
      if (held_by_console(state, id)) continue;
      count_lost(lost_, events_, id);
      reasons_[id] = "unplugged";
      continue;
    }
    // Each further attempt could leave one more thread stuck in the driver. The count falls when
    // the device leaves the list or when a parked open returns after all.
    if (parks(id) >= kParkLimit) {
      count_lost(lost_, events_, id);
      reasons_[id] = "driver not responding; replug the device";
      continue;
    }
    // An entry stays in the map after its time has passed and then no longer holds anything back.
    if (auto ra = retry_after_.find(id); ra != retry_after_.end() && ra->second > now) continue;
    start_open(state, *info, clock, post);
  }
  follower_log(state);
  return closed;
}

// Needs an Open clock device and no pending open for this id. The thread works on copies and
// captures no `this`; its result comes back through post. The attempt number tells it from earlier
// attempts on the same device.
void Secondaries::start_open(const proto::MixerState& state, const proto::DeviceInfo& info,
                             proto::Clock clock, const SecPost& post) {
  const std::uint64_t number = ++open_counter_;
  audio::SecRequest q;
  q.device = info.id;
  // A device that has drifted before opens drift-corrected although it is set to Locked. The
  // message still carries the clock setting as configured, so stale() sees no difference and
  // doesn't close it.
  q.locked = clock == proto::Clock::Locked && !drifted_.contains(info.id);
  q.requested_block = proto::block_for(state, info.id);
  q.clock_rate = open_state(state)->rate;
  if (const auto* e = proto::endpoint(state.endpoints, info.id)) q.endpoint = *e;
  if (const auto* l = proto::link(state.links, info.id)) q.link_config = *l;
  // Entered before the thread starts, so that even an immediate result finds its attempt.
  pending_[info.id] = {number, time_.ns()};
  audio::audio_log().info("opening secondary device device={} fm={} locked={} block={}", info.id,
                          q.clock_rate, q.locked,
                          q.requested_block ? std::to_string(*q.requested_block) : "none");
  threads_->start([q = std::move(q), label = clock_name(state), number, clock, post,
                   opener = opener_, dropper = dropper_]() mutable {
    auto result = opener(q);
    // The name from when the open was asked for. If the clock device changed meanwhile, the label
    // no longer matches and the next tick closes the follower as stale.
    if (result) result->label = label;
    SecOpened msg{q.device, std::move(result), number, clock};
    // When the post is refused, nobody else owns the stream and this thread has to drop it. That
    // relies on post leaving msg whole when it returns false.
    if (!post(msg) && msg.result) dropper(std::move(*msg.result), false);
  });
}

// Takes the result of one open and returns true if the follower now runs. A stream that isn't kept
// goes to the dropper, never to a plain destructor on this thread.
bool Secondaries::accept(SecOpened msg, const proto::MixerState& state) {
  const std::string& id = msg.name;
  const std::uint64_t now = time_.ns();
  // The number has to match too, or a late result would clear a newer attempt. With open 7 parked
  // and open 8 pending, the return of 7 lowers the parked count and leaves 8 pending.
  if (auto it = pending_.find(id); it != pending_.end() && it->second.number == msg.open_number) {
    pending_.erase(it);
  } else if (auto p = parked_.find(id); p != parked_.end()) {
    // Only an open that was parked lowers the count; one forgotten when the clock device left
    // Open never counted.
    p->second.erase(msg.open_number);
  }
  if (!msg.result) {
    audio::audio_log().warn("secondary device failed to open: {} device={}", msg.result.error(),
                            id);
    count_lost(lost_, events_, id);
    reasons_[id] = msg.result.error();
    retry_after_[id] = now + kRetryErrorNs;
    return false;
  }
  audio::SecStream& f = *msg.result;
  const Open* o = open_state(state);
  bool wanted = false;
  // The state may have moved on while the device opened. `runs` covers two attempts that both
  // succeed: the first to arrive is kept and the second dropped. Label, block and stream settings
  // are left to stale() on the next tick.
  for (const auto& [info, c] : proto::followers(state)) wanted = wanted || info->id == id;
  const bool runs = std::any_of(running_.begin(), running_.end(),
                                [&](const Running& r) { return r.follower.device == id; });
  if (!wanted || !o || o->rate != f.clock_rate || runs) {
    dropper_(std::move(f), false);
    return false;
  }
  const std::string name = display_name(state, id);
  // A device that opens at the first try has no reason stored and comes up without a notice.
  if (reasons_.erase(id) != 0) notices_.push_back(name + " is back");
  if (lost_.erase(id) != 0) events_.push_back({SecEvent::Kind::DeviceBack, id});
  if (f.note) {
    // Told once per text, so a reopen that ends with the same note stays quiet. An open without a
    // note clears the memory, and the note is told again if it returns.
    if (auto t = notes_told_.find(id); t == notes_told_.end() || t->second != *f.note) {
      notices_.push_back(name + ": " + *f.note);
      notes_told_[id] = *f.note;
    }
  } else {
    notes_told_.erase(id);
  }
  running_.push_back({std::move(f), msg.clock});
  return true;
}

// Hands the closing threads to the caller, who must join or detach them: destroying a joinable
// std::thread ends the program. The followers skip close(), so no final totals or DeviceClosed are
// queued.
std::vector<std::thread> Secondaries::shut_down() {
  pending_.clear();
  baselines_.clear();
  std::vector<std::thread> out;
  for (Running& r : running_) out.push_back(audio::drop_secondary_off_thread(std::move(r.follower), true));
  running_.clear();
  return out;
}

// Covers the opens and the default dropper's closes, which run on threads_. The threads returned
// by shut_down() are not among them. One still running after the bound is logged and left.
void Secondaries::end_own_threads(std::chrono::milliseconds bound) {
  if (const std::size_t left = threads_->end_within(bound); left != 0)
    audio::audio_log().warn("{} follower open or close thread(s) still running at exit", left);
}

void Secondaries::notices_for(const Running& r, const std::string& name) {
  const std::string& id = r.follower.device;
  const secondary::Link& l = *r.follower.link;
  const float ppm = l.ppm.load(std::memory_order_relaxed);
  // The insert makes this a single notice per device, and start_open() reads the same set to open
  // it drift-corrected from then on.
  if (l.drifted.load(std::memory_order_relaxed) != 0 && drifted_.insert(id).second)
    notices_.push_back(fmt::format(
        "{} is set to Locked but its clock drifts ({:+.1f} ppm): drift-corrected until the engine "
        "restarts",
        name, ppm));
  const std::uint32_t slips = slips_of(l);
  SlipsTold& told = slips_told_[id];
  // While settling, slips are taken as already told, so they don't turn up in a notice afterwards.
  if (settle) {
    told.count = slips;
    return;
  }
  const std::uint64_t now = time_.ns();
  // The first slip is told at once, later ones at most once per kTellNs. A slip held back leaves
  // told.count as it was: with 2 told and a third too soon, nothing is said, and if there are 5
  // when the time is up, the notice says 5.
  if (slips > told.count && (!told.at_ns || now - *told.at_ns >= kTellNs)) {
    const std::string why = r.clock == proto::Clock::Locked && !drifted_.contains(id)
                                ? fmt::format("not locked to the master ({:+.1f} ppm)", ppm)
                                : std::string("its ring ran out and was re-centred");
    notices_.push_back(fmt::format("{} slipped ({} in all, a click each): {}", name, slips, why));
    told.count = slips;
    told.at_ns = now;
  }
}

// Compares the counters the network side writes with what was last told for this device, and turns
// each change into one notice. NetTold is erased when the stream closes, so a new stream starts
// from a blank record.
void Secondaries::network_notices(const Running& r, const std::string& name,
                                  std::uint64_t now_ms) {
  constexpr auto R = std::memory_order_relaxed;
  const audio::SecStream& f = r.follower;
  audio::NetCounts& n = *f.net->counts;
  const proto::AoipConfig& cfg = *f.endpoint;
  NetTold& t = net_told_[f.device];
  const std::uint8_t ptp = n.ptp_state.load(R);
  const std::uint64_t leader = n.ptp_leader.load(R);
  // Leader 0 means none is known yet. The last leader told is kept through a holdover, so finding
  // the same one again gives no second lock notice.
  if (ptp == 1 && leader != 0 && leader != t.leader) {
    t.leader = leader;
    notices_.push_back(fmt::format("{}: PTP locked to leader {:016x} ({:+.1f} ppm)", name, leader,
                                   n.ptp_ppm.load(R)));
  }
  if (const bool h = ptp == 2; h != t.holdover) {
    t.holdover = h;
    notices_.push_back(h ? name + ": PTP holdover: no Syncs, audio continues on the last frequency"
                         : name + ": PTP back");
  }
  if (const std::uint32_t steps = n.ptp_steps.load(R); steps > t.steps) {
    notices_.push_back(name + ": the PTP clock stepped: one click, the stream re-stamped");
    t.steps = steps;
  }
  // The new value is stored even if it has no text below, so going from 1 to 0 and back to 1 tells
  // of the return.
  if (const std::uint8_t native = n.native.load(R); native != t.native) {
    t.native = native;
    const std::string nn = cfg.native_name();
    if (native == 1)
      notices_.push_back(fmt::format("{}: on the network as {}: receivers can subscribe to its {} channels",
                                     name, nn, cfg.native_tx));
    else if (native == 2)
      notices_.push_back(name + ": a port native sending needs (4455, 4440) is taken: stop Dante "
                                "Virtual Soundcard to send natively");
    else if (native == 3)
      notices_.push_back(fmt::format("{}: another device on the network is called {}: rename this "
                                     "endpoint to send natively",
                                     name, nn));
  }
  if (const std::uint64_t ended = n.native_ended.load(R); ended > t.flows_ended) {
    notices_.push_back(name + ": a native receiver went silent for 10 s: its flow ended");
    t.flows_ended = ended;
  }
  // The three lists can differ in length, so the loop stops at the shortest.
  t.rx.resize(cfg.receives.size());
  const std::size_t count = std::min({cfg.receives.size(), n.rx.size(), t.rx.size()});
  for (std::size_t i = 0; i < count; ++i) {
    const proto::AoipRx& rc = cfg.receives[i];
    NetTold::Rx& st = t.rx[i];
    const audio::RxCounts& c = n.rx[i];
    const std::string label =
        rc.label.empty() ? fmt::format("{} ({}:{})", name, rc.group.text(), rc.port)
                         : fmt::format("{}, {} ({}:{})", name, rc.label, rc.group.text(), rc.port);
    const std::uint64_t packets = c.packets.load(R), bad = c.unreadable.load(R),
                        missed = c.missed.load(R);
    // Unreadable means the bad count rose while no packet was counted since the last tick. One
    // readable packet clears it, and a tick in which neither count moved keeps the earlier
    // verdict.
    bool unreadable = st.unreadable;
    if (packets == st.packets) {
      if (bad > st.unreadable_count) unreadable = true;
    } else {
      unreadable = false;
      // Missed packets count as concealed when the stream moved in this tick and the one before. A
      // rise from 10 to 14 then adds 4. On the first tick after a stall it adds nothing, because
      // the gap was silence, but the new count is still stored.
      if (!settle && !st.stalled) t.concealed_pending += missed > st.missed ? missed - st.missed : 0;
    }
    st.stalled = packets == st.packets;
    st.packets = packets;
    st.unreadable_count = bad;
    st.missed = missed;
    if (unreadable != st.unreadable) {
      st.unreadable = unreadable;
      notices_.push_back(
          unreadable ? fmt::format("{}: packets arrive but none reads as {} with {} channels: check "
                                   "the format and the channels (another format is another endpoint)",
                                   label, cfg.format == proto::AoipFormat::Native ? "Native" : "AES67",
                                   rc.channels)
                     : label + ": the stream reads again");
    }
    const std::uint64_t last = c.last_ms.load(R);
    const bool silent = (now_ms > last ? now_ms - last : 0) > kStallMs;
    // Silence isn't told while packets arrive unreadable. st.silent then keeps its old value, so
    // the change is told once the stream reads again, if it still holds.
    if (silent != st.silent && !st.unreadable) {
      st.silent = silent;
      notices_.push_back(silent ? label + ": no packets: its channels are silent"
                                : label + ": packets are back");
    }
  }
  const std::uint64_t now = time_.ns();
  // Works like the slip notices: the first goes out at once, and later ones gather in
  // concealed_pending until kTellNs has passed.
  if (t.concealed_pending != 0 && (!t.concealment_at_ns || now - *t.concealment_at_ns >= kTellNs)) {
    t.concealed_total += t.concealed_pending;
    notices_.push_back(fmt::format("{}: {} packets missing at their deadline, concealed ({} in all)",
                                   name, t.concealed_pending, t.concealed_total));
    t.concealed_pending = 0;
    t.concealment_at_ns = now;
  }
  if (const std::uint64_t restarts = n.restarts.load(R); restarts > t.restarts) {
    notices_.push_back(name + ": the stream restarted");
    t.restarts = restarts;
  }
}

// The order of the tests decides what is shown. A stale follower isn't reported Open although its
// stream still runs, a pending open hides the reason of the last failure, and a follower not tried
// yet shows as Opening.
std::vector<proto::SecondaryState> Secondaries::states(const proto::MixerState& state) const {
  using namespace proto::device_state;
  std::vector<proto::SecondaryState> out;
  const bool closed = std::holds_alternative<Closed>(state.device_state);
  for (const auto& [info, clock] : proto::followers(state)) {
    proto::SecondaryState st;
    st.id = info->id;
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const Running& r) { return r.follower.device == info->id; });
    if (it != running_.end() && !stale(state, it->follower, it->clock)) {
      const audio::SecStream& f = it->follower;
      st.state = Open{f.rate, f.ins, f.outs, f.block};
    } else if (closed) {
      st.state = Closed{};
    } else if (pending_.contains(info->id)) {
      st.state = Opening{};
    } else if (auto r = reasons_.find(info->id); r != reasons_.end()) {
      st.state = Lost{r->second};
    } else {
      st.state = Opening{};
    }
    out.push_back(std::move(st));
  }
  return out;
}

// The map shares ownership, so whoever holds it keeps a link alive after its follower has closed.
std::map<std::string, std::shared_ptr<secondary::Link>> Secondaries::links() const {
  std::map<std::string, std::shared_ptr<secondary::Link>> out;
  for (const Running& r : running_) out.emplace(r.follower.device, r.follower.link);
  return out;
}

std::vector<proto::DeviceMeter> Secondaries::meters(const proto::MixerState& state) const {
  const Open* o = open_state(state);
  // Turns ring fill from frames into milliseconds at the clock device's rate: at 48000 Hz, 480
  // frames are 10 ms. Rates 0 and 1 both divide by 1, and without an Open clock device 48 kHz is
  // assumed.
  const float ms_per_frame =
      o ? 1000.0F / static_cast<float>(o->rate < 2 ? 1 : o->rate) : 1.0F / 48.0F;
  std::vector<proto::DeviceMeter> out;
  for (const auto& [info, clock] : proto::followers(state)) {
    proto::DeviceMeter m;
    m.id = info->id;
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const Running& r) { return r.follower.device == info->id; });
    // No stream means Lost, even while an open is pending. follower_log() uses that to skip such
    // entries.
    if (it == running_.end()) {
      m.lock = proto::Lock::Lost;
      out.push_back(std::move(m));
      continue;
    }
    const secondary::Link& l = *it->follower.link;
    m.ppm = l.ppm.load(std::memory_order_relaxed);
    if (l.input) m.fill_in_ms = l.input->fill() * ms_per_frame;
    if (l.output) m.fill_out_ms = l.output->fill() * ms_per_frame;
    m.slips = slips_of(l);
    m.underruns = underruns_of(l);
    const std::uint8_t lk = l.lock.load(std::memory_order_relaxed);
    // The link stores its lock as a plain number, and 0 to 3 are cast as they are. Anything higher
    // reads as Locking.
    m.lock = lk > 3 ? proto::Lock::Locking : static_cast<proto::Lock>(lk);
    // The network figures are copied one by one so that the ring figures filled in above aren't
    // overwritten by net_meter()'s own.
    if (it->follower.net && it->follower.net->counts && !it->follower.link_config) {
      proto::DeviceMeter n = net_meter(info->id, *it->follower.net->counts);
      m.concealed = n.concealed;
      m.ptp = n.ptp;
      m.ptp_leader = n.ptp_leader;
      m.ptp_ppm = n.ptp_ppm;
      m.packets = n.packets;
      m.tx_packets = n.tx_packets;
      m.margin_min_us = n.margin_min_us;
      m.flows = std::move(n.flows);
      m.streams = std::move(n.streams);
      m.receivers = n.receivers;
      m.native = n.native;
    }
    m.overridden = clock == proto::Clock::Locked &&
                   (l.drifted.load(std::memory_order_relaxed) != 0 || drifted_.contains(info->id));
    out.push_back(std::move(m));
  }
  return out;
}

// Reading resets the low-water mark, the longest push gap and the worst input time, so each call
// covers the time since the last; the first number is a total. Two run-outs, a low of 120, a gap
// of 5,300,000 ns and a worst of 900,000 ns print as 2/120/5300/900, the last two in microseconds.
std::string Secondaries::ring_text(secondary::Ring* r) {
  if (!r) return "-";
  const std::uint32_t low = r->low_water.exchange(secondary::kNoLowWater, std::memory_order_relaxed);
  const std::uint64_t gap = r->max_push_gap_ns.exchange(0, std::memory_order_relaxed);
  const std::uint64_t worst = r->worst_input_ns.exchange(0, std::memory_order_relaxed);
  return fmt::format("{}/{}/{}/{}", r->ran_out.load(std::memory_order_relaxed),
                     low == secondary::kNoLowWater ? std::string("-") : std::to_string(low),
                     gap / 1000, worst / 1000);
}

void Secondaries::follower_log(const proto::MixerState& state) {
  const std::uint64_t now = time_.ns();
  double elapsed = 0.0;
  // The first call has no interval to measure, so it logs at once with rates of zero. After that,
  // calls within kLogNs return early.
  if (last_log_ns_) {
    if (now - *last_log_ns_ < kLogNs) return;
    elapsed = static_cast<double>(now - *last_log_ns_) * 1e-9;
  }
  last_log_ns_ = now;
  std::map<std::string, Baseline> next;
  for (const Running& r : running_) {
    const secondary::Link& l = *r.follower.link;
    Baseline b;
    // The comma joins both assignments into one statement, so the null test covers the two of
    // them.
    if (l.input) b.in_push = l.input->pushed.load(), b.in_pop = l.input->popped.load();
    if (l.output) b.out_push = l.output->pushed.load(), b.out_pop = l.output->popped.load();
    next[r.follower.device] = b;
  }
  for (const proto::DeviceMeter& m : meters(state)) {
    if (m.lock == proto::Lock::Lost) continue;
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const Running& r) { return r.follower.device == m.id; });
    if (it == running_.end()) continue;
    secondary::Link& l = *it->follower.link;
    double rates[4] = {0, 0, 0, 0};
    // A follower accepted since the last log has no baseline and shows zero rates. Otherwise
    // 441,000 frames pushed over 10 s read as 44100.0. A count below its baseline gives 0, not a
    // wrapped number.
    if (auto old = baselines_.find(m.id); old != baselines_.end() && elapsed > 0) {
      const Baseline& b = next[m.id];
      auto rate = [&](std::uint64_t cur, std::uint64_t was) {
        return static_cast<double>(cur > was ? cur - was : 0) / elapsed;
      };
      rates[0] = rate(b.in_push, old->second.in_push);
      rates[1] = rate(b.in_pop, old->second.in_pop);
      rates[2] = rate(b.out_push, old->second.out_push);
      rates[3] = rate(b.out_pop, old->second.out_pop);
    }
    auto& log = audio::audio_log();
    // ring_text() resets what it reads, so it is called when the line will really be written. With
    // info logging off, the marks keep building up.
    if (log.should_log(spdlog::level::info)) {
      const std::string rin = ring_text(l.input.get());
      const std::string rout = ring_text(l.output.get());
      log.info(
          "secondary rings_in={} rings_out={} device={} ppm={:+.2f} fill_in_ms={:.2f} "
          "fill_out_ms={:.2f} slips={} underruns={} lock={} in_push={:.1f} in_pop={:.1f} "
          "out_push={:.1f} out_pop={:.1f}",
          rin, rout, m.id, m.ppm, m.fill_in_ms, m.fill_out_ms, m.slips, m.underruns,
          lock_name(m.lock), rates[0], rates[1], rates[2], rates[3]);
    }
    if (it->follower.net && it->follower.net->counts && !it->follower.link_config)
      log_net(m.id, *it->follower.net->counts, net_log_, events_, time_.ms());
  }
  // Built from running_ alone, so followers that are gone drop out of the baselines here.
  baselines_ = std::move(next);
}

std::vector<proto::LinkStatus> Secondaries::link_status() const {
  constexpr auto R = std::memory_order_relaxed;
  const std::uint64_t now = time_.ns();
  std::vector<proto::LinkStatus> out;
  for (const Running& r : running_) {
    const audio::SecStream& f = r.follower;
    if (!f.link_config || !f.live) continue;
    proto::LinkStatus s;
    s.id = f.link_config->id;
    // Without a status the fields below keep their defaults, while the control flag and the cue
    // are still filled in.
    if (auto* st = f.live->status()) {
      s.peer = st->peer.get().name;
      s.late = st->late.load(R);
      s.holes = st->holes.load(R);
      s.empty = st->empty.load(R);
      s.saved = st->saved.load(R);
      // kNoMargin marks that no margin has been measured, and margin_us then stays unset.
      if (const std::int64_t m = st->margin.load(R); m != tessarine::clock_end::kNoMargin)
        s.margin_us = m;
      s.no_beacons = st->no_beacons.load(R);
      s.leeway = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(st->leeway.load(R), std::numeric_limits<std::uint32_t>::max()));
      std::tie(s.dropouts_hour, s.dropout_longest) = st->last_hour(now);
    }
    s.control = f.live->control_on();
    if (const auto c = f.live->cue()) {
      proto::CueStatus cs;
      cs.number = c->value;
      cs.name = c->name;
      // One flag per bit: a value of 5 (1 + 4) means selected and any_plays.
      cs.selected = (c->flags & 1U) != 0;
      cs.selected_plays = (c->flags & 2U) != 0;
      cs.any_plays = (c->flags & 4U) != 0;
      cs.pad_view = (c->flags & 8U) != 0;
      cs.control_off = (c->flags & 16U) != 0;
      // Reports are stamped on the monotonic clock the engine's time reads.
      const std::chrono::steady_clock::time_point at_now{std::chrono::nanoseconds(time_.abs())};
      // A report stamped after at_now was read gets age 0, not a negative one. The cast below
      // drops fractions, so 2.9 s counts as 2 and is still fresh, while 3.0 s is not.
      const auto age = at_now > c->heard_at ? at_now - c->heard_at : std::chrono::nanoseconds(0);
      cs.fresh = std::chrono::duration_cast<std::chrono::seconds>(age).count() < 3;
      s.cue = cs;
    }
    out.push_back(std::move(s));
  }
  // Reopened followers go to the end of running_; sorting by id keeps the order steady for whoever
  // shows the list.
  std::stable_sort(out.begin(), out.end(),
                   [](const proto::LinkStatus& a, const proto::LinkStatus& b) { return a.id < b.id; });
  return out;
}

// Does nothing when no running link has this id. A press dropped for want of room becomes a notice
// on the link's own end, to be fetched by take_link_notices().
void Secondaries::press_cue(std::uint32_t link_id, std::uint8_t kind) {
  for (Running& r : running_) {
    audio::SecStream& f = r.follower;
    if (!f.link_config || f.link_config->id != link_id || !f.live) continue;
    const std::chrono::steady_clock::time_point at{std::chrono::nanoseconds(time_.abs())};
    if (auto dropped = f.live->press(kind, at))
      f.live->notice(fmt::format("Too many presses: {} not sent", secondary::press_name(*dropped)));
  }
}

// Collected from the live ends of running links, apart from notices_. A link that has closed is no
// longer asked.
std::vector<std::string> Secondaries::take_link_notices() {
  std::vector<std::string> out;
  for (Running& r : running_)
    if (r.follower.link_config && r.follower.live)
      for (auto& t : r.follower.live->take_notices()) out.push_back(std::move(t));
  return out;
}

}  // namespace engine::device
