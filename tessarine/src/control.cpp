/*
 * Builds the operator notices and keeps the queue of cue commands. `press` adds a command, `pump`
 * reports through its event list what to send or give up, and `ack` removes what the peer
 * confirmed; `due_ms` tells the caller when to pump again. Nothing here reads a clock or sends, so
 * the caller passes the time in and acts on the events.
 */
#include "tessarine/src/control.hpp"

#include <algorithm>

namespace tessarine::control {

std::string_view action_name(std::uint8_t action) {
  switch (action) {
    case kPlay:
      return "Play";
    case kStop:
      return "Stop";
    case kStopAll:
      return "Stop All";
    case kNext:
      return "Next";
    case kPrevious:
      return "Previous";
    default:
      return "A command";
  }
}

std::string not_connected_notice(std::uint8_t action) {
  return "No Vantorell is connected: " + std::string(action_name(action)) + " not sent";
}
std::string busy_notice(std::uint8_t action) {
  return "Vantorell is busy: " + std::string(action_name(action)) + " not sent";
}
std::string no_answer_notice(std::uint8_t action) {
  return "Vantorell didn't answer: " + std::string(action_name(action)) + " may not have run";
}

void Queue::enqueue(std::uint8_t action, std::uint64_t queued_ms) {
  // Stop and Stop All are retried for 2 s, the others for 300 ms, so a late Play or Next is
  // dropped rather than run long after the press.
  const std::uint64_t limit = (action == kStop || action == kStopAll) ? 2000 : 300;
  q_.push_back({false, 0, queued_ms, queued_ms + limit, next_, action});
  // 0 is skipped at the wrap because `ack` treats 0 as no acknowledgement.
  next_ = next_ == UINT32_MAX ? 1 : next_ + 1;
}

std::optional<std::string> Queue::press(std::uint8_t action, std::uint64_t queued_ms) {
  if (action == kStopAll) q_.clear();
  if (action != kStop && action != kStopAll && q_.size() >= kMaxWaiting) {
    return busy_notice(action);
  }
  enqueue(action, queued_ms);
  return std::nullopt;
}

void Queue::pump(std::uint64_t now_ms, std::vector<Event>& out) {
  // Expiry comes before sending, so a command pumped exactly at its deadline is given up, not sent
  // once more.
  while (!q_.empty() && now_ms >= q_.front().deadline_ms) {
    out.push_back({Event::GiveUp, q_.front().action, q_.front().seq, 0});
    q_.pop_front();
  }
  if (q_.empty()) return;
  Waiting& head = q_.front();
  if (head.sent && now_ms < head.last_sent_ms + kResendMs) return;
  head.sent = true;
  head.last_sent_ms = now_ms;
  const std::uint64_t age = now_ms > head.queued_ms ? now_ms - head.queued_ms : 0;
  out.push_back({Event::Send, head.action, head.seq,
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(age, UINT32_MAX))});
}

void Queue::ack(std::uint32_t ack) {
  const std::uint32_t last = next_ == 1 ? UINT32_MAX : next_ - 1;
  // The signed difference keeps the order across the wrap: with 0xFFFFFFFF waiting, an ack of 1
  // gives -2 and removes it. An ack beyond the last number handed out is ignored.
  if (ack == 0 || q_.empty() || static_cast<std::int32_t>(ack - last) > 0) return;
  while (!q_.empty() && static_cast<std::int32_t>(q_.front().seq - ack) <= 0) q_.pop_front();
}

std::uint64_t Queue::due_ms(std::uint64_t now_ms) const {
  if (q_.empty()) return now_ms + kResendMs;
  const Waiting& h = q_.front();
  return std::max(std::min(h.last_sent_ms + kResendMs, h.deadline_ms), now_ms);
}

void Queue::reset() {
  q_.clear();
  next_ = 1;
}

bool CueFilter::take(std::uint32_t report_seq) {
  // An equal number is refused too, so a repeated report is taken once; the first report after a
  // reset `taken` is accepted whatever its number.
  if (taken && static_cast<std::int32_t>(report_seq - last) <= 0) return false;
  taken = true;
  last = report_seq;
  return true;
}

}  // namespace tessarine::control
