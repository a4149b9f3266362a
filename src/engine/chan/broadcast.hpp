#pragma once
// The delta broadcast: the owner sends each delta's encoded line once, every connection
// reads the same bytes; a line may be addressed to some connections only. It holds the last 1024 lines; a receiver that falls further behind
// is told how many it missed. Runtime thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace engine {

class Wakeup;
class LaterLine;

// One encoded line, line feed included, shared by every connection that writes it.
using Line = std::shared_ptr<const std::string>;
// The connections a line is for; none: every receiver.
using Audience = std::shared_ptr<const std::vector<std::uint64_t>>;

struct Lagged {
  std::uint64_t missed = 0;
};
struct Closed {};
struct Nothing {};

class Broadcast {
 public:
  class Receiver;
  using Next = std::variant<Nothing, Line, Lagged, Closed>;

  explicit Broadcast(std::size_t capacity = 1024);
  ~Broadcast();  // closes
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  void send(Line line, Audience to = nullptr);
  // A line in its place now, written apart (`later_line.hpp`); its readers get its bytes.
  void send(std::shared_ptr<LaterLine> line, Audience to = nullptr);
  // Receivers drain what is held, then see Closed.
  void close();
  bool has_receivers() const;
  // Wakes every receiver, on the runtime thread, while the broadcast lives (a no-op after): for
  // the writer of a line written apart to post once the line is written.
  std::function<void()> waker() const;

  // A receiver that yields exactly the lines sent from now on for every receiver and those
  // addressed to `conn` (0: no connection of its own).
  std::unique_ptr<Receiver> subscribe(std::uint64_t conn = 0);

 private:
  struct State;
  std::shared_ptr<State> s_;
};

class Broadcast::Receiver {
 public:
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The next line, the note of a lag (after which it resumes at the oldest line held),
  // Closed once the sender has closed and everything was read, or Nothing yet.
  Next next();
  // True when next() would give something other than Nothing.
  bool ready() const;
  // The line next in turn for this receiver is written apart and not written yet (`next()`
  // would wait for it or write it).
  bool held() const;
  // As next(), but Nothing while held(): a connection goes on with its other work meanwhile and
  // is woken once the line is written.
  Next next_written();
  // A line written apart for this receiver is still ahead of it, written or not, until this
  // receiver has taken it: a connection holds its meter and performance frames meanwhile, so
  // none made after the line goes before it (its writing may end at any moment, and the
  // connection picks among what is ready in a random order).
  bool apart_ahead() const;
  // Notified on every send and on close.
  void set_wakeup(Wakeup* w) { wakeup_ = w; }

 private:
  friend class Broadcast;
  Receiver(std::shared_ptr<State> s, std::uint64_t pos, std::uint64_t conn);
  bool for_me(std::uint64_t at) const;
  std::shared_ptr<State> s_;
  std::uint64_t pos_;
  std::uint64_t conn_;
  Wakeup* wakeup_ = nullptr;
};

}  // namespace engine
