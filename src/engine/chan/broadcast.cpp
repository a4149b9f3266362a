/*
 * Keeps the lines in a fixed ring addressed by sequence number, with one read position per
 * receiver. Sending overwrites the oldest slot and never waits for readers; a receiver finds out
 * that it was overtaken by comparing its position with the head. The ring lives in a state shared
 * with the receivers, so they can still drain it after the Broadcast is gone.
 */
#include "src/engine/chan/broadcast.hpp"

#include <algorithm>

#include "src/engine/chan/later_line.hpp"
#include "src/engine/chan/wakeup.hpp"

namespace engine {

struct Broadcast::State {
  struct Sent {
    Line line;
    Audience to;
    std::shared_ptr<LaterLine> later;  // until its first reader has its bytes
    bool apart = false;                // written apart, for every reader
  };
  explicit State(std::size_t cap) : ring(cap) {}
  // Line n sits in slot n % size, so the capacity must not be zero.
  std::vector<Sent> ring;
  std::uint64_t head = 0;       // sequence number of the next line
  std::uint64_t apart_end = 0;  // one past the last line written apart
  bool closed = false;
  // Not owned: each receiver adds itself when built and removes itself when destroyed.
  std::vector<Receiver*> receivers;

  void wake_all() {
    for (Receiver* r : receivers)
      if (r->wakeup_) r->wakeup_->notify();
  }
};

Broadcast::Broadcast(std::size_t capacity) : s_(std::make_shared<State>(capacity)) {}

Broadcast::~Broadcast() {
  close();
}

void Broadcast::send(Line line, Audience to) {
  if (s_->closed) return;
  s_->ring[s_->head % s_->ring.size()] = State::Sent{std::move(line), std::move(to)};
  ++s_->head;
  s_->wake_all();
}

void Broadcast::send(std::shared_ptr<LaterLine> line, Audience to) {
  if (s_->closed) return;
  // The line stays null until the first reader fills it in next().
  s_->ring[s_->head % s_->ring.size()] = State::Sent{nullptr, std::move(to), std::move(line), true};
  s_->apart_end = ++s_->head;
  s_->wake_all();
}

void Broadcast::close() {
  if (s_->closed) return;
  s_->closed = true;
  s_->wake_all();
}

bool Broadcast::has_receivers() const {
  return !s_->receivers.empty();
}

std::function<void()> Broadcast::waker() const {
  // Held weakly, so a waker kept by a writer does not keep the ring alive.
  return [weak = std::weak_ptr<State>(s_)] {
    if (const auto s = weak.lock()) s->wake_all();
  };
}

std::unique_ptr<Broadcast::Receiver> Broadcast::subscribe(std::uint64_t conn) {
  // Starting at the head skips all earlier lines. The constructor is private, which rules out
  // make_unique.
  return std::unique_ptr<Receiver>(new Receiver(s_, s_->head, conn));
}

Broadcast::Receiver::Receiver(std::shared_ptr<State> s, std::uint64_t pos, std::uint64_t conn)
    : s_(std::move(s)), pos_(pos), conn_(conn) {
  s_->receivers.push_back(this);
}

Broadcast::Receiver::~Receiver() {
  auto& rs = s_->receivers;
  rs.erase(std::remove(rs.begin(), rs.end(), this), rs.end());
}

bool Broadcast::Receiver::for_me(std::uint64_t at) const {
  const Audience& to = s_->ring[at % s_->ring.size()].to;
  // A null audience means everyone. Connection 0 gets no addressed line, even if the list contains
  // 0.
  return !to || (conn_ != 0 && std::find(to->begin(), to->end(), conn_) != to->end());
}

bool Broadcast::Receiver::ready() const {
  // The lag test must come before the scan: overtaken positions map to slots that now hold newer
  // lines.
  if (s_->closed || s_->head - pos_ > s_->ring.size()) return true;
  for (std::uint64_t at = pos_; at != s_->head; ++at)
    if (for_me(at)) return true;
  return false;
}

bool Broadcast::Receiver::held() const {
  if (s_->head - pos_ > s_->ring.size()) return false;
  for (std::uint64_t at = pos_; at != s_->head; ++at) {
    if (!for_me(at)) continue;
    const State::Sent& sent = s_->ring[at % s_->ring.size()];
    // Only the first line meant for this receiver decides; later ones cannot block it yet.
    return sent.later && !sent.later->written();
  }
  return false;
}

bool Broadcast::Receiver::apart_ahead() const {
  // Nothing written apart lies ahead, so the scan is skipped.
  if (s_->apart_end <= pos_) return false;
  if (s_->head - pos_ > s_->ring.size()) return true;  // its next read is the lag
  for (std::uint64_t at = pos_; at != s_->apart_end; ++at)
    if (s_->ring[at % s_->ring.size()].apart && for_me(at)) return true;
  return false;
}

Broadcast::Next Broadcast::Receiver::next_written() {
  if (held()) return Nothing{};
  return next();
}

Broadcast::Next Broadcast::Receiver::next() {
  const std::uint64_t cap = s_->ring.size();
  if (s_->head - pos_ > cap) {
    const std::uint64_t oldest = s_->head - cap;
    // With capacity 4, position 0 and head 10, the oldest line is 6 and 6 are reported missed.
    // Lines addressed to others count too.
    const Lagged lag{oldest - pos_};
    pos_ = oldest;
    return lag;
  }
  while (pos_ != s_->head && !for_me(pos_)) ++pos_;
  if (pos_ == s_->head) return s_->closed ? Next(Closed{}) : Next(Nothing{});
  // The position moves on before get() runs, so if that throws, this receiver does not meet the
  // line again, while the others still find it in the slot.
  State::Sent& sent = s_->ring[pos_++ % cap];
  if (sent.later) {
    // The bytes are kept in the slot, so later readers take them directly.
    sent.line = sent.later->get();
    sent.later.reset();
  }
  return sent.line;
}

}  // namespace engine
