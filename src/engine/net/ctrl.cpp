/*
 * Runs the control side of native network audio, away from the pace thread. `run_ctrl` alternates
 * `pass`, which does timed work such as opening ports, listing records and telling presence, with
 * `serve`, which answers whatever arrived on the request ports. Flows reach the pacer as heap
 * objects through the queues of `NativeQ` and come back through them to be deleted here.
 * `running_` holds the multicast flows, `served_` the unicast ones, and `pending_stops_` those
 * stopped but not yet returned. Changes made by a controller are also passed to the owner as
 * commands.
 */
#include "src/engine/net/ctrl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "aoip/src/arc.hpp"
#include "aoip/src/native.hpp"
#include "platform/rt/rt.hpp"
#include "platform/rt/siphash.hpp"
#include "src/engine/net/rx_links.hpp"
#include "src/engine/net/sap.hpp"
#include "src/serde/big_endian.hpp"

namespace engine::net {
namespace {

std::uint32_t host_order(const proto::Ipv4& a) {
  return (std::uint32_t{a.octets[0]} << 24) | (std::uint32_t{a.octets[1]} << 16) |
         (std::uint32_t{a.octets[2]} << 8) | a.octets[3];
}

std::string addr_text(std::uint32_t a, std::uint16_t port) {
  return fmt::format("{}.{}.{}.{}:{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, port);
}

// The cell and its counters are function-local statics, built on first use, so a registration
// during static initialisation works too. Hold this mutex for every access to them.
std::mutex& owner_mu() {
  static std::mutex m;
  return m;
}
OwnerSend& owner_cell() {
  static OwnerSend s;
  return s;
}
// The number of the registration in the cell (0: none), and the last number given.
std::uint64_t& owner_number() {
  static std::uint64_t n = 0;
  return n;
}
// Grows with every registration and is never reset, so an old number can't match a later
// registration.
std::uint64_t& owner_numbers() {
  static std::uint64_t n = 0;
  return n;
}

}  // namespace

// The first registration wins: while one is in place, or when `send` is empty, this returns 0 and
// changes nothing. Otherwise the number returned is what `give_back_owner_send` needs.
std::uint64_t set_owner_send(OwnerSend send) {
  std::lock_guard g(owner_mu());
  if (owner_cell() || !send) return 0;
  owner_cell() = std::move(send);
  owner_number() = ++owner_numbers();
  return owner_number();
}

void give_back_owner_send(std::uint64_t number) {
  std::lock_guard g(owner_mu());
  // A late give-back is harmless to a successor: if registration 1 was forgotten and 2 is in
  // place, giving back 1 does nothing. Zero is what a refused registration got, so it never clears
  // anything.
  if (number == 0 || number != owner_number()) return;
  owner_cell() = nullptr;
  owner_number() = 0;
}

void forget_owner_send() {
  std::lock_guard g(owner_mu());
  owner_cell() = nullptr;
  owner_number() = 0;
}

// The function is copied under the lock and called after the lock is released, so it may itself
// register or give back without deadlocking. With no owner registered the command is dropped.
void to_owner(proto::Command command) {
  OwnerSend s;
  {
    std::lock_guard g(owner_mu());
    s = owner_cell();
  }
  if (s) s(std::move(command));
}

Ctrl::Ctrl(const proto::AoipConfig& cfg, CtrlSetup setup, CtrlPorts& ports, Records& records,
           audio::NetCounts& counts, OwnerSend owner, CtrlLog log, std::uint64_t now,
           std::shared_ptr<NativeQ> native)
    : cfg_(cfg),
      setup_(setup),
      ports_(ports),
      counts_(counts),
      owner_(std::move(owner)),
      log_(std::move(log)),
      device_(aoip::presence::device_id(host_order(cfg.iface), cfg.id)),
      registrar_(
          records, [this](const std::string& name) { return specs(name); }, log_, cfg.native_tx,
          setup.fpp, records::latency_class(setup.depth, setup.fpp, cfg.rate) / 1000),
      tell_(
          setup.presence_mode, [this](const aoip::presence::Bytes& b) { ports_.send_presence(b); },
          [this](const aoip::presence::Bytes& b) { ports_.send_heartbeat(b); }, log_, now),
      ports_retry_at_(now),
      start_(now),
      native_(std::move(native)) {
  // Subscriptions to receive channels outside 1 to `native_rx` are left out from the start, so the
  // later code can take each `rx` in `subs_` as an existing channel.
  for (const auto& s : cfg.native_subs)
    if (s.rx >= 1 && s.rx <= cfg.native_rx) subs_.push_back(s);
  latency_ns_ = records::receive_deadline_ns(cfg);
}

// Deletes what the pacer has returned so far; flows still on the pacer's side aren't touched here.
Ctrl::~Ctrl() {
  take_back_flows();
}

void Ctrl::set_receiver(std::unique_ptr<Receiver> rx) {
  rx_ = std::move(rx);
}

// Waits at most 50 ms while the receiver is busy, else 200 ms. `run_ctrl` hands this to the ports'
// wait between two passes.
std::uint64_t Ctrl::wait_ns() const {
  return rx_ && rx_->busy() ? 50'000'000 : 200'000'000;
}

// Sends the configured multicast flows to the pacer, once in the endpoint's life: the flag is set
// first, so a flow that fails here isn't tried again. Only flows the pacer accepted enter
// `running_`, and since records are built from `running_`, a refused flow is never announced.
void Ctrl::hand_flows() {
  flows_handed_ = true;
  if (!native_) return;
  for (const auto& m : cfg_.native_flows) {
    BundleShape shape;
    shape.channels = m.channels;
    shape.fpp = bundle_fpp(native_->fpp, m.channels.size());
    shape.id = m.id;
    shape.group = host_order(m.group);
    auto b = Bundle::make(shape, native_->fpp, native_->packets_per_block, host_order(cfg_.iface),
                          cfg_.rate == 0 ? 48000 : cfg_.rate);
    std::string refused;
    if (!b) {
      refused = b.error().message();
    } else {
      // Ownership moves to the pacer with a successful push; after a failed one the bundle is
      // still ours to delete. Accepted bundles return through `bundles_back`.
      auto* box = new Bundle(std::move(*b));
      if (!native_->bundles.push(box)) {
        delete box;
        refused = "the pacer's queue is full";
      }
    }
    if (!refused.empty()) {
      log_(true, fmt::format("network audio: multicast flow not sent: {} id={}", refused, m.id));
      continue;
    }
    log_(false, fmt::format("network audio: native multicast flow sent id={} group={} channels={} "
                            "fpp={}",
                            m.id, m.group.text(), m.channels.size(), shape.fpp));
    running_.push_back(
        {m.id, m.channels, static_cast<std::uint16_t>(shape.fpp), m.group, records::kFlowPort});
  }
}

// Makes a multicast flow on a controller's request and returns the reason when it is refused, or
// nothing on success. `changed` gets the flow's channels only on success, so `finish_flow_changes`
// updates just the records that need it.
std::optional<std::string> Ctrl::make_flow(std::uint16_t id,
                                           const std::vector<std::uint16_t>& channels,
                                           std::vector<std::uint16_t>& changed) {
  if (id < 1 || id > 32) return "its id is out of range";
  // Multicast and unicast flows share one range of ids, so both lists are searched.
  const bool taken =
      std::any_of(running_.begin(), running_.end(), [&](const auto& f) { return f.id == id; }) ||
      std::any_of(served_.begin(), served_.end(), [&](const Served& s) { return s.id == id; });
  if (taken) return "its id is taken";
  if (channels.empty() || channels.size() > 64 ||
      std::any_of(channels.begin(), channels.end(),
                  [&](std::uint16_t n) { return n < 1 || n > cfg_.native_tx; }))
    return "a channel we don't have";
  if (running_.size() >= 32 || !native_) return "no free flow";
  // A group of 239.255.x.y (x, y in 1..254) no running flow uses, from a time-seeded xorshift.
  std::uint32_t x = static_cast<std::uint32_t>(now_) | 1;
  proto::Ipv4 group;
  for (;;) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // The two low bytes of the state become the last two octets: 0x12345678 gives 239.255.86.120.
    // The loop ends because at most 31 flows are running here, against 254 × 254 possible groups.
    group =
        proto::Ipv4::of(239, 255, static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x));
    const bool ok = group.octets[2] >= 1 && group.octets[2] <= 254 && group.octets[3] >= 1 &&
                    group.octets[3] <= 254;
    if (ok && std::none_of(running_.begin(), running_.end(),
                           [&](const auto& f) { return f.group == group; }))
      break;
  }
  BundleShape shape;
  shape.channels = channels;
  shape.fpp = bundle_fpp(native_->fpp, channels.size());
  shape.id = id;
  shape.group = host_order(group);
  auto b = Bundle::make(shape, native_->fpp, native_->packets_per_block, host_order(cfg_.iface),
                        cfg_.rate == 0 ? 48000 : cfg_.rate);
  if (!b) return "no socket";
  auto* box = new Bundle(std::move(*b));
  if (!native_->bundles.push(box)) {
    delete box;
    return "the pacer's queue is full";
  }
  log_(false, fmt::format("network audio: native multicast flow made by the controller id={} "
                          "group={} channels={} fpp={}",
                          id, group.text(), channels.size(), shape.fpp));
  const records::Shape flow{id, channels, static_cast<std::uint16_t>(shape.fpp), group,
                            records::kFlowPort};
  // The new record is appended last, just as the flow is appended to `running_` below, which keeps
  // record positions and flow positions in step. If adding fails, all records are dropped, to be
  // listed afresh.
  if (complete_) {
    const std::string& name = registrar_.registered_name();
    const auto added = registrar_.add(
        {records::bund_name(id, name), std::string(records::kBundType), records::kFlowPort,
         records::bund_txt(setup_.depth, setup_.fpp, cfg_.rate, flow)});
    if (!added) {
      log_(true, fmt::format("network audio: flow {}'s record ({}): listed again", id,
                             added.error().shown()));
      registrar_.drop();
      complete_ = false;
    }
  }
  running_.push_back(flow);
  changed.insert(changed.end(), channels.begin(), channels.end());
  return std::nullopt;
}

// Deletes the running flows with ids from `first` to `last`, both included. A zero `first` stands
// for `last` alone: 0 and 5 delete only flow 5.
void Ctrl::delete_flows(std::uint16_t first, std::uint16_t last,
                        std::vector<std::uint16_t>& changed) {
  log_(false, fmt::format("network audio: the controller deletes multicast flows lo={} hi={}",
                          first, last));
  const std::uint16_t low = first == 0 ? last : first;
  // The ids are collected first because erasing from `running_` would invalidate an iteration over
  // it.
  std::vector<std::uint16_t> ids;
  for (const auto& f : running_)
    if (low <= f.id && f.id <= last) ids.push_back(f.id);
  for (std::uint16_t id : ids) {
    auto it =
        std::find_if(running_.begin(), running_.end(), [&](const auto& f) { return f.id == id; });
    // The pacer has to accept the stop before anything is forgotten. When its queue is full the
    // flow keeps its entry and its record, so both still describe what is being sent.
    if (!native_ || !native_->bundle_stops.push({host_order(it->group), it->port})) {
      log_(true, fmt::format("network audio: the pacer's stop queue is full: flow kept id={}", id));
      continue;
    }
    // Flow records follow three device records and one per sent channel: with 8 channels the
    // second flow is at 3 + 8 + 1 = 12. This has to come before the erase, which would invalidate
    // the iterator the position is taken from.
    if (complete_)
      registrar_.remove(3 + cfg_.native_tx + static_cast<std::size_t>(it - running_.begin()));
    log_(false,
         fmt::format("network audio: native multicast flow deleted by the controller id={}", id));
    changed.insert(changed.end(), it->channels.begin(), it->channels.end());
    running_.erase(it);
  }
}

// Brings records and owner up to date after a create or delete. The count alone isn't enough to
// see a change: one flow made and one deleted leave it equal, but `changed` then holds their
// channels.
void Ctrl::finish_flow_changes(std::size_t before, std::vector<std::uint16_t>& changed) {
  if (running_.size() == before && changed.empty()) return;
  if (!complete_ && !changed.empty() && registrar_.has_records()) {
    log_(true, "network audio: the records out of step with the flows: listed again");
    registrar_.drop();
  }
  // Only the records of what changed: the changed channels' TXT names their flows.
  std::sort(changed.begin(), changed.end());
  // A channel carried by several changed flows appears more than once; sorting and removing
  // duplicates gives one TXT update per channel.
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  if (complete_)
    for (const std::uint16_t n : changed) {
      // Channel n has its record at index n + 2, right after the three device records, so channel
      // 1 is at 3. Numbers outside the channels or the list are skipped.
      if (n < 1 || n > cfg_.native_tx || std::size_t{n} + 2 >= registrar_.count()) continue;
      const auto txt = records::chan_txt(cfg_, setup_.depth, setup_.fpp, n, running_);
      if (auto r = registrar_.update_txt(std::size_t{n} + 2, txt); !r)
        log_(true, fmt::format("network audio: channel {}'s record: {}", n, r.error().shown()));
    }
  std::vector<proto::NativeMcast> flows;
  for (const auto& f : running_) flows.push_back({f.id, f.channels, f.group});
  // The owner gets the whole list, not the difference, so the command replaces what it knew.
  if (owner_) owner_(proto::Command{proto::cmd::SetNativeFlows{cfg_.id, std::move(flows)}});
}

// Frees everything the pacer has given back. It runs at the start of every pass, and again while
// `run_ctrl` waits for the pacer to finish, so the queues keep being emptied.
void Ctrl::take_back_flows() {
  if (!native_) return;
  Bundle* b = nullptr;
  while (native_->bundles_back.pop(b)) delete b;
  NativeFlow* f = nullptr;
  while (native_->returned.pop(f)) {
    const std::uint32_t h = f->handle;
    // A flow stopped on request left `served_` when the stop was queued. Its receiver may since
    // have asked again for the same destination, which yields the same handle, so only the pending
    // entry is removed and the newer flow's entry stays.
    if (auto it = std::find(pending_stops_.begin(), pending_stops_.end(), h);
        it != pending_stops_.end()) {
      pending_stops_.erase(it);
    } else {
      // Ended by the pacer: its receiver was silent.
      std::erase_if(served_, [h](const Served& s) { return s.handle == h; });
    }
    delete f;  // closes its socket here, off the pace thread
  }
}

// Condenses the receive state into one number, so that a change of subscription, link or liveness
// can be noticed by comparing two digests.
std::uint64_t Ctrl::rx_digest(std::uint64_t now) const {
  // Only ever compared with itself: any stable encoding of the same inputs will do.
  rt::SipHash13 h;
  const auto u16 = [&](std::uint16_t v) {
    h.write_u8(static_cast<std::uint8_t>(v >> 8));
    h.write_u8(static_cast<std::uint8_t>(v));
  };
  for (const auto& s : subs_) {
    u16(s.rx);
    std::uint8_t status = 0;  // no link carries it
    if (rx_)
      for (const auto& l : rx_->links())
        if (std::any_of(l.pairs.begin(), l.pairs.end(),
                        [&](const auto& p) { return p.first == s.rx; })) {
          // The status is 1 for a link that isn't alive and 2 for one that is, with 2 more for a
          // multicast bundle: an alive bundle gives 1 + 1 + 2 = 4. Zero remains for channels
          // without a link.
          status = static_cast<std::uint8_t>(1 + (rx_->alive(l, now) ? 1 : 0) + (l.bundle ? 2 : 0));
          break;
        }
    h.write_u8(status);
  }
  if (rx_)
    for (const auto& l : rx_->links()) {
      h.write(l.device);
      // Ends the variable-length name, so its last bytes can't run into the flow id that follows.
      h.write_u8(0);
      u16(static_cast<std::uint16_t>(l.flow_id));
      for (const auto& [rx, slot] : l.pairs) u16(rx), u16(slot);
      h.write_u8(rx_->alive(l, now) ? 1 : 0);
    }
  return h.finish();
}

std::vector<SentFlow> Ctrl::sent_flows() const {
  std::vector<SentFlow> out;
  for (const auto& f : running_) out.emplace_back(0, f.id, host_order(f.group), f.port);
  for (const auto& s : served_) {
    std::uint64_t slots = 0;
    // Four 16-bit slots fill the 64-bit value, the first in the top bits: slots 1, 2, 0, 0 become
    // 0x0001000200000000. Multicast entries carry 0 instead.
    for (auto c : s.slots) slots = slots << 16 | c;
    out.emplace_back(slots, s.id, s.to.addr, s.to.port);
  }
  // Sorted, so the same set of flows gives an equal list whatever order they were started in.
  std::sort(out.begin(), out.end());
  return out;
}

// Handles one message of the flow request port: a request, a stop or a change of slots. `i` is the
// index of the port to answer on. Without the pacer's queues, or if the message can't be parsed,
// it counts as unknown. A request that can't be carried out gets no reply, only a log line at
// most.
void Ctrl::serve_flow(std::size_t i, const Request& r) {
  namespace nat = aoip::native;
  const auto msg = native_ ? nat::parse(r.bytes) : std::nullopt;
  if (!msg) {
    unknown(0, r, now_);
    return;
  }
  // Makes exactly four slots: missing ones and channels beyond `native_tx` become 0. With 8 sent
  // channels, a list of 3, 9 becomes 3, 0, 0, 0.
  const auto clamp = [&](const std::vector<std::uint16_t>& from) {
    std::array<std::uint16_t, 4> s{};
    for (std::size_t k = 0; k < 4 && k < from.size(); ++k)
      s[k] = from[k] <= cfg_.native_tx ? from[k] : 0;
    return s;
  };
  const auto find = [&](std::uint32_t h) {
    return std::find_if(served_.begin(), served_.end(),
                        [h](const Served& s) { return s.handle == h; });
  };
  if (const auto* q = std::get_if<nat::Request>(&*msg)) {
    counts_.native_requests.fetch_add(1, std::memory_order_relaxed);
    std::string slots_text;
    for (auto s : q->slots) slots_text += (slots_text.empty() ? "" : ",") + std::to_string(s);
    log_(false, fmt::format("network audio: native flow request receiver={} channel={} slots=[{}] "
                            "to={} rate={} depth={} word40={}",
                            log_field(q->receiver), q->channel, slots_text,
                            addr_text(q->to.addr, q->to.port), q->rate, q->depth, q->word40));
    const bool servable =
        q->rate == 48000 && q->depth == 24 && q->channel >= 1 && q->channel <= cfg_.native_tx;
    auto slots = clamp(q->slots);
    // With no usable slot in the request, the channel it names goes into the first one.
    if (slots == std::array<std::uint16_t, 4>{}) slots[0] = q->channel;
    if (q->to.addr != r.from) {
      log_(true, fmt::format("network audio: a flow request for another address, not served "
                             "from={} to={}",
                             addr_text(r.from, r.port), addr_text(q->to.addr, q->to.port)));
      return;
    }
    const std::uint32_t handle = nat::handle(q->to);
    // A repeated request for the same destination yields the same handle, so it changes the slots
    // of the running flow instead of opening a second one. The grant is sent only once the pacer's
    // queue has taken the change.
    if (auto it = find(handle); it != served_.end() && servable) {
      if (native_->slots.push(SlotChange{handle, slots})) {
        it->slots = slots;
        ports_.reply(i, nat::grant(q->sequence, handle), r);
      }
      return;
    }
    // Stopped flows count until the pacer returns them, because their sockets and buffers still
    // exist until then.
    const std::size_t live = served_.size() + pending_stops_.size();
    if (find(handle) == served_.end() && servable && live < kLiveMax) {
      grant_new(i, r, *q, slots, handle);
      return;
    }
    log_(true, fmt::format("network audio: the request isn't served (rate, depth, channel or the "
                           "flow cap) live={}",
                           live));
    return;
  }
  if (const auto* st = std::get_if<nat::Stop>(&*msg)) {
    log_(false, fmt::format("network audio: native flow stop handle={}", st->handle));
    // The handle has to belong to the sender's address; otherwise the stop is ignored without a
    // reply.
    if (!nat::handle_from(st->handle, r.from)) return;
    // Moves the handle from `served_` to `pending_stops_`, where `take_back_flows` looks for it. A
    // stop for a handle not served here is still acknowledged, so a receiver that repeats its stop
    // gets an answer.
    if (find(st->handle) != served_.end() && native_->stops.push(st->handle)) {
      std::erase_if(served_, [h = st->handle](const Served& s) { return s.handle == h; });
      pending_stops_.push_back(st->handle);
    }
    ports_.reply(i, nat::ack(st->sequence, nat::kStop), r);
    return;
  }
  const auto& sl = std::get<nat::Slots>(*msg);
  auto it = find(sl.handle);
  const bool known = it != served_.end();
  std::string slots_text;
  for (auto s : sl.slots) slots_text += (slots_text.empty() ? "" : ",") + std::to_string(s);
  log_(false, fmt::format("network audio: native flow slots handle={} slots=[{}] known={}",
                          sl.handle, slots_text, known));
  if (!known || !nat::handle_from(sl.handle, r.from)) return;
  const auto slots = clamp(sl.slots);
  // `served_` and the acknowledgement follow only when the pacer's queue accepted the change, so
  // the recorded slots match what the pacer was told.
  if (native_->slots.push(SlotChange{sl.handle, slots})) {
    it->slots = slots;
    ports_.reply(i, nat::ack(sl.sequence, nat::kSlots), r);
  }
}

// Opens the socket here, fills in the flow and gives it to the pacer, and grants only after that.
// Failing at the socket or at the queue leaves no entry behind and sends no reply.
void Ctrl::grant_new(std::size_t i, const Request& r, const aoip::native::Request& q,
                     const std::array<std::uint16_t, 4>& slots, std::uint32_t handle) {
  auto socket = ports_.open_flow(q.to);
  if (!socket) {
    log_(true, fmt::format("network audio: no socket for {}: {}", addr_text(q.to.addr, q.to.port),
                           socket.error()));
    return;
  }
  auto* f = new NativeFlow;
  // Room for all packets of one block, allocated now so the pacer receives the buffer ready made.
  f->packets.assign(std::size_t{native_->packet_len} * native_->packets_per_block, 0);
  f->slots = slots;
  f->socket = std::move(*socket);
  f->dest = q.to;
  f->handle = handle;
  f->peer = q.to.addr;
  // After a successful push the flow belongs to the pacer, so the code below uses the arguments
  // and no longer touches `f`. After a failed one it is deleted here, with its socket.
  if (!native_->flows.push(f)) {
    delete f;
    return;
  }
  // Unique among the flows the endpoint sends, multicast ones included.
  std::uint16_t id = 1;
  const auto used = [&](std::uint16_t n) {
    return std::any_of(served_.begin(), served_.end(),
                       [n](const Served& s) { return s.id == n; }) ||
           std::any_of(running_.begin(), running_.end(),
                       [n](const records::Shape& sent) { return sent.id == n; });
  };
  while (used(id)) ++id;
  // Keeps this side's own copy of what the flow carries, for controller answers and for matching
  // later stops and slot changes.
  served_.push_back({q.receiver, q.flow_name, slots, handle, id, q.to});
  ports_.reply(i, aoip::native::grant(q.sequence, handle), r);
}

// Builds the full list for a registration under `name`. The order is a rule other methods index
// by: three device records, then channels from 1 upwards, then flows in the order of `running_`.
// Changing it means changing the positions used in `delete_flows` and `finish_flow_changes` as
// well.
std::vector<RecordSpec> Ctrl::specs(const std::string& name) const {
  std::vector<RecordSpec> s{
      {name, std::string(records::kArcType), records::kArcPort, records::arc_txt()},
      {name, std::string(records::kDbcType), records::kDbcPort, {}},
      {name, std::string(records::kCmcType), records::kCmcPort, records::cmc_txt(cfg_)}};
  for (std::uint32_t n = 1; n <= cfg_.native_tx; ++n)
    s.push_back({records::chan_name(n, name), std::string(records::kChanType), records::kChanPort,
                 records::chan_txt(cfg_, setup_.depth, setup_.fpp, n, running_)});
  for (const auto& f : running_)
    s.push_back({records::bund_name(f.id, name), std::string(records::kBundType),
                 records::kFlowPort, records::bund_txt(setup_.depth, setup_.fpp, cfg_.rate, f)});
  return s;
}

aoip::presence::Info Ctrl::info() const {
  aoip::presence::Info i;
  i.device = device_;
  const std::uint64_t leader = counts_.ptp_leader.load(std::memory_order_relaxed);
  // Splits the leader id with its most significant byte first: 0x0011223344556677 gives 0x00 at
  // index 0 and 0x77 at index 7.
  for (int k = 0; k < 8; ++k) i.leader[k] = static_cast<std::uint8_t>(leader >> (56 - 8 * k));
  i.address = host_order(cfg_.iface);
  i.netmask = ports_.netmask();
  i.mac = ports_.mac();
  i.tx_channels = cfg_.native_tx;
  i.rx_channels = cfg_.native_rx;
  i.locked = counts_.ptp_state.load(std::memory_order_relaxed) == 1 ? 1 : 0;
  return i;
}

// Tries to open the request ports and, on failure, sets the time of the next try. A port in use
// shows as `PortTaken` and is logged only on entering that state, not on every retry.
void Ctrl::open_requests(std::uint64_t now) {
  if (const auto failed = ports_.open_requests()) {
    ports_retry_at_ = now + kPortRetryNs;
    if (failed->error == std::errc::address_in_use) {
      if (registrar_.status() != proto::NativeState::PortTaken)
        log_(true, fmt::format("network audio: port {} is taken (Dante Virtual Soundcard?): no "
                               "native sending until it's free",
                               failed->port));
      registrar_.set_status(proto::NativeState::PortTaken);
    } else {
      log_(true, fmt::format("network audio: no native port {} on {}: {}", failed->port,
                             cfg_.iface.text(), failed->error.message()));
    }
    return;
  }
  if (const auto lo = ports_.loopback_error())
    log_(true, fmt::format("network audio: no {} on 127.0.0.1 ({}): a controller on this "
                           "computer can't read this endpoint",
                           kArcRequestPort, lo->message()));
  // Clears an earlier `PortTaken`, now that the ports are open.
  registrar_.set_status(proto::NativeState::Off);
  // Presence sockets are tried once in the endpoint's life: a failure is logged and native
  // requests go on without them.
  if (!presence_tried_) {
    presence_tried_ = true;
    if (const auto err = ports_.open_presence())
      log_(true, fmt::format("network audio: no presence sockets: {}", *err));
  }
  const auto mac = ports_.mac();
  log_(false, fmt::format("network audio: native requests open ports=[{}, {}, {}] "
                          "mac=[{}] presence={}",
                          kFlowRequestPort, kArcRequestPort, kMonitorPort,
                          fmt::join(mac.begin(), mac.end(), ", "), setup_.presence_mode));
}

// One round of timed work; false means a stop was requested and the loop should end. Returned
// flows are freed before the stop is looked at, so that happens in the last round too.
bool Ctrl::pass(std::uint64_t now, bool stop, const std::string& name) {
  now_ = now;
  take_back_flows();
  // The first 6 s: how the endpoint comes up, at most every 100 ms.
  if (now - start_ < 6'000'000'000 && (!reported_at_ || now - *reported_at_ >= 100'000'000)) {
    reported_at_ = now;
    constexpr auto rx = std::memory_order_relaxed;
    const std::size_t links = rx_ ? rx_->links().size() : 0;
    const std::size_t granted =
        rx_ ? static_cast<std::size_t>(std::count_if(rx_->links().begin(), rx_->links().end(),
                                                     [](const RxLink& l) { return l.granted; }))
            : 0;
    log_(false,
         fmt::format("network audio: startup ms={} ptp={} restamps={} rx_pkts={} late={} "
                     "restarts={} concealed={} tx_native={} receivers={} links={} granted={}",
                     (now - start_) / 1'000'000, counts_.ptp_state.load(rx),
                     counts_.restamps.load(rx), counts_.packets.load(rx), counts_.late.load(rx),
                     counts_.restarts.load(rx), counts_.concealed.load(rx),
                     counts_.native_sent.load(rx), counts_.native_flows.load(rx), links, granted));
  }
  if (stop) return false;
  if (!ports_.requests_open() && now >= ports_retry_at_) open_requests(now);
  const bool open = ports_.requests_open();
  // Has to come before the registrar's pass, so that the first listing already contains the
  // records of the configured flows.
  if (open && !flows_handed_) hand_flows();
  const bool leader = counts_.ptp_leader.load(std::memory_order_relaxed) != 0;
  registrar_.pass(now, open, leader, name);
  counts_.native.store(static_cast<std::uint8_t>(registrar_.status()), std::memory_order_relaxed);
  if (ports_.presence_open()) {
    TellInputs in;
    in.listed = registrar_.listed() && registrar_.status() == proto::NativeState::Listed;
    // The rename is taken only while listed; until then it stays pending in the registrar, because
    // the right side isn't evaluated.
    in.rename_to_tell = in.listed && registrar_.take_rename_to_tell();
    in.name = registrar_.registered_name();
    in.listed_at = registrar_.listed_at();
    in.rate = cfg_.rate;
    in.deadline_us = latency_ns_ / 1000;
    in.flows = sent_flows();
    in.rx_digest = rx_digest(now);
    // The heartbeat's byte rates and lateness report, from the pace thread's counters.
    constexpr auto rx = std::memory_order_relaxed;
    in.tx_bytes = counts_.native_bytes.load(rx);
    in.rx_bytes = counts_.rx_bytes.load(rx);
    // Reading these maxima resets them, so they are taken only when a heartbeat is due and can
    // carry them. Each heartbeat then reports the worst values since the one before it.
    if (in.listed && tell_.beat_due(now)) {
      in.worst_latency_us = counts_.native_used_max_us.exchange(0, rx);
      in.worst_sync_late_ns = counts_.ptp_late_max_ns.exchange(0, rx);
    }
    tell_.pass(now, info(), in);
  }
  if (rx_) rx_->iteration(now, subs_);
  return true;
}

// Drains each request port completely and picks the handler by port number. On the monitor port,
// messages that start with 0xFF 0xFF are presence queries and the others go to `serve_monitor`.
void Ctrl::serve(std::uint64_t now) {
  now_ = now;
  if (!ports_.requests_open()) return;
  for (std::size_t i = 0; i < ports_.count(); ++i) {
    const std::uint16_t port = ports_.port(i);
    while (auto r = ports_.recv(i)) {
      if (port == kArcRequestPort) {
        serve_arc(i, *r);
      } else if (port == kMonitorPort) {
        if (r->bytes.size() >= 2 && r->bytes[0] == 0xFF && r->bytes[1] == 0xFF) {
          if (!tell_.query(r->bytes, info(), ports_.presence_open())) unknown(2, *r, now);
        } else {
          serve_monitor(i, *r);
        }
      } else {
        serve_flow(i, *r);
      }
    }
  }
}

// Carries out what a controller's message changes, then builds the answer from the resulting
// state, so the reply already shows the new subscriptions, name and flows. The answer is assembled
// from all of the device's state, whatever was asked.
void Ctrl::serve_arc(std::size_t i, const Request& r) {
  bool refused = false;
  if (auto writes = aoip::arc::subscribes(r.bytes)) {
    // A channel new to the device is looked up afresh: its cached flows may be stale.
    apply_subscriptions(subs_, *writes, cfg_.native_rx, log_,
                        [this](const std::string& device, std::uint16_t channel) {
                          if (rx_) rx_->forget(device, channel);
                        });
    // Runs after the subscriptions changed, so the receiver plans its links again. The owner then
    // gets the complete new list.
    if (rx_) rx_->replan();
    if (owner_) owner_(proto::Command{proto::cmd::SetNativeSubs{cfg_.id, subs_}});
  }
  if (auto name = aoip::arc::renames(r.bytes)) {
    if (controller_name_allowed(*name)) {
      const std::string announced = announced_form(*name);
      log_(false, fmt::format("network audio: renamed by the controller from={} to={}",
                              log_field(registrar_.registered_name()), log_field(announced)));
      // The registrar takes the announced form, while the owner gets the name as the controller
      // wrote it.
      registrar_.set_controller_name(announced);
      if (owner_) owner_(proto::Command{proto::cmd::SetNativeName{cfg_.id, *name}});
    } else {
      log_(true,
           fmt::format("network audio: the controller's rename refused name={}", log_field(*name)));
      refused = true;
    }
  }
  std::vector<std::uint16_t> changed;
  // Taken before any create or delete, as the reference `finish_flow_changes` compares with.
  const std::size_t flows_before = running_.size();
  // The records are complete when the registrations are the device's three, one per sent
  // channel and one per running flow, in that order: then a change touches only its own.
  complete_ = registrar_.has_records() &&
              registrar_.count() == 3 + std::size_t{cfg_.native_tx} + running_.size();
  if (const auto c = aoip::arc::creates(r.bytes)) {
    if (const auto why = make_flow(c->id, c->channels, changed))
      log_(true, fmt::format("network audio: the controller's multicast flow refused: {} id={}",
                             *why, c->id));
  }
  if (const auto d = aoip::arc::deletes(r.bytes)) delete_flows(d->first, d->second, changed);
  finish_flow_changes(flows_before, changed);

  std::vector<aoip::arc::Sent> sent;
  sent.reserve(running_.size() + served_.size());
  for (const auto& f : running_) {
    aoip::arc::Sent x;
    x.channels = f.channels;
    x.latency_ns = records::latency_class(setup_.depth, setup_.fpp, cfg_.rate);
    x.addr = f.group.octets;
    x.id = f.id;
    x.fpp = f.fpp;
    x.port = f.port;
    sent.push_back(x);
  }
  for (const auto& s : served_) {
    aoip::arc::Sent x;
    x.channels = s.slots;
    // These are views into the strings of `served_`, so that list must not change until the answer
    // is built.
    x.peer = std::pair<std::string_view, std::string_view>(s.receiver, s.flow_name);
    x.addr = {static_cast<std::uint8_t>(s.to.addr >> 24),
              static_cast<std::uint8_t>(s.to.addr >> 16), static_cast<std::uint8_t>(s.to.addr >> 8),
              static_cast<std::uint8_t>(s.to.addr)};
    x.id = s.id;
    x.fpp = native_ ? static_cast<std::uint16_t>(native_->fpp) : 0;
    x.port = s.to.port;
    sent.push_back(x);
  }
  std::vector<aoip::arc::Sub> subs;
  subs.reserve(subs_.size());
  for (const auto& s : subs_) {
    aoip::arc::Sub x{s.channel, s.device, s.rx, false, false};
    // Received: an alive link carries its channel; the first such link gives the kind.
    if (rx_)
      for (const auto& l : rx_->links())
        if (rx_->alive(l, now_) && std::any_of(l.pairs.begin(), l.pairs.end(),
                                               [&](const auto& p) { return p.first == s.rx; })) {
          x.receiving = true;
          x.multicast = l.bundle.has_value();
          break;
        }
    subs.push_back(x);
  }
  aoip::arc::Dev dev;
  dev.name = registrar_.registered_name();
  dev.subs = subs;
  dev.tx_flows = sent;
  // The receive flows, one per link.
  std::vector<std::string> recv_names;
  std::vector<aoip::arc::Recv> recv;
  if (rx_) {
    // Reserving keeps the strings in place while more are added, so references to earlier names
    // stay valid.
    recv_names.reserve(rx_->links().size());
    for (const auto& l : rx_->links()) {
      // A link is named after the first receive channel it carries, or "1" when it has no pairs.
      recv_names.push_back(std::to_string(l.pairs.empty() ? 1 : l.pairs.front().first));
      aoip::arc::Recv x;
      x.name = recv_names.back();
      x.pairs = l.pairs;
      // The larger of our own receive deadline and the sender's latency: 1 ms here and 2 ms there
      // are shown as 2 ms.
      x.latency_ns = std::max(latency_ns_, l.tx_latency_ns);
      x.addr = {static_cast<std::uint8_t>(l.listen_addr >> 24),
                static_cast<std::uint8_t>(l.listen_addr >> 16),
                static_cast<std::uint8_t>(l.listen_addr >> 8),
                static_cast<std::uint8_t>(l.listen_addr)};
      x.port = l.rx_port;
      x.slots = l.channel_count;
      x.active = rx_->alive(l, now_);
      recv.push_back(x);
    }
  }
  dev.rx_flows = recv;
  dev.latency_ns = latency_ns_;
  dev.tx_channels = cfg_.native_tx;
  dev.rx_channels = cfg_.native_rx;
  // A refused rename turns the whole reply into a refusal, even though other changes in the same
  // message have been applied.
  const auto reply = refused ? aoip::arc::refuse(r.bytes) : aoip::arc::answer(r.bytes, dev);
  if (!reply) {
    unknown(1, r, now_);
    return;
  }
  if (r.bytes.size() >= 8) {
    const std::uint16_t op = serde::be::read16(r.bytes, 6);
    // Each operation is logged the first time it is answered, so a polling controller doesn't fill
    // the log.
    if (std::find(answered_.begin(), answered_.end(), op) == answered_.end()) {
      answered_.push_back(op);
      log_(false, fmt::format("network audio: controller query answered op={:04x} from={} bytes={}",
                              op, addr_text(r.from, r.port), reply->size()));
    }
  }
  ports_.reply(i, *reply, r);
}

void Ctrl::serve_monitor(std::size_t i, const Request& r) {
  const auto answer = aoip::native::cmc_reply(r.bytes, device_, host_order(cfg_.iface));
  if (!answer) {
    unknown(2, r, now_);
    return;
  }
  // The length is tested before bytes 6 and 7 are read, and the flag limits the log line to the
  // first such message.
  if (r.bytes.size() >= 8 && r.bytes[6] == 0x10 && r.bytes[7] == 0x01 && !hello_logged_) {
    hello_logged_ = true;
    log_(false, fmt::format("network audio: the monitoring service said hello, answered from={}",
                            addr_text(r.from, r.port)));
  }
  ports_.reply(i, *answer, r);
}

// Here `port_index` selects from `kPorts` below: 0 for flow requests, 1 for controller queries, 2
// for the monitor port. It isn't the index used with `ports_`. Every message is counted, but after
// a logged one the log stays quiet for `kUnknownEveryNs`.
void Ctrl::unknown(std::size_t port_index, const Request& r, std::uint64_t now) {
  counts_.native_other.fetch_add(1, std::memory_order_relaxed);
  if (warned_at_ && now - *warned_at_ < kUnknownEveryNs) return;
  warned_at_ = now;
  static constexpr std::uint16_t kPorts[3] = {kFlowRequestPort, kArcRequestPort, kMonitorPort};
  // The first 256 bytes are enough to tell what sent it.
  std::string hex;
  const std::size_t shown = std::min<std::size_t>(r.bytes.size(), 256);
  hex.reserve(2 * shown);
  for (std::size_t k = 0; k < shown; ++k)
    fmt::format_to(std::back_inserter(hex), "{:02x}", r.bytes[k]);
  log_(true, fmt::format("network audio: an unknown message port={} from={} bytes={} hex={}",
                         kPorts[port_index], addr_text(r.from, r.port), r.bytes.size(), hex));
}

// Closes the receive side and withdraws the records before the request ports close, so the
// endpoint stops being listed while its ports are still open.
void Ctrl::shut_down() {
  if (rx_) rx_->close_all();
  registrar_.drop();
  registrar_.set_status(proto::NativeState::Off);
  counts_.native.store(static_cast<std::uint8_t>(proto::NativeState::Off),
                       std::memory_order_relaxed);
  ports_.close_presence();
  ports_.close_requests();
}

// Body of the control thread: it builds the ports, records and optional receiver, loops until the
// stop request, then waits for the pacer before shutting down. A receiver exists only with native
// queues and at least one receive channel.
void run_ctrl(const proto::AoipConfig& cfg, CtrlSetup setup, const std::atomic<std::uint8_t>& stop,
              const std::atomic<std::uint8_t>& stopped, const std::atomic<std::uint8_t>& failed,
              audio::NetCounts& counts, std::pair<std::mutex, std::string>& name, OwnerSend owner,
              CtrlLog log, std::shared_ptr<NativeQ> native) {
  const auto& clock = rt::MonotonicClock::instance();
  auto ports = udp_ctrl_ports(cfg.iface);
  auto records = daemon_records(cfg.iface);
  Ctrl ctrl(cfg, setup, *ports, *records, counts, std::move(owner), log, clock.now_ns(), native);
  std::unique_ptr<RxSockets> rx_sockets;
  if (native && cfg.native_rx != 0) {
    rx_sockets = udp_rx_sockets(cfg.iface);
    auto table = std::make_shared<BundleTable>();
    auto results = std::make_shared<LookResults>();
    ctrl.set_receiver(std::make_unique<Receiver>(
        cfg, native, *rx_sockets, table, results,
        [iface = cfg.iface, table, results, log](const RouteKey& k) {
          return rx_ask(iface, k, table, results, log);
        },
        log, clock.now_ns()));
  }
  for (;;) {
    // The name is copied under its lock, so whoever changes it never waits for a whole pass.
    std::string current;
    {
      std::lock_guard g(name.first);
      current = name.second;
    }
    if (!ctrl.pass(clock.now_ns(), stop.load(std::memory_order_relaxed) != 0, current)) break;
    ports->wait(ctrl.wait_ns());
    ctrl.serve(clock.now_ns());
  }
  const std::uint64_t seen = clock.now_ns();
  // The pacer may still be using flows and returning them, so shutdown waits until it reports
  // stopped or failed, for 2 s at most. Returned flows are freed meanwhile, which closes their
  // sockets on this thread.
  while (stopped.load(std::memory_order_relaxed) == 0 &&
         failed.load(std::memory_order_relaxed) == 0 && clock.now_ns() - seen < 2'000'000'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ctrl.take_back_flows();
  }
  ctrl.shut_down();
}

}  // namespace engine::net
