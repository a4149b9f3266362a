/*
 * Turns channel subscriptions into running network audio flows and keeps them fed with requests,
 * stops and keep-alives. An iteration takes finished look-ups, lets the planning step compare
 * wanted flows with existing links, and then polls the links for grants and silence. Each link
 * shares two atomics with a flow object handed over through a queue, so the control side sees
 * packet progress without touching the flow again. Work that cannot finish, such as a push to a
 * full queue, sets a due flag and is planned again in the next iteration. Time is passed in as
 * nanoseconds, and sockets sit behind an interface with a UDP implementation at the end.
 */
#include "src/engine/net/rx_links.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "aoip/src/native.hpp"
#include "aoip/src/rtp.hpp"
#include "src/engine/net/sap.hpp"
#include "src/serde/big_endian.hpp"

namespace engine::net {
namespace {

constexpr std::uint64_t kS = 1'000'000'000;
// Limits on look-ups in flight, in total and for one device. A channel turned away by them is not
// stored: a later step finds it still without a route and tries again.
constexpr std::size_t kPendingMax = 32, kPendingPerDevice = 16;

std::uint32_t host_order(const proto::Ipv4& a) {
  return (std::uint32_t{a.octets[0]} << 24) | (std::uint32_t{a.octets[1]} << 16) |
         (std::uint32_t{a.octets[2]} << 8) | a.octets[3];
}
std::string addr_text(std::uint32_t a, std::uint16_t port) {
  return fmt::format("{}.{}.{}.{}:{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, port);
}
std::string pairs_text(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& p) {
  // The opening bracket makes the size 1, so the separator appears from the second pair on, as in
  // [(1, 0), (2, 4)].
  std::string s = "[";
  for (const auto& [rx, slot] : p)
    s += fmt::format("{}({}, {})", s.size() > 1 ? ", " : "", rx, slot);
  return s + "]";
}
std::string bundle_text(std::optional<std::uint16_t> b) {
  return b ? fmt::format("Some({})", *b) : "None";
}

}  // namespace

// The sockets are held by reference and must outlive the receiver, while the queues, table and
// results are shared. The first step runs in the first iteration, since it is due from the start.
Receiver::Receiver(const proto::AoipConfig& cfg, std::shared_ptr<NativeQ> native,
                   RxSockets& sockets, std::shared_ptr<BundleTable> table,
                   std::shared_ptr<LookResults> results, Ask ask, CtrlLog log, std::uint64_t now)
    : cfg_(cfg),
      native_(std::move(native)),
      sockets_(sockets),
      table_(std::move(table)),
      results_(std::move(results)),
      ask_(std::move(ask)),
      log_(std::move(log)),
      iface_(host_order(cfg.iface)),
      next_step_(now),
      next_30s_(now + 30 * kS) {
  for (const auto& r : cfg.receives) aes67_rx_ += r.channels;
  const std::uint32_t rate = cfg.rate == 0 ? 48000 : cfg.rate;
  tick_ = cfg.format == proto::AoipFormat::Native ? 8 : aoip::rtp::packet_frames(rate);
}

Receiver::~Receiver() = default;

// The route goes for one channel, but the table entries go for the whole device. The table is
// shared, hence the lock; the routes belong to this object and need none.
void Receiver::forget(const std::string& device, std::uint16_t channel) {
  look_.routes.erase({device, channel});
  std::lock_guard g(table_->m);
  std::erase_if(table_->entries, [&](const auto& e) { return e.first.first == device; });
}

// A multicast link never receives a grant, so its bundle stands in for one. If the clock reads
// earlier than the last progress, the unsigned difference would wrap to a huge value, so that case
// counts as alive.
bool Receiver::alive(const RxLink& l, std::uint64_t now) const {
  const bool backwards = now < l.last_progress;
  return (l.granted || l.bundle) && l.seen_packets != 0 &&
         (backwards || now - l.last_progress < kS);
}

bool Receiver::is_failed(const std::string& device) const {
  return std::any_of(look_.failed.begin(), look_.failed.end(),
                     [&](const auto& f) { return f.first == device; });
}

// The log line is written when the text differs from the last one logged, whichever device that
// was for. A device already in the list keeps its first failure time, so repeated failures do not
// lengthen its 5 s wait.
void Receiver::failed(const std::string& device, const std::string& text, std::uint64_t now) {
  if (!last_failure_ || *last_failure_ != text) {
    log_(true, fmt::format("network audio: no native receive flow from {} (retried every 5 s): {}",
                           log_field(device), log_field(text)));
    last_failure_ = text;
  }
  if (!is_failed(device)) look_.failed.emplace_back(device, now);
  due_ = true;
}

// Sends one request and sets the next retry 5 s ahead. Upkeep subtracts those 5 s again to learn
// when the last request went out, so the two places must use the same interval.
void Receiver::request(RxLink& l, std::uint64_t now) {
  const std::string number = std::to_string(l.pairs.empty() ? 1 : l.pairs.front().first);
  const auto msg = aoip::native::request(l.seq, cfg_.native_name(), l.tx_channels,
                                         static_cast<std::uint16_t>(native_fpp(cfg_)), number,
                                         {iface_, l.rx_port});
  sockets_.send(l.control, msg, l.peer_addr, l.peer_port);
  ++l.seq;
  l.retry_at = now + 5 * kS;
}

// The stop for the flow is queued first: if the queue is full, nothing has been sent and the
// caller can keep the link and try again. The transmitter is told only when it has granted a
// handle to give back.
bool Receiver::close(RxLink& l, bool graceful) {
  if (!native_->rx_stops.push(RxStop{l.flow_id, graceful})) return false;
  if (l.granted)
    sockets_.send(l.control, aoip::native::stop(l.seq, l.handle), l.peer_addr, l.peer_port);
  return true;
}

void Receiver::close_all() {
  for (auto& l : links_) (void)close(l, false);
  links_.clear();
}

void Receiver::iteration(std::uint64_t now, const std::vector<proto::NativeSub>& subs) {
  // A flow belongs to the other side of the queue once pushed, and comes back here to be freed
  // after that side has let go of it.
  RxFlow* gone = nullptr;
  while (native_->rx_retired.pop(gone)) delete gone;
  auto answers = results_->take();
  if (!answers.empty()) due_ = true;
  // An answered look-up leaves the list before the step runs, so its channel can be asked again at
  // once. One without an answer gives its place back after 10 s.
  std::erase_if(pending_, [&](const auto& p) {
    const bool answered = std::any_of(answers.begin(), answers.end(), [&](const Looked& a) {
      return a.key.first == std::get<0>(p) && a.key.second == std::get<1>(p);
    });
    return answered || now - std::get<2>(p) >= 10 * kS;
  });
  // Answers have already been taken out of the shared results here. Any answer sets the due flag
  // above, so with receiving enabled they reach the step in this same iteration.
  if (cfg_.native_rx != 0 && (due_ || now >= next_step_)) step(now, subs, std::move(answers));
  const bool tick = now >= next_tick_;
  if (tick) next_tick_ = now + 250'000'000;
  upkeep(now, tick);
}

// Opens the sockets, hands a new flow to its queue and adds the link; returns nothing on success
// or the failure text. The link is stored last, so an early return leaves the list and the next
// flow id unchanged.
std::optional<std::string> Receiver::create(const Want& w, std::uint64_t now) {
  std::optional<TxAt> tx;
  std::optional<std::pair<std::uint32_t, std::uint16_t>> group;
  if (w.via) {
    group = std::pair{w.via->at.group, w.via->at.port};
  } else {
    auto it = look_.transmitters.find(w.device);
    if (it == look_.transmitters.end()) return "the transmitter not looked up";
    tx = it->second;
  }
  // Ports of existing links, so that a unicast open does not try them.
  std::vector<std::uint16_t> used;
  for (const auto& l : links_) used.push_back(l.rx_port);
  auto opened = sockets_.open(group, used);
  if (!opened) return opened.error();
  auto* f = new RxFlow(w.channel_count, cfg_.rate == 0 ? 48000 : cfg_.rate, tick_);
  if (w.via && w.via->at.fpp) f->fixed_fpp = *w.via->at.fpp;
  // Pairs count receive channels from 1 and the map from 0: with no other receive channels
  // configured, (1, 0) and (2, 2) become (0, 0) and (1, 2).
  const ChannelMap m = channel_map(w.pairs, aes67_rx_, next_flow_id_, false);
  f->map.assign(m.entries.begin(), m.entries.begin() + m.count);
  f->flow_id = next_flow_id_;
  f->socket = std::move(opened->rx);
  RxLink l;
  // The shared counters must be copied before the push, because afterwards the flow may be used or
  // freed by the other side.
  l.source = f->source;
  l.packets = f->packets;
  // On a full queue the flow is still owned here and must be freed. The control and keep-alive
  // descriptors close with the opened set on return.
  if (!native_->rx_new.push(f)) {
    delete f;
    return "the flow cap";
  }
  l.device = w.device;
  l.pairs = w.pairs;
  l.retry_at = now + 5 * kS;
  l.last_progress = now;
  l.tx_channels = w.tx_channels;
  l.control = std::move(opened->control);
  l.keepalive = std::move(opened->keepalive);
  l.flow_id = next_flow_id_;
  l.channel_count = w.channel_count;
  if (w.via) {
    l.bundle = w.via->id;
    // For multicast the group serves as both listening address and peer, and no request is sent.
    l.listen_addr = w.via->at.group;
    l.rx_port = w.via->at.port;
    l.peer_addr = w.via->at.group;
    l.peer_port = w.via->at.port;
    l.tx_latency_ns = w.via->at.latency_ns;
    log_(false, fmt::format("network audio: native multicast flow joined device={} bundle={} "
                            "group={} rx={}",
                            log_field(w.device), bundle_text(l.bundle),
                            addr_text(l.peer_addr, l.peer_port), pairs_text(l.pairs)));
  } else {
    l.listen_addr = iface_;
    l.rx_port = opened->port;
    l.peer_addr = tx->addr;
    l.peer_port = tx->port;
    l.tx_latency_ns = tx->latency_ns;
    log_(false, fmt::format("network audio: native receive flow asked for device={} tx={} rx={} "
                            "to={} port={}",
                            log_field(w.device), fmt::join(l.tx_channels, ","), pairs_text(l.pairs),
                            addr_text(l.peer_addr, l.peer_port), l.rx_port));
    request(l, now);
  }
  links_.push_back(std::move(l));
  ++next_flow_id_;
  // A step creates one flow at most, so the next iteration steps again to look for another want.
  due_ = true;
  return std::nullopt;
}

// Applies the answers, compares wants with links, then carries out channel moves, closes, look-ups
// and at most one creation. Links are only judged in the first loops and changed afterwards,
// because the decisions refer to them by index.
void Receiver::step(std::uint64_t now, const std::vector<proto::NativeSub>& subs,
                    std::vector<Looked> answers) {
  // Cleared first, so that anything below that needs another pass can set it again.
  due_ = false;
  next_step_ = now + 5 * kS;
  std::erase_if(look_.failed, [&](const auto& f) { return now - f.second >= 5 * kS; });
  Applied applied;
  for (const auto& a : answers) apply_looked(look_, a, now, applied, log_);
  if (applied.due) due_ = true;
  prune_routes(look_.routes, subs);
  const auto wants = rx_wanted(subs, look_.routes);

  // A multicast link matches by bundle id alone, since its channels can be moved without a new
  // flow. A unicast link must also agree in transmitter channels and pairs, as those were fixed in
  // its request.
  const auto matches = [](const RxLink& l, const Want& w) {
    if (l.device != w.device || l.bundle.has_value() != w.via.has_value()) return false;
    if (l.bundle) return *l.bundle == w.via->id;
    return l.tx_channels == w.tx_channels && l.pairs == w.pairs;
  };
  // Records when a link first stopped being wanted. Being wanted again clears the time, so the 2 s
  // grace starts over on the next loss.
  for (auto& l : links_) {
    const bool m =
        std::any_of(wants.begin(), wants.end(), [&](const Want& w) { return matches(l, w); });
    if (m)
      l.unwanted_since.reset();
    else if (!l.unwanted_since)
      l.unwanted_since = now;
  }
  std::vector<bool> alive(links_.size()), grace(links_.size());
  for (std::size_t i = 0; i < links_.size(); ++i) {
    alive[i] = this->alive(links_[i], now);
    grace[i] = !links_[i].unwanted_since || now - *links_[i].unwanted_since < 2 * kS;
  }

  struct Remap {
    std::size_t link;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    bool fade;
  };
  std::vector<Remap> remaps;
  std::vector<std::pair<std::size_t, bool>> closes;  // link, graceful
  for (std::size_t i = 0; i < links_.size(); ++i) {
    RxLink& l = links_[i];
    // A multicast link that is still wanted stays open; only a change in its pairs is passed on,
    // with a fade.
    if (l.bundle) {
      auto w = std::find_if(wants.begin(), wants.end(), [&](const Want& x) {
        return x.device == l.device && x.via && x.via->id == *l.bundle;
      });
      if (w != wants.end()) {
        if (w->pairs != l.pairs) remaps.push_back({i, w->pairs, true});
        continue;
      }
    } else if (std::any_of(wants.begin(), wants.end(),
                           [&](const Want& w) { return matches(l, w); })) {
      continue;
    }
    // The first list holds pairs no other live link carries; the second holds those of them that
    // are still subscribed to the same transmitter channel. With pairs (1, 0) and (2, 2), and
    // receive channel 2 already live elsewhere, the first list is just (1, 0).
    std::vector<std::pair<std::uint16_t, std::uint16_t>> remaining, still;
    for (const auto& p : l.pairs) {
      bool elsewhere = false;
      for (std::size_t j = 0; j < links_.size() && !elsewhere; ++j)
        if (j != i && alive[j])
          elsewhere = std::any_of(links_[j].pairs.begin(), links_[j].pairs.end(),
                                  [&](const auto& q) { return q.first == p.first; });
      if (elsewhere) continue;
      remaining.push_back(p);
      // The array has four slots, and zero marks an empty one. The bundle test comes first because
      // multicast slots can go beyond four.
      const bool asked = !l.bundle && p.second < 4 && l.tx_channels[p.second] != 0 &&
                         std::any_of(subs.begin(), subs.end(), [&](const proto::NativeSub& s) {
                           return s.rx == p.first && s.device == l.device &&
                                  channel_number(s.channel) == l.tx_channels[p.second];
                         });
      if (asked) still.push_back(p);
    }
    // An unwanted link that still delivers subscribed audio is kept up to 2 s while its
    // replacement starts. The fade is used when a pair is dropped that no other live link carries;
    // a pure handover goes without.
    if (alive[i] && grace[i] && !still.empty()) {
      if (still != l.pairs) remaps.push_back({i, still, still != remaining});
      continue;
    }
    // If live links have taken over every pair, the flow can stop at once. Otherwise the pairs
    // taken over are removed first and the rest end gracefully.
    if (l.pairs.empty() || remaining.empty()) {
      closes.emplace_back(i, false);
    } else {
      if (remaining.size() < l.pairs.size()) remaps.push_back({i, remaining, false});
      closes.emplace_back(i, true);
    }
  }

  // Look-up candidates.
  std::vector<RouteKey> candidates;
  for (const auto& s : subs) {
    const auto c = channel_number(s.channel);
    if (c && !look_.routes.count({s.device, *c}) && !is_failed(s.device))
      candidates.emplace_back(s.device, *c);
  }
  for (const auto& k : look_.batch)
    if (!is_failed(k.first)) candidates.push_back(k);

  // Moves run before closes because erasing a link would shift the indices stored here. The pairs
  // change only after a successful push, so a failed move is worked out again in the next step.
  for (const Remap& r : remaps) {
    RxLink& l = links_[r.link];
    if (!native_->maps.push(channel_map(r.pairs, aes67_rx_, l.flow_id, r.fade))) {
      due_ = true;
      continue;
    }
    log_(false, fmt::format("network audio: native receive channels moved device={} bundle={} "
                            "from={} to={}",
                            log_field(l.device), bundle_text(l.bundle), pairs_text(l.pairs),
                            pairs_text(r.pairs)));
    l.pairs = r.pairs;
  }
  std::size_t closed = 0;
  // Indices were collected in ascending order; going backwards, each erase shifts only links
  // already dealt with.
  for (auto it = closes.rbegin(); it != closes.rend(); ++it) {
    RxLink& l = links_[it->first];
    if (!close(l, it->second)) {
      due_ = true;
      continue;
    }
    ++closed;
    log_(false,
         fmt::format("network audio: native receive flow closed device={} tx={} bundle={}",
                     log_field(l.device), fmt::join(l.tx_channels, ","), bundle_text(l.bundle)));
    links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(it->first));
  }
  // An unwanted link needs a step in every iteration, to notice when its grace ends or its
  // replacement comes alive.
  if (std::any_of(links_.begin(), links_.end(), [](const RxLink& l) { return l.unwanted_since; }))
    due_ = true;

  // The want to create, one per step.
  const Want* chosen = nullptr;
  for (const auto& w : wants) {
    const bool carried = std::any_of(links_.begin(), links_.end(), [&](const RxLink& l) {
      if (l.device != w.device || l.bundle.has_value() != w.via.has_value()) return false;
      return l.bundle ? *l.bundle == w.via->id
                      : (l.tx_channels == w.tx_channels && l.pairs == w.pairs);
    });
    // A unicast want waits until each numbered channel of its device has a route. A later route
    // could change the grouping, and the flow just requested would no longer match.
    const bool unrouted =
        !w.via && std::any_of(subs.begin(), subs.end(), [&](const proto::NativeSub& s) {
          const auto c = channel_number(s.channel);
          return s.device == w.device && c && !look_.routes.count({s.device, *c});
        });
    if (carried || unrouted || is_failed(w.device)) continue;
    chosen = &w;
    break;
  }
  bool capped = false;
  bool create_it = false;
  if (chosen) {
    // Links before this step's closes, less every close decided.
    const std::size_t staying = links_.size() + closed - closes.size();
    // With 16 links and two closes decided, of which one went through, the count is 15 + 1 - 2 =
    // 14.
    if (staying < kLinksMax) {
      create_it = true;
    } else {
      capped = true;
      if (!capped_)
        log_(true,
             fmt::format("network audio: native receive flows at the cap: the rest wait max={}",
                         kLinksMax));
    }
  }
  // Remembers the cap so the warning appears once. A step that is not held back clears it, and
  // reaching the cap later warns again.
  capped_ = capped;

  const auto ask = [&](const RouteKey& k) {
    if (pending_.size() >= kPendingMax) return;
    const auto per_device = std::count_if(pending_.begin(), pending_.end(),
                                          [&](const auto& p) { return std::get<0>(p) == k.first; });
    if (static_cast<std::size_t>(per_device) >= kPendingPerDevice) return;
    if (std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) {
          return std::get<0>(p) == k.first && std::get<1>(p) == k.second;
        }))
      return;
    if (ask_ && ask_(k)) pending_.emplace_back(k.first, k.second, now);
  };
  for (const auto& k : candidates) ask(k);

  // The periodic round waits until no flow is to be created and no batch is open. If it is put
  // off, its time stays in the past and it runs at the first step that allows it.
  if (!chosen && now >= next_30s_ && look_.batch.empty()) {
    next_30s_ = now + 30 * kS;
    {
      // Empty entries mark flows as unusable; erasing them lets later look-ups consider those
      // flows again. The lock is released before any look-up is started.
      std::lock_guard g(table_->m);
      std::erase_if(table_->entries, [](const auto& e) { return !e.second.has_value(); });
    }
    ++round_;
    std::map<std::string, std::vector<std::uint16_t>> unicast;
    for (const auto& [k, v] : look_.routes)
      if (!v && !is_failed(k.first)) unicast[k.first].push_back(k.second);
    for (auto& [device, channels] : unicast) {
      std::sort(channels.begin(), channels.end());
      // Takes a device's unicast channels in turn: with channels 1, 5 and 9, round 1 asks 5, round
      // 2 asks 9 and round 3 asks 1.
      const RouteKey k{device, channels[round_ % channels.size()]};
      const bool pending = std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) {
        return std::get<0>(p) == k.first && std::get<1>(p) == k.second;
      });
      if (pending_.size() < kPendingMax && !pending && ask_ && ask_(k))
        pending_.emplace_back(k.first, k.second, now);
    }
  }

  std::vector<std::pair<std::string, std::string>> failures;
  // Creation comes last, after the moves and closes have been queued and the links erased.
  if (create_it)
    if (auto err = create(*chosen, now)) failures.emplace_back(chosen->device, *err);
  for (const auto& f : applied.failures) failures.push_back(f);
  for (const auto& [device, text] : failures) failed(device, text, now);
}

// Polls each link for progress, grants and silence. The index advances by hand because a silent
// multicast link is erased in place.
void Receiver::upkeep(std::uint64_t now, bool tick) {
  for (std::size_t i = 0; i < links_.size();) {
    RxLink& l = links_[i];
    const std::uint64_t p = l.packets ? l.packets->load(std::memory_order_relaxed) : 0;
    // Silence is measured from the later of the last progress and the last request. A request at
    // 8.4 s sets the retry to 13.4 s, so the link is not called silent before 9.4 s. The
    // comparison guards against going below zero near the start of the clock.
    const std::uint64_t since =
        std::max(l.last_progress, l.retry_at >= 5 * kS ? l.retry_at - 5 * kS : 0);
    if (l.bundle) {
      if (p != l.seen_packets) {
        l.seen_packets = p;
        // The close is part of the condition: if the stop cannot be queued, the link and its
        // routes stay and the next iteration tries again.
        l.last_progress = now;
      } else if (now >= since && now - since >= kS && close(l, true)) {
        log_(false, fmt::format("network audio: native multicast flow went silent, resolving "
                                "again device={} bundle={}",
                                log_field(l.device), *l.bundle));
        // With the routes gone, the next step lists the channels for look-up, and the empty table
        // entry marks this flow as unusable meanwhile.
        std::erase_if(look_.routes, [&](const auto& r) {
          return r.first.first == l.device && r.second && r.second->id == *l.bundle;
        });
        {
          std::lock_guard g(table_->m);
          table_->entries[{l.device, *l.bundle}] = std::nullopt;
        }
        due_ = true;
        links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
      continue;
    }
    // Empties the control socket. A datagram counts as a grant only if it comes from the
    // transmitter's address, is exactly 24 bytes long and has the expected fixed bytes; the handle
    // is read big-endian from offset 12.
    while (auto d = sockets_.recv(l.control)) {
      const auto& b = d->bytes;
      if (d->from != l.peer_addr || b.size() != 24 || b[0] != 0x12 || b[1] != 0x00 ||
          b[6] != 0x01 || b[7] != 0x00)
        continue;
      const std::uint32_t h = serde::be::read32(b, 12);
      // A repeated grant changes nothing and is not logged twice, while a new handle replaces the
      // old one.
      if (l.granted && l.handle == h) continue;
      log_(false, fmt::format("network audio: native receive flow granted device={} tx={} "
                              "handle={:x}",
                              log_field(l.device), fmt::join(l.tx_channels, ","), h));
      l.granted = true;
      l.handle = h;
    }
    if (p != l.seen_packets) {
      l.seen_packets = p;
      l.last_progress = now;
    } else if (l.granted && now >= since && now - since >= kS) {
      log_(false, fmt::format("network audio: native receive flow went silent, asked again "
                              "device={} tx={}",
                              log_field(l.device), fmt::join(l.tx_channels, ",")));
      // The old handle is given back before asking anew. Setting the retry to now makes the
      // request below go out in this same iteration, with the same sequence number as the stop.
      l.granted = false;
      sockets_.send(l.control, aoip::native::stop(l.seq, l.handle), l.peer_addr, l.peer_port);
      l.retry_at = now;
    }
    if (!l.granted && now >= l.retry_at) request(l, now);
    const std::uint64_t src = l.source ? l.source->load(std::memory_order_relaxed) : 0;
    if (tick && src != 0)
      sockets_.send(l.keepalive, aoip::native::keepalive(), static_cast<std::uint32_t>(src >> 16),
                    static_cast<std::uint16_t>(src & 0xFFFF));
    ++i;
  }
}

namespace {

class UdpRxSockets final : public RxSockets {
 public:
  explicit UdpRxSockets(std::uint32_t iface) : iface_(iface) {}

  tl::expected<LinkSockets, std::string> open(
      std::optional<std::pair<std::uint32_t, std::uint16_t>> group,
      const std::vector<std::uint16_t>& used) override {
    LinkSockets s;
    if (group) {
      auto rx = aoip::sock::Rx::open(group->second, group->first, iface_);
      if (!rx)
        return tl::unexpected(fmt::format("joining {}: {}", addr_text(group->first, group->second),
                                          rx.error().message()));
      s.rx = std::move(*rx);
      s.port = group->second;
    } else {
      // Tries the 64 ports in order and ends at the first that opens. A port that fails is
      // skipped, and its own error is not reported.
      for (std::uint16_t p = 14336; p <= 14399 && !s.rx; ++p) {
        if (std::find(used.begin(), used.end(), p) != used.end()) continue;
        if (auto rx = aoip::sock::Rx::open(p, std::nullopt, iface_)) {
          s.rx = std::move(*rx);
          s.port = p;
        }
      }
      if (!s.rx) return tl::unexpected(std::string("no free receive port"));
    }
    // A second descriptor for the same socket lets keep-alives leave from the receive port, while
    // the flow owns and closes its own descriptor independently.
    const int keep = ::fcntl(s.rx->fd(), F_DUPFD_CLOEXEC, 0);
    if (keep < 0) return tl::unexpected(std::string(std::strerror(errno)));
    s.keepalive = UniqueFd(keep);
    UniqueFd ctl(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (ctl.get() < 0) return tl::unexpected(std::string(std::strerror(errno)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays zero, so the system picks a free one on this interface; replies to requests
    // come back to it.
    a.sin_addr.s_addr = htonl(iface_);
    if (::bind(ctl.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return tl::unexpected(std::string(std::strerror(errno)));
    s.control = std::move(ctl);
    return s;
  }
  // A link without an open descriptor sends nothing. Send errors are ignored: ungranted requests
  // repeat every 5 s and keep-alives on later ticks.
  void send(const UniqueFd& from, std::span<const std::uint8_t> b, std::uint32_t addr,
            std::uint16_t port) override {
    if (from.get() < 0) return;
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(port);
    d.sin_addr.s_addr = htonl(addr);
    (void)::sendto(from.get(), b.data(), b.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&d),
                   sizeof d);
  }
  // Returns the next whole datagram, or nothing when none is waiting or the read fails.
  std::optional<Request> recv(const UniqueFd& control) override {
    if (control.get() < 0) return std::nullopt;
    std::uint8_t buf[1500];
    sockaddr_in from{};
    for (;;) {
      // The call overwrites the length, so it is set again for each read.
      socklen_t len = sizeof from;
      // The truncation flag makes the result the datagram's real length: 1600 bytes arriving in
      // the 1500-byte buffer return 1600, which the check below drops.
      const ssize_t n = ::recvfrom(control.get(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return std::nullopt;
      if (static_cast<std::size_t>(n) > sizeof buf) continue;  // cut: dropped
      return Request{{buf, buf + n}, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    }
  }

 private:
  std::uint32_t iface_;
};

}  // namespace

// The caller owns the result and must keep it for as long as a receiver refers to it.
std::unique_ptr<RxSockets> udp_rx_sockets(const proto::Ipv4& iface) {
  return std::make_unique<UdpRxSockets>(host_order(iface));
}

}  // namespace engine::net
