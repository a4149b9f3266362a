/*
 * Fans lines out to receivers through one shared ring in which new lines overwrite the oldest.
 * Sending never waits for a reader: it stores, advances the head and notifies, and each receiver
 * pulls from its own position. Receivers share ownership of the state, so they can drain it after
 * the broadcast is destroyed.
 */
#include "src/engine/mod/broadcast.hpp"

#include <algorithm>

#include "src/engine/mod/wakeup.hpp"

namespace engine {

struct Broadcast::State {
  explicit State(std::size_t cap) : ring(cap) {}
  std::vector<Line> ring;
  std::uint64_t head = 0;  // sequence number of the next line
  bool closed = false;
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

void Broadcast::send(Line line) {
  if (s_->closed) return;
  s_->ring[s_->head % s_->ring.size()] = std::move(line);
  ++s_->head;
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

std::unique_ptr<Broadcast::Receiver> Broadcast::subscribe() {
  return std::unique_ptr<Receiver>(new Receiver(s_, s_->head));
}

Broadcast::Receiver::Receiver(std::shared_ptr<State> s, std::uint64_t pos)
    : s_(std::move(s)), pos_(pos) {
  s_->receivers.push_back(this);
}

Broadcast::Receiver::~Receiver() {
  auto& rs = s_->receivers;
  // The list holds raw pointers, so a dying receiver must leave it before the next wake.
  rs.erase(std::remove(rs.begin(), rs.end(), this), rs.end());
}

bool Broadcast::Receiver::ready() const {
  return pos_ != s_->head || s_->closed;
}

Broadcast::Next Broadcast::Receiver::next() {
  const std::uint64_t cap = s_->ring.size();
  if (s_->head - pos_ > cap) {
    const std::uint64_t oldest = s_->head - cap;
    const Lagged lag{oldest - pos_};
    pos_ = oldest;
    return lag;
  }
  // Closed is reported only once the stored lines are used up.
  if (pos_ == s_->head) return s_->closed ? Next(Closed{}) : Next(Nothing{});
  return s_->ring[pos_++ % cap];
}

}  // namespace engine
