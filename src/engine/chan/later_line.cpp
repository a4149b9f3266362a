/*
 * Lets a line be written at most once, by whichever thread claims it first: a reader in `get` or
 * the thread in `run`. The claim is a compare-exchange from kWaiting to kWriting. The release
 * store of kDone then publishes `line_` or `fault_` to readers, who load the stage with acquire
 * before they touch either.
 */
#include "src/engine/chan/later_line.hpp"

#include <pthread.h>

namespace engine {

void LaterLine::write() {
  try {
    line_ = write_();
  } catch (...) {
    fault_ = std::current_exception();
  }
  write_ = nullptr;  // what it captured goes with the turn that is over
  stage_.store(kDone, std::memory_order_release);
  stage_.notify_all();
}

void LaterLine::write_if_untaken() {
  int expected = kWaiting;
  if (stage_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) write();
}

Line LaterLine::get() {
  write_if_untaken();
  for (int at = stage_.load(std::memory_order_acquire); at != kDone;
       at = stage_.load(std::memory_order_acquire))
    stage_.wait(at, std::memory_order_acquire);
  if (fault_) std::rethrow_exception(fault_);
  return line_;
}

LineWriter::LineWriter() : thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void LineWriter::hand(std::shared_ptr<LaterLine> line, std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(Job{std::move(line), std::move(then)});
  }
  ready_.notify_one();
}

void LineWriter::run() {
  ::pthread_setname_np(::pthread_self(), "line writer");
  for (;;) {
    Job next;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stop_ || !lines_.empty(); });
      // Tests the queue and not `stop_`, so jobs still queued when the stop comes are written
      // before the thread ends.
      if (lines_.empty()) return;
      next = std::move(lines_.front());
      lines_.pop_front();
    }
    next.line->write_if_untaken();
    if (next.then) next.then();
  }
}

}  // namespace engine
