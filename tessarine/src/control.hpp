#pragma once
// The cue command queue of a link's control thread, as pure steps: presses in, commands out
// one at a time (the head only, resent every 20 ms until acknowledged or past its deadline),
// acknowledgements and cue reports back. Times are whole milliseconds since the thread began.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::control {

enum Action : std::uint8_t { kPlay = 1, kStop = 2, kStopAll = 3, kNext = 4, kPrevious = 5 };

struct Waiting {
  bool sent = false;
  std::uint64_t last_sent_ms = 0;
  std::uint64_t queued_ms = 0;
  std::uint64_t deadline_ms = 0;
  std::uint32_t seq = 0;
  std::uint8_t action = 0;
};

struct Event {
  enum Kind : std::uint8_t { Send, GiveUp } kind = Send;
  std::uint8_t action = 0;
  std::uint32_t seq = 0;
  std::uint32_t age_ms = 0;
  bool operator==(const Event&) const = default;
};

inline constexpr std::uint64_t kResendMs = 20;
inline constexpr std::size_t kMaxWaiting = 8;

// "Play", "Stop", "Stop All", "Next", "Previous"; "A command" for anything else.
std::string_view action_name(std::uint8_t action);
std::string not_connected_notice(std::uint8_t action);
std::string busy_notice(std::uint8_t action);
std::string no_answer_notice(std::uint8_t action);

class Queue {
 public:
  // Queues a press: Stop always, Stop All after emptying the queue silently, others while
  // fewer than 8 wait. The busy notice when refused.
  std::optional<std::string> press(std::uint8_t action, std::uint64_t queued_ms);
  // Gives up every head past its deadline, then sends (or leaves) the first that is not.
  void pump(std::uint64_t now_ms, std::vector<Event>& out);
  // Removes the commands up to an acknowledged sequence that was handed out.
  void ack(std::uint32_t ack);
  // When the next pass is due (ms since the thread began, never before `now_ms`): the head's
  // resend or deadline, whichever comes first; 20 ms on with nothing waiting.
  std::uint64_t due_ms(std::uint64_t now_ms) const;
  // Empties the queue and starts the sequence at 1 again (a new peer).
  void reset();

  std::size_t size() const { return q_.size(); }
  const std::deque<Waiting>& waiting() const { return q_; }
  std::uint32_t next_seq() const { return next_; }
  void set_next_seq(std::uint32_t s) { next_ = s == 0 ? 1 : s; }

 private:
  void enqueue(std::uint8_t action, std::uint64_t queued_ms);
  std::deque<Waiting> q_;
  std::uint32_t next_ = 1;
};

// Which cue reports are taken: a report older than the last taken since the peer was
// remembered is left out (its acknowledgement still counts).
struct CueFilter {
  bool taken = false;
  std::uint32_t last = 0;
  bool take(std::uint32_t report_seq);
};

}  // namespace tessarine::control
