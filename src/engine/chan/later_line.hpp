#pragma once
// A line written away from the turn that sent it: the broadcast holds its place at once and a
// writer thread of its own writes it while the owner goes on. A connection waits for it without
// holding the runtime (`Receiver::next_written`); a plain reader that wants it first writes it
// itself or waits for the thread to finish. The bytes are those the sender would have written
// in its turn, and the broadcast's order is the order of sending.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "src/engine/chan/broadcast.hpp"

namespace engine {

class LaterLine {
 public:
  using Write = std::function<Line()>;
  explicit LaterLine(Write write) : write_(std::move(write)) {}
  LaterLine(const LaterLine&) = delete;
  LaterLine& operator=(const LaterLine&) = delete;

  // The line: written here unless someone has begun it, else once they have finished. A fault
  // in the writing is rethrown to every reader.
  Line get();
  // Writes it unless someone has begun it (the writer thread's step).
  void write_if_untaken();
  bool written() const { return stage_.load(std::memory_order_acquire) == kDone; }

 private:
  enum : int { kWaiting, kWriting, kDone };
  void write();
  std::atomic<int> stage_{kWaiting};
  Write write_;
  Line line_;
  std::exception_ptr fault_;
};

// The thread that writes later lines in the order they were handed over, each followed by its
// `then` (on this thread). It writes every line in hand before it stops.
class LineWriter {
 public:
  LineWriter();
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void hand(std::shared_ptr<LaterLine> line, std::function<void()> then = {});

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable ready_;
  struct Job {
    std::shared_ptr<LaterLine> line;
    std::function<void()> then;
  };
  std::deque<Job> lines_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace engine
