#include "platform/audio/jack_thread.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "platform/rt/rt.hpp"

namespace audio_io::detail {

namespace {
// Set and cleared with the queue's `stuck`, readable without the thread.
std::atomic<bool> g_stuck{false};
std::atomic<std::uint64_t> g_cleanups{0};
}  // namespace

std::uint64_t jack_cleanups() {
  return g_cleanups.load();
}

void count_jack_cleanup() {
  g_cleanups.fetch_add(1);
}

void JackGate::lock() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return !held_; });
  held_ = true;
}

bool JackGate::try_lock_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, limit, [&] { return !held_; })) return false;
  held_ = true;
  return true;
}

void JackGate::unlock() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  freed_.notify_one();
}

JackGate& jack_gate() {
  // Never destroyed, like the thread that holds it.
  static auto* const gate = new JackGate;
  return *gate;
}

JackOpenHold::JackOpenHold() {
  using namespace std::chrono_literals;
  while (!jack_gate().try_lock_for(50ms))
    if (JackThread::stuck_if_made()) return;
  held_ = true;
}

JackOpenHold::~JackOpenHold() {
  if (held_) jack_gate().unlock();
}

struct JackThread::Queue {
  std::mutex mutex;
  std::condition_variable work, finished;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> jobs;
  std::uint64_t next = 1;  // the next job's number
  std::uint64_t done = 0;  // every job up to this one has finished (they run in order)
  bool stuck = false;
};

JackThread& JackThread::instance() {
  // Never destroyed: the thread may still be inside libjack when the process ends.
  static JackThread* const thread = new JackThread;
  return *thread;
}

JackThread::JackThread() : queue_(std::make_shared<Queue>()) {
  std::thread([q = queue_] {
    rt::name_thread("jack calls");
    std::unique_lock lock(q->mutex);
    for (;;) {
      q->work.wait(lock, [&] { return !q->jobs.empty(); });
      auto [seq, job] = std::move(q->jobs.front());
      q->jobs.pop_front();
      lock.unlock();
      {
        // What the job held goes under the gate too: a client's last share closes it.
        std::lock_guard gate(jack_gate());
        job();
        job = nullptr;  // what it held is released within the caller's wait
      }
      lock.lock();
      q->done = seq;
      q->stuck = false;
      g_stuck.store(false);
      q->finished.notify_all();
    }
  }).detach();
}

std::uint64_t JackThread::post(std::function<void()> job, bool always) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->stuck && !always) return 0;
  const std::uint64_t seq = queue_->next++;
  queue_->jobs.emplace_back(seq, std::move(job));
  queue_->work.notify_one();
  return seq;
}

bool JackThread::wait(std::uint64_t seq, std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_->mutex);
  return queue_->finished.wait_for(lock, limit, [&] { return queue_->done >= seq; });
}

Answer JackThread::give_up(std::uint64_t seq) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->done >= seq) return Answer::Overran;  // it came back just now
  if (queue_->stuck) return Answer::Stuck;
  queue_->stuck = true;
  g_stuck.store(true);
  return Answer::Overran;
}

Answer JackThread::leave(std::chrono::milliseconds limit, std::function<void()> job) {
  const bool was_stuck = stuck();
  const std::uint64_t seq = post(std::move(job), true);
  if (was_stuck) return Answer::Stuck;
  return wait(seq, limit) ? Answer::Done : give_up(seq);
}

std::string no_answer_warning(std::chrono::milliseconds limit) {
  return "libjack did not answer within " + std::to_string(limit.count()) +
         " ms (a JACK process that ended inside it may hold its database in /dev/shm): no JACK "
         "device is listed or opened until it answers";
}

bool JackThread::stuck_if_made() {
  return g_stuck.load();
}

bool JackThread::stuck() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->stuck;
}

}  // namespace audio_io::detail
