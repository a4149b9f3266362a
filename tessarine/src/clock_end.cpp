/*
 * Runs one end of an audio link on three threads that share a Dev. Rx takes in claims, asks and
 * audio and writes samples to a ring; Tick tells the claim holder where the engine stands, sends
 * outgoing audio and reports losses; Chores sends beacons and does the slower work and most
 * events. At most one peer holds the claim, guarded by claim_mu, and audio from others is dropped.
 * The threads pass data through atomics, pending slots in Status and small record arrays. open
 * fills the Dev before it starts a thread, and stop_and_join ends them all.
 */
#include "tessarine/src/clock_end.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/rt/rt.hpp"
#include "platform/rt/siphash.hpp"
#include "tessarine/src/history.hpp"
#include "tessarine/src/utf8.hpp"

namespace tessarine::clock_end {
namespace {

// 128 bits hold the signed difference of two 64-bit positions and its product with a billion,
// which on_audio needs for deadlines. __extension__ keeps pedantic builds from warning about the
// type.
__extension__ typedef __int128 i128;

constexpr std::uint64_t kMs = 1'000'000;
// Index of the thread whose start open makes fail: 1 is rx, 2 is tick, 3 is chores. Zero matches
// none of them.
std::atomic<int> g_fail_thread{0};

// Lifts the atomic to v unless it is already as high. A failed exchange reloads cur, so the loop
// ends as soon as another thread has stored something at least as large.
void raise_max(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load(std::memory_order_relaxed);
  while (cur < v && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}
void lower_min(std::atomic<std::int64_t>& a, std::int64_t v) {
  std::int64_t cur = a.load(std::memory_order_relaxed);
  while (cur > v && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}
// Clamps instead of truncating, so a large count reaches a narrow packet field as its maximum and
// not as a small number: 70000 through sat16 gives 65535, where a plain cast would give 4464.
std::uint32_t sat32(std::uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v); }
std::uint16_t sat16(std::uint64_t v) { return v > 65535 ? 65535 : static_cast<std::uint16_t>(v); }
std::uint16_t cap1023(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 1023)); }

// Waits until `target` on the host's clock, as an absolute wait on CLOCK_MONOTONIC.
void wait_until_host(Host& host, std::uint64_t target) {
  // Only the distance to the target is carried over to CLOCK_MONOTONIC, since the host's clock may
  // count from another origin. A target already reached returns at once, which also keeps the
  // unsigned subtraction from wrapping.
  const std::uint64_t now = host.now_ns();
  if (target <= now) return;
  net::sleep_until_ns(net::monotonic_ns() + (target - now));
}

// True for an empty string as well. Each branch steps over one whole encoded character, and substr
// near the end yields a shorter piece that matches nothing, so a cut-off sequence counts as not
// blank. The bytes E2 80 8A are blank, while E2 80 8B end the scan with false.
bool is_blank(std::string_view s) {
  // Unicode white space as names carry it: ASCII spaces, NBSP, the U+2000 block, ideographic.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
    } else if (s.substr(i, 2) == "\xC2\xA0" || s.substr(i, 2) == "\xC2\x85") {
      i += 2;
    } else if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() &&
               (static_cast<std::uint8_t>(s[i + 2]) <= 0x8A ||
                static_cast<std::uint8_t>(s[i + 2]) == 0xA8 ||
                static_cast<std::uint8_t>(s[i + 2]) == 0xA9 ||
                static_cast<std::uint8_t>(s[i + 2]) == 0xAF)) {
      i += 3;
    } else if (s.substr(i, 3) == "\xE3\x80\x80" || s.substr(i, 3) == "\xE2\x81\x9F" ||
               s.substr(i, 3) == "\xE1\x9A\x80") {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- rx

class Rx {
 public:
  Rx(std::shared_ptr<Dev> d, net::Socket s) : d_(std::move(d)), sock_(std::move(s)) {
    buf_.resize(9000);
    // 2250 floats of 4 bytes match the 9000-byte receive buffer; on_audio grows this if a packet
    // expands to more.
    samples_.resize(2250);
    out_.reserve(256);
  }

  void run() {
    d_->host->promote(d_->cfg.period);
    while (!d_->stopping()) {
      net::Addr from;
      // open gives this socket a 100 ms receive timeout, so the loop gets back to the stop test
      // even when no packet arrives.
      auto n = sock_.recv_from(buf_, from);
      if (!n) {
        net::pause_after(n.error());
        continue;
      }
      // A closing end answers nothing more: a claim granted now would follow the tick thread's
      // Release and leave the peer holding an end that is gone.
      if (d_->stopping()) break;
      auto dg = wire::decode({buf_.data(), *n});
      if (!dg) continue;
      if (auto* a = std::get_if<wire::Audio>(&*dg)) {
        on_audio(from, *a);
      } else if (auto* c = std::get_if<wire::Control>(&*dg)) {
        if (auto* cl = std::get_if<wire::Claim>(c)) {
          on_claim(from, *cl);
        } else if (auto* r = std::get_if<wire::Release>(c)) {
          // fetch_add returns the old count and Chores sets it to zero with each statistics
          // window, so at most the first three releases of a window raise an event. A Release that
          // does not match the holder is not counted at all.
          if (d_->release(from, r->id) && d_->releases.fetch_add(1) <= 2) {
            d_->host->event(ev::Released{from});
          }
        } else if (auto* rn = std::get_if<wire::Rename>(c)) {
          on_rename(from, *rn);
        } else if (auto* rb = std::get_if<wire::Rebind>(c)) {
          // Only stored here; Chores::follow applies it on its own thread. A rebind must name the
          // present identity as its start and a different one as its goal.
          if (d_->cfg.follow_peer && rb->from == d_->status.identity.get() && rb->to != rb->from) {
            d_->status.pending_identity.try_set(rb->to);
          }
        } else if (auto* ask = std::get_if<wire::Ask>(c)) {
          on_ask(from, *ask);
        }
      }
    }
  }

 private:
  void on_claim(const net::Addr& from, const wire::Claim& c) {
    Dev& d = *d_;
    const auto reply = reply_address(from, c);
    d.counted->read_published(pub_);
    // Held from the decision until the Granted is sent, so that Tick, which gets the holder
    // through Dev::holder under the same mutex, cannot act on a half-made claim.
    std::unique_lock lock(d.claim_mu);
    const std::uint64_t now = d.host->now_ns();
    const ClaimOutcome o =
        decide_claim(d.claim, from, c, now, d.status.leeway.load(std::memory_order_relaxed),
                     d.cfg.rate, pub_.block, d.cfg.max_block);
    if (o == ClaimOutcome::Held || o == ClaimOutcome::BlockTooLong) {
      wire::encode(out_, wire::Control{wire::Refusal{c.id, refusal_reason(o)}});
      // The refusal changes no shared state and out_ belongs to this thread, so the send need not
      // keep other threads waiting.
      lock.unlock();
      (void)sock_.send_to(out_, from);
      return;
    }
    // Any other outcome that gets this far keeps the counters and stream marks and only renews the
    // holder, its time and its reply address.
    const bool is_new = o == ClaimOutcome::New;
    if (is_new) {
      d.heard_stream.store(0, std::memory_order_relaxed);
      d.heard_top.store(0, std::memory_order_relaxed);
      d.counted->first[0].store(kNoMark);
      d.counted->first[1].store(kNoMark);
      // Both branches leave last_audio_ns at zero, so the new peer's first packet is not measured
      // against older audio. Replacing a holder also counts the silence since its last packet as a
      // gap.
      if (d.claim) {
        d.close_gap(now);
      } else {
        d.last_audio_ns.store(0, std::memory_order_relaxed);
      }
      d.status.set_peer(std::string(c.name.as_str()), net::to_string(from));
      d.status.late = 0;
      d.status.holes = 0;
      d.status.empty = 0;
      d.status.saved = 0;
      d.status.margin = kNoMargin;
      d.status.report_margin = kNoMargin;
      d.status.answer.store(0, std::memory_order_relaxed);
      // The changed count makes Tick::report send at once; the release order pairs with its
      // acquire load, so that the cleared answer is seen along with it.
      d.status.answers.fetch_add(1, std::memory_order_release);
      // Drops an ask still waiting from before, which Chores would otherwise apply on behalf of
      // the new holder.
      d.status.ask.try_set(std::nullopt);
    }
    d.status.connected.store(reply.has_value(), std::memory_order_relaxed);
    {
      // reply_mu is taken while claim_mu is held, here and in Dev::freed. Code that needs both
      // must keep this order, or two threads can block each other.
      std::lock_guard r(d.reply_mu);
      d.reply = reply ? std::optional(std::pair{c.id, *reply}) : std::nullopt;
    }
    d.claim = Holder{now, from, reply, c.name, c.id};
    wire::encode(out_, wire::Control{wire::Granted{
                           c.id, d.cfg.rate, d.cfg.ins, d.cfg.outs,
                           static_cast<std::uint16_t>(std::min<std::uint32_t>(d.cfg.max_block, 65535)),
                           d.cfg.control_port}});
    // Out before the holder can be read: the tick thread sends the claim's first Tick as soon
    // as it sees it, a peer drops what comes before its Granted, and an engine whose position
    // stands still (no stream yet) ticks that position only once.
    (void)sock_.send_to(out_, from);
    lock.unlock();
    if (is_new && d.claims.fetch_add(1, std::memory_order_relaxed) <= 2) {
      d.host->event(ev::Claimed{from, std::string(c.name.as_str())});
    }
  }

  // With follow_peer the peer's name becomes this end's own, through pending_name and
  // Chores::follow. Otherwise it is a request left for take_rename, accepted only if peer_control
  // is not 2, the identity matches, the name is not blank and the sender has the holder's IP
  // address. The port is not compared.
  void on_rename(const net::Addr& from, const wire::Rename& r) {
    Dev& d = *d_;
    if (d.cfg.follow_peer) {
      if (r.identity == d.status.identity.get()) d.status.pending_name.try_set(r.name);
      return;
    }
    if (d.cfg.peer_control == 2 || r.identity != d.status.identity.get()) return;
    if (is_blank(r.name.as_str())) return;
    const auto h = d.holder();
    if (!h || h->from.ip != from.ip) return;
    d.status.rename.try_set(r.name);
  }

  void on_ask(const net::Addr& from, const wire::Ask& a) {
    Dev& d = *d_;
    // The holder check comes before the filter, so packets from others cannot change what the
    // filter remembers. An ask that fails either test gets no answer.
    if (d.cfg.peer_control == 2 || !d.heard(from, a.id)) return;
    if (!filter_.accept(a.id, a.seq)) return;
    std::uint8_t code =
        check_ask(a, {d.cfg.ask_min, d.cfg.ask_max, d.cfg.auto_ok, d.cfg.peer_control});
    if (code == 0) {
      // An accepted ask that cannot be stored now is answered busy, never left unanswered.
      if (d.status.ask.try_set(settings::Ask{a.seq, a.leeway, a.period,
                                             (a.flags & wire::kAskAuto) != 0})) {
        return;
      }
      code = kBusy;
    }
    // Sends nothing itself: the answer is stored in Status and goes out with Tick's next report,
    // which the raised answer count triggers.
    d.status.answer_ask(code, a.seq);
  }

  void on_audio(const net::Addr& from, const wire::Audio& a) {
    Dev& d = *d_;
    const auto& h = a.header;
    ring::Ring& ring = d.counted->rx();
    // Rejected packets leave before anything is counted, so they neither close a gap nor raise the
    // packet count. A channel mismatch must stop here because the ring takes interleaved samples.
    if (!d.heard(from, h.stream) || h.channels != ring.channels()) return;
    const std::uint64_t t = d.host->now_ns();
    const std::uint64_t prev = d.last_audio_ns.exchange(t, std::memory_order_relaxed);
    // Zero means no audio since the claim or the last close_gap, so there is no gap to measure.
    if (prev != 0) d.count_gap(t > prev ? t - prev : 0);

    ring::Tally tally;
    if (h.flags & wire::kFlagSilent) {
      // write_silence is given frames, while write below is given samples, that is frames times
      // channels.
      tally = ring.write_silence(h.position, h.frames);
    } else {
      const std::size_t count = std::size_t{h.channels} * h.frames;
      if (samples_.size() < count) samples_.resize(count);
      // Works on a copy in samples_ and returns how many values were not finite, for the
      // statistics.
      const std::uint32_t bad = ring::copy_finite(a.samples, samples_.data(), count);
      if (bad) d.nonfinite.fetch_add(bad, std::memory_order_relaxed);
      tally = ring.write(h.position, samples_.data(), count);
    }

    // Heard audio moves heard_top at least up to the reader's position, so even a late packet
    // restarts the half second that Tick::outage waits for.
    raise_max(d.heard_top, d.counted->rx_position.load(std::memory_order_relaxed));
    // Frames beyond the ring's window were not stored and do not count as heard. With position
    // 1000, 480 frames and 80 of them ahead, the end is 1400. The sum stops at UINT64_MAX instead
    // of wrapping to a low position.
    if (h.frames > tally.ahead) {
      const std::uint64_t end = h.position > UINT64_MAX - (h.frames - tally.ahead)
                                    ? UINT64_MAX
                                    : h.position + (h.frames - tally.ahead);
      raise_max(d.heard_top, end);
    }
    if (tally.written || tally.late || tally.ahead) {
      // Bit 32 marks the value as set, so a stream with id 0 still differs from the stored 0 that
      // means nothing heard yet. Tick::losses builds the same word to compare. A packet made only
      // of duplicates does not set it.
      d.heard_stream.store((1ull << 32) | h.stream, std::memory_order_relaxed);
    }
    // A packet wholly beyond the window marks nothing: its position would put the start of
    // the stream out of reach and no hole would ever count.
    bool starts = false;
    if (tally.ahead < h.frames) {
      const auto p = static_cast<std::int64_t>(h.position);
      std::int64_t expect = kNoMark;
      // first[0] keeps the first position since the claim. first[1] is also cleared by
      // Tick::outage, so the first usable packet after an outage sets it again and counts as a new
      // start.
      d.counted->first[0].compare_exchange_strong(expect, p);
      expect = kNoMark;
      starts = d.counted->first[1].compare_exchange_strong(expect, p);
    }

    d.packets.fetch_add(1, std::memory_order_relaxed);
    d.landed.fetch_add(tally.written, std::memory_order_relaxed);
    d.held.fetch_add(tally.duplicate, std::memory_order_relaxed);
    d.ahead.fetch_add(tally.ahead, std::memory_order_relaxed);
    d.status.late.fetch_add(tally.late, std::memory_order_relaxed);
    const bool repeat = (h.flags & wire::kFlagRepeat) != 0;
    if (repeat) d.status.saved.fetch_add(tally.written, std::memory_order_relaxed);

    std::optional<std::int64_t> margin;
    d.counted->read_published(pub_);
    if (pub_.time_ns != 0) {
      // The margin is the time left, in microseconds, until the packet's first frame is due, and
      // is negative once that has passed. At rate 48000 with position 48000 published at 2.000 s,
      // a packet at 48960 is 960 frames or 20 ms later, due at 2.020 s; arriving at 2.005 s it has
      // a margin of 15000.
      const i128 frames = static_cast<i128>(h.position) - static_cast<i128>(pub_.position);
      i128 deadline = frames * 1'000'000'000 / std::max<std::uint32_t>(d.cfg.rate, 1) +
                      static_cast<i128>(pub_.time_ns);
      if (deadline < 0) deadline = 0;
      margin = static_cast<std::int64_t>((deadline - static_cast<i128>(t)) / 1000);
      // Packets that wrote nothing, such as pure repeats, and the packet that starts a stream
      // would distort the minimum. The three minimums are separate because each is reset at its
      // own time.
      if (tally.written && !starts) {
        lower_min(d.margin_min_us, *margin);
        lower_min(d.status.margin, *margin);
        lower_min(d.status.report_margin, *margin);
      }
    }

    if (starts) {
      // A new start records its opening packets afresh, with positions relative to this one, and
      // lets Chores report them again.
      d.first_base = h.position;
      d.first_count.store(0, std::memory_order_relaxed);
      d.first_reported.store(false, std::memory_order_relaxed);
    }
    const std::uint32_t n = d.first_count.load(std::memory_order_relaxed);
    if (n < kFirstPackets) {
      d.first_packets[n] = FirstPacket{h.position - d.first_base, margin.value_or(INT64_MIN),
                                       cap1023(tally.written), cap1023(tally.late),
                                       cap1023(tally.duplicate), repeat};
      // The release store comes after the record is filled in, so when Chores loads the full count
      // with acquire it also sees the records.
      d.first_count.store(n + 1, std::memory_order_release);
    }
  }

  std::shared_ptr<Dev> d_;
  net::Socket sock_;
  std::vector<std::uint8_t> buf_;
  std::vector<float> samples_;
  std::vector<std::uint8_t> out_;
  AskFilter filter_;
  // This thread's own snapshot of the engine's position, block and time, refreshed before use; a
  // time_ns of zero is treated as nothing published yet.
  Published pub_;
};

// ---------------------------------------------------------------- tick

class Tick {
 public:
  Tick(std::shared_ptr<Dev> d, net::Socket s) : d_(std::move(d)), sock_(std::move(s)) {
    const ring::Ring* tx = d_->counted->tx();
    // Room for 1024 frames, the largest run that audio copies at a time.
    staging_.assign(std::size_t{1024} * (tx ? tx->channels() : 1), 0.0f);
    out_.reserve(256);
  }

  void run() {
    Dev& d = *d_;
    d.host->promote(d.cfg.period);
    while (!d.stopping()) {
      d.host->heartbeat();
      const std::uint64_t t = d.host->now_ns();
      // holder() also drops an expired claim, so this call is what frees the end when a peer goes
      // quiet.
      auto h = d.holder();
      d.counted->read_published(pub_);
      const std::uint32_t b = std::max<std::uint32_t>(pub_.block, 1);
      largest_block_ = std::max(largest_block_, b);

      if (pub_.time_ns != 0) {
        d.refused_block.store(b > d.cfg.max_block ? b : 0, std::memory_order_relaxed);
        // A block over the limit ends the claim. The Release goes out first, while the address is
        // still at hand, and clearing h makes the rest of this pass run as if nobody held the end.
        if (b > d.cfg.max_block && h) {
          send(wire::Release{h->id}, h->from);
          d.release(h->from, h->id);
          h.reset();
        }
      } else {
        d.refused_block.store(0, std::memory_order_relaxed);
      }

      // A renewal with the same id keeps the tick sequence and loss baselines. Once there is no
      // holder claim_id_ is cleared, so the same id coming back starts from the beginning.
      if (h && (!claim_id_ || *claim_id_ != h->id)) start_claim(*h);
      if (!h) claim_id_.reset();

      if (h) {
        tick(*h, t);
      }
      // Also runs without a holder, because the outgoing ring must still be drained.
      audio(h);
      if (h) {
        losses(*h, t);
        outage();
        resend(*h, t);
      }
      dropouts();
      if (h && d.cfg.peer_control != 2) report(*h, t);
      wait(h.has_value(), t, b);
    }
    {
      // Tells a remaining holder that this end is closing, since it would otherwise learn of it
      // only by silence.
      std::lock_guard l(d.claim_mu);
      if (d.claim) send(wire::Release{d.claim->id}, d.claim->from);
    }
    d.host->stopped();
  }

 private:
  void send(const wire::Control& c, const net::Addr& to) {
    wire::encode(out_, c);
    (void)sock_.send_to(out_, to);
  }

  void start_claim(const Holder& h) {
    claim_id_ = h.id;
    tick_seq_ = 0;
    last_tick_.reset();
    // Holes and empties counted before this claim are not charged to the new peer.
    base_holes_ = d_->counted->holes.load(std::memory_order_relaxed);
    base_empty_ = d_->counted->empty.load(std::memory_order_relaxed);
    last_losses_sent_ = {0, 0};
    last_losses_ns_ = 0;
    report_claim_.reset();
    const ring::Ring* tx = d_->counted->tx();
    // audio uses sender_ unchecked when there is a holder, so this must have run before it in the
    // same pass.
    sender_.emplace(tx ? tx->channels() : 1, h.id, h.from);
  }

  void tick(const Holder& h, std::uint64_t t) {
    Dev& d = *d_;
    const TickAt at = tick_at(pub_.position, pub_.block, d.cfg.period, d.cfg.add_extra, largest_block_);
    // Tick positions only rise within a claim. The loop can wake several times during one block,
    // and those extra passes send no second tick.
    if (last_tick_ && at.position <= *last_tick_) return;
    std::uint64_t leeway = d.status.leeway.load(std::memory_order_relaxed);
    if (d.cfg.add_extra) leeway += d.counted->extra.load(std::memory_order_relaxed);
    wire::AudioHeader th;
    th.tick = true;
    th.stream = h.id;
    th.seq = tick_seq_;
    th.position = at.position;
    th.frames = static_cast<std::uint16_t>(at.length);
    // The low half carries the ring fill and the high half the leeway, each clamped to 32 bits. A
    // fill of 480 and a leeway of 960 give 0x000003C0000001E0.
    th.word28 = sat32(d.counted->rx().fill()) | (std::uint64_t{sat32(leeway)} << 32);
    wire::encode(out_, th, {});
    if (!sock_.send_to(out_, h.from)) d.tick_send_errors.fetch_add(1, std::memory_order_relaxed);
    last_tick_ = at.position;
    ++tick_seq_;
    d.ticks.fetch_add(1, std::memory_order_relaxed);
    if (pub_.time_ns != 0) raise_max(d.tick_lag_max_ns, t > pub_.time_ns ? t - pub_.time_ns : 0);
  }

  void audio(const std::optional<Holder>& h) {
    ring::Ring* tx = d_->counted->tx();
    if (!tx) return;
    const std::uint64_t top = tx->top();
    const std::uint64_t half = tx->capacity() / 2;
    // Starts no further back than half the ring behind the newest frame. With a capacity of 4096,
    // top at 10000 and next_unsent_ at 5000, sending starts at 7952 and the frames between are
    // skipped.
    std::uint64_t from = std::max(next_unsent_, top > half ? top - half : 0);
    if (!h) {
      // Nobody listens: keep the engine's writes landing.
      if (top > from) tx->set_read(top);
      next_unsent_ = std::max(next_unsent_, top);
      return;
    }
    const std::uint32_t ch = tx->channels();
    const std::uint32_t f = sender_->frames_per_packet();
    history::SendTally tally;
    while (from < top) {
      const std::uint64_t n = std::min<std::uint64_t>(1024, top - from);
      for (std::uint64_t i = 0; i < n; ++i) {
        // A frame that cannot be read is sent as zeros, so the positions of the frames after it
        // stay right.
        if (!tx->read_frame(from + i, &staging_[i * ch])) {
          std::fill_n(&staging_[i * ch], ch, 0.0f);
        }
      }
      tx->set_read(from + n);
      // The last packet of a run may be shorter: 1024 frames at 480 per packet go out as 480, 480
      // and 64. A packet of nothing but zeros is sent as a flag without samples.
      for (std::uint64_t k = 0; k < n; k += f) {
        const auto frames = static_cast<std::uint16_t>(std::min<std::uint64_t>(f, n - k));
        std::span<const float> s(&staging_[k * ch], std::size_t{frames} * ch);
        const bool silent = std::all_of(s.begin(), s.end(), [](float v) { return v == 0.0f; });
        sender_->packet(from + k, frames, silent ? std::span<const float>{} : s,
                        silent ? wire::kFlagSilent : 0, sock_, h->from, tally);
      }
      from += n;
    }
    next_unsent_ = std::max(next_unsent_, from);
    d_->sent.fetch_add(tally.frames, std::memory_order_relaxed);
  }

  void losses(const Holder& h, std::uint64_t t) {
    Dev& d = *d_;
    const std::uint64_t holes = d.counted->holes.load(std::memory_order_relaxed);
    const std::uint64_t empty = d.counted->empty.load(std::memory_order_relaxed);
    const std::uint64_t heard = d.heard_stream.load(std::memory_order_relaxed);
    // Until audio of this claim has been heard the baselines follow the totals, so what the engine
    // lacked while waiting for the peer's first packet does not count as loss.
    if (heard != ((1ull << 32) | h.id)) {
      base_holes_ = holes;
      base_empty_ = empty;
    }
    const std::uint64_t lh = holes > base_holes_ ? holes - base_holes_ : 0;
    const std::uint64_t le = empty > base_empty_ ? empty - base_empty_ : 0;
    d.status.holes.store(lh, std::memory_order_relaxed);
    d.status.empty.store(le, std::memory_order_relaxed);
    const std::pair<std::uint64_t, std::uint64_t> now{le, lh};
    // Sent only when a count changed, and at most every 100 ms. A change inside that time is not
    // lost, because last_losses_sent_ still differs on a later pass.
    if (now != last_losses_sent_ && t - last_losses_ns_ >= 100 * kMs) {
      send(wire::Losses{h.id, sat32(le), sat32(lh)}, h.from);
      last_losses_sent_ = now;
      last_losses_ns_ = t;
    }
    // Counts as they stood while the stream was last heard, for an outage to go back to.
    const std::uint64_t top = d.heard_top.load(std::memory_order_relaxed);
    // Runs before outage in the same pass, so the saved counts belong to the latest heard_top seen
    // here.
    if (top != heard_top_seen_) {
      heard_top_seen_ = top;
      holes_at_heard_ = holes;
      empty_at_heard_ = empty;
    }
  }

  // Declares the stream gone once the reader is half a second past the last audio heard: 24000
  // frames at rate 48000. The loss counts go back to their values from when audio was last heard,
  // so a peer that stopped sending is counted as one outage and not as a long row of holes.
  void outage() {
    Dev& d = *d_;
    if (d.counted->first[1].load() == kNoMark) return;
    const std::uint64_t rx = d.counted->rx_position.load(std::memory_order_relaxed);
    if (rx < d.heard_top.load(std::memory_order_relaxed) + d.cfg.rate / 2) return;
    d.counted->first[1].store(kNoMark);
    d.outages.fetch_add(1, std::memory_order_relaxed);
    d.counted->holes.store(holes_at_heard_, std::memory_order_relaxed);
    d.counted->empty.store(empty_at_heard_, std::memory_order_relaxed);
  }

  void resend(const Holder& h, std::uint64_t t) {
    Dev& d = *d_;
    if (!resend_allowed(d.status.leeway.load(std::memory_order_relaxed), d.cfg.rate)) return;
    // Looks for missing ranges at most every 5 ms, and asks for no more than the eight that fit in
    // ranges.
    if (last_scan_ns_ != 0 && t - last_scan_ns_ < 5 * kMs) return;
    last_scan_ns_ = t;
    Range ranges[8];
    const std::size_t n = missing_ranges(d.counted->rx(), ranges);
    for (std::size_t i = 0; i < n; ++i) {
      send(wire::Resend{h.id, ranges[i].first, ranges[i].end}, h.from);
      d.nacks.fetch_add(1, std::memory_order_relaxed);
    }
  }

  void dropouts() {
    Dev& d = *d_;
    const std::uint64_t top = d.heard_top.load(std::memory_order_relaxed);
    // Tells the watch whether audio arrived since the last pass; heard_top is compared for
    // difference because a new claim sets it back to zero.
    const bool moved = top != watch_top_;
    watch_top_ = top;
    auto rec = watch_.pass(d.counted->holes.load(std::memory_order_relaxed),
                           d.counted->rx_position.load(std::memory_order_relaxed), moved,
                           d.counted->rx().fill(), d.cfg.rate);
    if (!rec) return;
    // Takes the longest gap since the previous dropout. It has its own maximum because Chores
    // empties gap_max_ns on a different schedule.
    rec->gap_ms = d.gap_max_dropout_ns.exchange(0, std::memory_order_relaxed) / kMs;
    const std::uint32_t n = d.dropout_count.load(std::memory_order_relaxed);
    d.dropout_ring[n % 4] = *rec;
    // Published after the record is written. Chores loads the count with acquire, so it sees the
    // records that the count covers.
    d.dropout_count.store(n + 1, std::memory_order_release);
    d.dropouts.fetch_add(1, std::memory_order_relaxed);
    raise_max(d.hole_run_max_frames, rec->missing);
  }

  void report(const Holder& h, std::uint64_t t) {
    Dev& d = *d_;
    // Acquire pairs with the release in Status::answer_ask, so the answer word read below is at
    // least as new as this count. A new claim or a changed count sends at once, otherwise one
    // report goes out per second.
    const std::uint32_t answers = d.status.answers.load(std::memory_order_acquire);
    if (report_claim_ == h.id && answers == report_answers_ && t - last_report_ns_ < kSecond) {
      return;
    }
    report_claim_ = h.id;
    report_answers_ = answers;
    last_report_ns_ = t;
    wire::Report r;
    r.id = h.id;
    r.answers = answers;
    r.base_leeway = d.status.base_leeway.load(std::memory_order_relaxed);
    r.leeway = sat32(d.status.leeway.load(std::memory_order_relaxed));
    r.extra = d.cfg.add_extra ? d.counted->extra.load(std::memory_order_relaxed) : 0;
    r.auto_max = d.status.auto_max.load(std::memory_order_relaxed);
    r.ask_min = d.cfg.ask_min;
    r.ask_max = d.cfg.ask_max;
    r.period = d.cfg.peer_control == 1 ? static_cast<std::uint16_t>(d.cfg.period) : 0;
    r.flags = (r.auto_max ? wire::kReportAutoOn : 0) | (d.cfg.auto_ok ? wire::kReportAutoAskable : 0) |
              (d.cfg.peer_control == 1 ? wire::kReportPeriodAskable : 0) |
              (d.status.ask_applied.load(std::memory_order_relaxed) ? wire::kReportSelfApplied : 0);
    const std::uint64_t word = d.status.answer.load(std::memory_order_relaxed);
    // The answer word holds the sequence number in the top 32 bits, the code in the next 8 and a
    // value in the low 24. 0x0000000702000030 reads as sequence 7, code 2 and value 48.
    r.ask_seq = static_cast<std::uint32_t>(word >> 32);
    r.code = static_cast<std::uint8_t>(word >> 24);
    r.answer_low = static_cast<std::uint32_t>(word & 0xFFFFFF);
    // Taking the value resets it, so each report carries the smallest margin since the one before.
    // The flag is set only if there was a margin to measure.
    const std::int64_t m = d.status.report_margin.exchange(kNoMargin, std::memory_order_relaxed);
    if (m != kNoMargin) {
      r.flags |= wire::kReportMargin;
      r.margin_us = static_cast<std::int32_t>(std::clamp<std::int64_t>(m, INT32_MIN, INT32_MAX));
    }
    r.late = sat16(d.status.late.load(std::memory_order_relaxed));
    r.losses = sat16(d.status.holes.load(std::memory_order_relaxed) +
                     d.status.empty.load(std::memory_order_relaxed));
    send(r, h.from);
  }

  // Aims to wake 30 microseconds after the next block is due: with 480 frames at rate 48000, 10.03
  // ms after the last published time. No sleep is set longer than 5 ms, so claims and losses are
  // still handled with long blocks. A block overdue by less than 5 ms is polled every 250
  // microseconds, and a longer standstill every 5 ms.
  void wait(bool held, std::uint64_t t, std::uint32_t b) {
    Host& host = *d_->host;
    if (pub_.time_ns == 0 || !held) {
      wait_until_host(host, t + 5 * kMs);
      return;
    }
    const std::uint64_t due =
        pub_.time_ns + std::uint64_t{b} * 1'000'000'000 / std::max<std::uint32_t>(d_->cfg.rate, 1) +
        30'000;
    const std::uint64_t now = host.now_ns();
    if (due > now) {
      wait_until_host(host, std::min(due, now + 5 * kMs));
    } else {
      wait_until_host(host, now + (now - due >= 5 * kMs ? 5 * kMs : 250'000));
    }
  }

  std::shared_ptr<Dev> d_;
  net::Socket sock_;
  std::vector<float> staging_;
  std::vector<std::uint8_t> out_;
  std::optional<history::Sender> sender_;
  Published pub_;
  std::optional<std::uint32_t> claim_id_;
  std::uint32_t tick_seq_ = 0;
  std::optional<std::uint64_t> last_tick_;
  std::uint32_t largest_block_ = 1;
  // Totals at the start of the claim; losses reports the difference from these.
  std::uint64_t base_holes_ = 0, base_empty_ = 0;
  std::uint64_t holes_at_heard_ = 0, empty_at_heard_ = 0, heard_top_seen_ = 0;
  std::pair<std::uint64_t, std::uint64_t> last_losses_sent_{0, 0};
  std::uint64_t last_losses_ns_ = 0, last_scan_ns_ = 0, last_report_ns_ = 0;
  std::optional<std::uint32_t> report_claim_;
  std::uint32_t report_answers_ = 0;
  // First outgoing frame not yet sent or skipped. It never moves back, so a frame is not sent as
  // new twice, even across claims.
  std::uint64_t next_unsent_ = 0;
  DropoutWatch watch_;
  std::uint64_t watch_top_ = 0;
};

// ---------------------------------------------------------------- chores

class Chores {
 public:
  // Made on the opening thread: the first ten-second window starts at the open.
  Chores(std::shared_ptr<Dev> d, net::Socket s)
      : d_(std::move(d)), sock_(std::move(s)), stats_at_(d_->host->now_ns()) {
    out_.reserve(256);
  }

  void run() {
    Dev& d = *d_;
    while (!d.stopping()) {
      const std::uint64_t now = d.host->now_ns();
      beacon(now);
      if (d.cfg.follow_peer) follow();
      if (d.cfg.own_asks) own_ask(now);
      if (d.claim_timeouts.exchange(0, std::memory_order_relaxed) != 0) {
        d.host->event(ev::ClaimTimedOut{});
      }
      const std::uint32_t refused = d.refused_block.load(std::memory_order_relaxed);
      // Compares with the last value seen, so a block size that stays refused raises one event and
      // not one per pass; a return to zero arms it again.
      if (refused != last_refused_) {
        if (refused != 0) d.host->event(ev::Refused{refused, d.cfg.max_block});
        last_refused_ = refused;
      }
      if (now - stats_at_ >= 10 * kSecond) {
        stats_at_ = now;
        stats_and_auto(now);
      }
      dropouts(now);
      first_packets();
      // One 100 ms wait per loop: the receive threads' own 100 ms timeouts bound a close anyway.
      net::sleep_until_ns(net::monotonic_ns() + 100 * kMs);
    }
  }

 private:
  void beacon(std::uint64_t now) {
    Dev& d = *d_;
    if (d.cfg.beacon_ports.empty()) return;
    if (last_beacon_ && now - *last_beacon_ < kSecond) return;
    // Without always_beacon this end is announced only while the engine has published within the
    // last second. last_beacon_ is set after this test, so an engine that starts again is
    // announced on the next pass.
    if (!d.cfg.always_beacon) {
      Published p;
      d.counted->read_published(p);
      if (p.time_ns == 0 || now < p.time_ns || now - p.time_ns > 999'999'999) return;
    }
    last_beacon_ = now;
    // Interfaces are read again for each beacon, so a network that appears or goes away is picked
    // up within about a second, and the event is raised only when the targets differ.
    const auto ifs = net::interfaces();
    auto targets = net::beacon_targets(d.status.network.get(), ifs);
    d.status.no_beacons.store(targets.empty(), std::memory_order_relaxed);
    if (targets != last_targets_) {
      d.host->event(ev::BeaconTargets{targets});
      last_targets_ = targets;
    }
    wire::Beacon b{d.status.identity.get(), d.nonce, d.cfg.rate, d.port, d.cfg.ins, d.cfg.outs,
                   d.cfg.role, wire::Name::from_text(d.status.name.get())};
    wire::encode(out_, wire::Control{b});
    for (std::uint32_t ip : targets) {
      for (std::uint16_t port : d.cfg.beacon_ports) {
        auto r = sock_.send_to(out_, {ip, port});
        if (!r) {
          d.beacon_errors.fetch_add(1, std::memory_order_relaxed);
          // All failed sends are counted, but only those to a loopback address raise an event.
          if (net::first_octet(ip) == 127) d.host->event(ev::BeaconNotSent{r.error().message()});
        }
      }
    }
  }

  void follow() {
    Dev& d = *d_;
    // Values left by Rx are applied here, and one equal to the present name or identity changes
    // nothing and raises no event.
    if (auto n = d.status.pending_name.take()) {
      const std::string text(n->as_str());
      if (text != d.status.name.get()) {
        d.status.set_name(text);
        d.host->event(ev::NameChanged{text});
      }
    }
    if (auto id = d.status.pending_identity.take()) {
      if (*id != d.status.identity.get()) {
        d.status.identity.set(*id);
        d.host->event(ev::Rebound{id->word(0), id->word(1)});
      }
    }
  }

  void own_ask(std::uint64_t now) {
    Dev& d = *d_;
    auto ask = d.status.take_ask();
    if (!ask) return;
    Status& s = d.status;
    const std::uint32_t auto_max = s.auto_max.load();
    std::uint8_t code;
    // An ask for what is already in force is answered as applied without touching anything, so
    // repeating it does not run into the one-second limit below.
    if ((ask->automatic && auto_max != 0) ||
        (!ask->automatic && auto_max == 0 && s.base_leeway.load() == ask->leeway)) {
      code = kApplied;
    } else if (last_applied_ && now - *last_applied_ < kSecond) {
      code = kBusy;
    } else {
      // Automatic mode starts at 100 ms with a ceiling of 500 ms: 4800 and 24000 frames at rate
      // 48000. A fixed leeway has ceiling 0, which is also what tells stats_and_auto to leave it
      // alone.
      const std::uint32_t base = ask->automatic ? d.cfg.rate * 100 / 1000 : ask->leeway;
      const std::uint32_t ceiling = ask->automatic ? d.cfg.rate * 500 / 1000 : 0;
      s.base_leeway.store(base);
      s.auto_max.store(ceiling);
      s.leeway.store(base);
      // Tells the next auto_window call, through AutoInput, that the leeway was set from outside.
      s.leeway_changed.store(true);
      d.counted->set_leeway(base, d.cfg.rate);
      s.ask_applied.store(true);
      code = kApplied;
      d.host->event(ev::LeewaySet{base, ceiling});
      last_applied_ = now;
    }
    s.answer_ask(code, ask->seq);
  }

  void stats_and_auto(std::uint64_t now) {
    Dev& d = *d_;
    Stats st;
    const std::int64_t m = d.margin_min_us.exchange(kNoMargin, std::memory_order_relaxed);
    if (m != kNoMargin) st.margin_min_us = m;
    st.claimed = d.status.peer.get().address;
    // Reads and clears in one step, so an event counted at the same moment by another thread falls
    // into this window or the next and is not lost.
    auto take = [](std::atomic<std::uint64_t>& a) { return a.exchange(0, std::memory_order_relaxed); };
    st.claims = take(d.claims);
    st.releases = take(d.releases);
    st.ticks = take(d.ticks);
    st.tick_lag_max_us = take(d.tick_lag_max_ns) / 1000;
    st.packets = take(d.packets);
    st.landed = take(d.landed);
    const std::uint64_t saved = d.status.saved.load(), late = d.status.late.load();
    // These counts are not cleared here, as report sends late as well, so the window's share is a
    // difference. A new claim sets them to zero, and a count below the last one is then taken
    // whole: 30 after 120 gives 30.
    st.saved_by_repeat = saved >= saved_last_ ? saved - saved_last_ : saved;
    st.late = late >= late_last_ ? late - late_last_ : late;
    saved_last_ = saved;
    late_last_ = late;
    st.held = take(d.held);
    st.ahead = take(d.ahead);
    // Totals are read without clearing, because Tick keeps baselines against them.
    st.holes_total = d.counted->holes.load();
    st.empty_total = d.counted->empty.load();
    st.beacon_errors = take(d.beacon_errors);
    st.tick_send_errors = take(d.tick_send_errors);
    st.outages = take(d.outages);
    // Kept in a local because the take empties the atomic and the automatic leeway below needs the
    // same value.
    const std::uint64_t gap_ns = take(d.gap_max_ns);
    st.gap_max_ms = gap_ns / kMs;
    st.gaps_50 = take(d.gaps_50);
    st.gaps_100 = take(d.gaps_100);
    st.gaps_200 = take(d.gaps_200);
    st.gaps_500 = take(d.gaps_500);
    st.gaps_1000 = take(d.gaps_1000);
    st.nacks = take(d.nacks);
    st.dropouts = take(d.dropouts);
    // Converts frames to milliseconds: 2400 frames at rate 48000 are 50 ms.
    st.hole_run_max_ms = take(d.hole_run_max_frames) * 1000 / std::max<std::uint32_t>(d.cfg.rate, 1);
    st.sent = take(d.sent);
    st.nonfinite = take(d.nonfinite);
    d.host->event(st);

    Status& s = d.status;
    if (s.auto_max.load() == 0) return;
    std::uint64_t gap = gap_ns;
    const std::uint64_t last = d.last_audio_ns.load(std::memory_order_relaxed);
    // A silence still going on has not been counted by any packet yet, so its length so far is
    // included.
    if (last != 0 && now > last) gap = std::max(gap, now - last);
    AutoInput in{gap,
                 d.cfg.rate,
                 s.base_leeway.load(),
                 s.auto_max.load(),
                 d.counted->starved.load(),
                 s.leeway_changed.exchange(false),
                 !s.peer.get().address.empty()};
    auto change = auto_window(auto_, in, s.leeway);
    if (!change) return;
    d.counted->set_leeway(change->to, d.cfg.rate);
    if (change->grew) {
      d.host->event(ev::LeewayGrew{frames_ms(change->from, d.cfg.rate),
                                   frames_ms(change->to, d.cfg.rate), gap / kMs});
    } else {
      d.host->event(ev::LeewayShrank{frames_ms(change->from, d.cfg.rate),
                                     frames_ms(change->to, d.cfg.rate),
                                     frames_ms(change->gap_frames, d.cfg.rate)});
    }
  }

  void dropouts(std::uint64_t now) {
    Dev& d = *d_;
    const std::uint32_t n = d.dropout_count.load(std::memory_order_acquire);
    // The array holds four records, so older ones have been overwritten. With 9 written and 3
    // reported, reporting resumes at 5 and reads slots 1, 2, 3 and 0. The unsigned difference
    // stays right when the count wraps.
    if (n - reported_dropouts_ > 4) reported_dropouts_ = n - 4;
    for (; reported_dropouts_ != n; ++reported_dropouts_) {
      const DropoutRecord r = d.dropout_ring[reported_dropouts_ % 4];
      d.status.add_dropout(now, r.missing);
      const std::uint32_t rate = d.cfg.rate;
      d.host->event(ev::Dropout{r.position, frames_ms(r.missing, rate), frames_ms(r.span, rate),
                                r.gap_ms, frames_ms(r.fill, rate),
                                frames_ms(d.status.leeway.load(), rate)});
    }
  }

  void first_packets() {
    Dev& d = *d_;
    if (d.first_count.load(std::memory_order_acquire) < kFirstPackets) return;
    // Makes it one event per stream start; Rx clears the flag when a stream starts again.
    if (d.first_reported.exchange(true)) return;
    ev::FirstPackets fp;
    fp.packets = d.first_packets;
    d.host->event(fp);
  }

  std::shared_ptr<Dev> d_;
  net::Socket sock_;
  // Must stay declared after d_: members are built in declaration order and the initializer reads
  // the clock through d_.
  std::uint64_t stats_at_;
  std::vector<std::uint8_t> out_;
  std::optional<std::uint64_t> last_beacon_;
  std::vector<std::uint32_t> last_targets_;
  std::optional<std::uint64_t> last_applied_;
  std::uint32_t last_refused_ = 0;
  AutoState auto_;
  std::uint64_t saved_last_ = 0, late_last_ = 0;
  std::uint32_t reported_dropouts_ = 0;
};

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  return rt::siphash13(k0, k1, std::as_bytes(bytes));
}

std::uint64_t nonce() {
  // The key is drawn once per process, on first use, and function-local statics are initialized by
  // one thread while others wait.
  static const std::pair<std::uint64_t, std::uint64_t> key = [] {
    std::random_device rd;
    auto draw = [&] { return (std::uint64_t{rd()} << 32) ^ rd(); };
    return std::pair{draw(), draw()};
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint8_t bytes[16];
  const std::uint64_t t = net::monotonic_ns();
  // Two calls that read the same time still hash different bytes, because the counter moves on
  // with each.
  const std::uint64_t c = counter.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(t >> (8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(c >> (8 * i));
  }
  return siphash13(key.first, key.second, bytes);
}

void fail_thread_start_for_test(int n) { g_fail_thread.store(n); }

// ---------------------------------------------------------------- Status

void Status::set_peer(std::string name_text, std::string address) {
  std::string clean = utf8::one_line(name_text, 64);
  // A peer whose name cleans to nothing still gets a name to show.
  if (clean.empty()) clean = "Unnamed";
  peer.set(Peer{std::move(clean), std::move(address)});
}

std::optional<std::string> Status::take_rename() {
  auto n = rename.take();
  if (!n) return std::nullopt;
  return std::string(n->as_str());
}

void Status::answer_ask(std::uint8_t code, std::uint32_t seq, std::uint32_t value) {
  // The value is masked to 24 bits so it cannot spill into the code and sequence above it. The
  // word is stored before the count is raised, since the count is what makes Tick read it.
  answer.store(answer_word(code, seq) | (value & 0xFFFFFFu), std::memory_order_relaxed);
  answers.fetch_add(1, std::memory_order_release);
}

// Forgets dropouts more than an hour old, then returns how many remain and the largest missing
// count, 0 if there are none. Testing now_ns first keeps an entry stamped later than now_ns from
// wrapping to a huge age.
std::pair<std::uint32_t, std::uint64_t> Status::last_hour(std::uint64_t now_ns) {
  std::lock_guard l(dropouts_mu_);
  std::erase_if(dropouts_, [&](const auto& e) { return now_ns > e.first && now_ns - e.first > 3600 * kSecond; });
  std::uint64_t most = 0;
  for (const auto& e : dropouts_) most = std::max(most, e.second);
  return {static_cast<std::uint32_t>(dropouts_.size()), most};
}

void Status::add_dropout(std::uint64_t now_ns, std::uint64_t missing) {
  std::lock_guard l(dropouts_mu_);
  // At most 256 entries are kept and the oldest goes first, so last_hour cannot return a higher
  // count than that.
  if (dropouts_.size() >= 256) dropouts_.erase(dropouts_.begin());
  dropouts_.emplace_back(now_ns, missing);
}

// ---------------------------------------------------------------- Dev

Dev::Dev(Config c, std::shared_ptr<Host> h, std::shared_ptr<Counted> k)
    : cfg(std::move(c)), host(std::move(h)), counted(std::move(k)) {}

bool Dev::short_leeway_now() const {
  return short_leeway(status.leeway.load(std::memory_order_relaxed), cfg.rate);
}

// More than a getter: it first ends a claim that has expired, then returns a copy, which can be
// used after the lock is dropped. It takes claim_mu itself.
std::optional<Holder> Dev::holder() {
  std::lock_guard l(claim_mu);
  if (claim && claim_expired(claim->since, host->now_ns(),
                             status.leeway.load(std::memory_order_relaxed), cfg.rate)) {
    claim.reset();
    freed();
    claim_timeouts.fetch_add(1, std::memory_order_relaxed);
  }
  return claim;
}

bool Dev::heard(const net::Addr& from, std::uint32_t id) {
  std::lock_guard l(claim_mu);
  if (!claim || claim->from != from || claim->id != id) return false;
  const std::uint64_t now = host->now_ns();
  // Audio and asks from the holder keep its claim alive. The time moves only in steps of over 250
  // ms, so expiry is measured from up to that much before the last packet.
  if (now > claim->since && now - claim->since > 250 * kMs) claim->since = now;
  return true;
}

bool Dev::release(const net::Addr& from, std::uint32_t id) {
  std::lock_guard l(claim_mu);
  if (!claim || claim->from != from || claim->id != id) return false;
  claim.reset();
  freed();
  return true;
}

// Shared clean-up for expiry and release; both call it with claim_mu held and the claim already
// cleared. Clearing the marks lets the next holder's first packet start a stream, and close_gap
// counts the silence before the end.
void Dev::freed() {
  status.peer.set({});
  status.connected.store(false, std::memory_order_relaxed);
  {
    std::lock_guard r(reply_mu);
    reply.reset();
  }
  counted->first[0].store(kNoMark);
  counted->first[1].store(kNoMark);
  close_gap(host->now_ns());
}

void Dev::count_gap(std::uint64_t gap) {
  raise_max(gap_max_ns, gap);
  raise_max(gap_max_dropout_ns, gap);
  // The thresholds overlap: a gap of 600 ms counts under 50, 100, 200 and 500, but not 1000.
  if (gap >= 50 * kMs) gaps_50.fetch_add(1, std::memory_order_relaxed);
  if (gap >= 100 * kMs) gaps_100.fetch_add(1, std::memory_order_relaxed);
  if (gap >= 200 * kMs) gaps_200.fetch_add(1, std::memory_order_relaxed);
  if (gap >= 500 * kMs) gaps_500.fetch_add(1, std::memory_order_relaxed);
  if (gap >= 1000 * kMs) gaps_1000.fetch_add(1, std::memory_order_relaxed);
}

void Dev::close_gap(std::uint64_t now) {
  // The exchange to zero makes sure a silence is counted once, and that the next packet starts
  // without an earlier one to compare with.
  const std::uint64_t last = last_audio_ns.exchange(0, std::memory_order_relaxed);
  if (last != 0) count_gap(now > last ? now - last : 0);
}

// ---------------------------------------------------------------- End

void End::stop_and_join() {
  // The flag must be set before joining, because the loops run until they see it. A second call
  // finds no threads and does nothing.
  if (dev) dev->stop.store(true);
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  threads.clear();
}

tl::expected<End, std::string> open(Config cfg, std::shared_ptr<Counted> counted,
                                    std::shared_ptr<Host> host) {
  auto a = net::open(0);
  if (!a) return tl::unexpected("Tessarine socket: " + a.error().message());
  if (auto r = a->set_recv_timeout_us(100'000); !r) return tl::unexpected(r.error().message());
  auto a2 = a->duplicate();
  if (!a2) return tl::unexpected(a2.error().message());
  auto b = net::open(0);
  if (!b) return tl::unexpected("Tessarine socket: " + b.error().message());
  auto port = a->local_port();
  if (!port) return tl::unexpected(port.error().message());

  // Copied out before cfg is moved into the Dev; from there on the settings are read through
  // dev->cfg.
  const std::uint32_t rate = cfg.rate;
  const std::uint32_t leeway = cfg.leeway;
  auto dev = std::make_shared<Dev>(std::move(cfg), std::move(host), std::move(counted));
  Status& s = dev->status;
  s.identity.set(wire::Identity::make(dev->cfg.app, dev->cfg.link_id, dev->cfg.machine));
  s.set_name(dev->cfg.name);
  s.set_network(dev->cfg.network);
  s.leeway.store(leeway);
  s.base_leeway.store(leeway);
  s.auto_max.store(dev->cfg.auto_max);
  dev->counted->set_leeway(leeway, rate);
  // nonce, port and the settings above are in place before the first thread starts, and starting a
  // std::thread makes earlier writes visible to it.
  dev->nonce = dev->cfg.nonce != 0 ? dev->cfg.nonce : nonce();
  dev->port = *port;

  End end;
  end.dev = dev;
  const std::string& label = dev->cfg.label;
  // Starts one thread. If that fails, the threads already running are stopped and joined before
  // the error is returned, because destroying a joinable std::thread would end the process.
  auto start = [&](int index, const std::string& role, auto body) -> tl::expected<void, std::string> {
    try {
      if (g_fail_thread.load() == index) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      end.threads.emplace_back([name = "tess " + role + " " + label, body = std::move(body)]() mutable {
        rt::name_thread(name);
        body();
      });
    } catch (const std::system_error& e) {
      end.stop_and_join();
      return tl::unexpected("Tessarine thread: " + std::string(e.what()));
    }
    return {};
  };
  // All three are built before any thread starts. Rx and Tick use the first socket and its
  // duplicate, while Chores sends from the second. Each thread's closure holds its object, which
  // holds the Dev, so moving the returned End does not disturb them.
  auto rx = std::make_shared<Rx>(dev, std::move(*a));
  auto tick = std::make_shared<Tick>(dev, std::move(*a2));
  auto chores = std::make_shared<Chores>(dev, std::move(*b));
  if (auto r = start(1, "rx", [rx] { rx->run(); }); !r) return tl::unexpected(r.error());
  if (auto r = start(2, "tick", [tick] { tick->run(); }); !r) return tl::unexpected(r.error());
  if (auto r = start(3, "chores", [chores] { chores->run(); }); !r) {
    return tl::unexpected(r.error());
  }
  return end;
}

}  // namespace tessarine::clock_end
