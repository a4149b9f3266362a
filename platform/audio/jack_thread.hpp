#pragma once
// The one thread of the process on which the JACK host calls what in libjack may wait for
// good: opening and closing clients and requests to a server. jackd2's library and server take
// locks in its metadata database in /dev/shm (a process's first client open, a port or client
// that goes), which a JACK process killed while holding one never gives back. Callers wait at most their limit, so neither the device watcher nor the owner can
// hang in libjack.
//
// A call that overran its limit keeps the thread: while it has not come back, asks are
// answered at once with no answer, and clean-ups (a stream's ports, a client's close) queue
// behind it and run if libjack ever answers. The thread and its queue are never destroyed: a
// thread still inside libjack when the process ends is left there, and nothing waits for it.
//
// libjack frees clients behind their owners' backs: once a client of the process has lost its
// server, the next jack_client_open anywhere in the process ("Jack server was closed but
// clients are still allocated, cleanup...") closes and deletes every client the process still
// has. ALSA's jack plug-in opens clients of its own inside snd_pcm_open, on the ALSA host's
// threads. So every job runs holding the process's JACK gate, and whatever else may open a JACK
// client holds it across that open (`JackOpenHold`): the clean-up then never runs while the
// host calls a client, and the host learns of it (through libjack's error function) before it
// calls one again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace audio_io::detail {

enum class Answer : std::uint8_t {
  Done,
  Overran,  // this call went past its limit: the thread is stuck from now on
  Stuck,    // an earlier call has not come back
};

class JackThread {
 public:
  static JackThread& instance();

  template <class T>
  struct Reply {
    Answer answer = Answer::Stuck;
    std::optional<T> value;  // with Done
  };

  // Runs `job` on the thread and waits up to `limit` for its value. Not queued while the thread
  // is stuck. When the caller has given up, `undo` gets the value instead, on the thread.
  template <class T>
  Reply<T> ask(std::chrono::milliseconds limit, std::function<T()> job,
               std::function<void(T&)> undo = {}) {
    auto slot = std::make_shared<Slot<T>>();
    const std::uint64_t seq = post(
        [slot, job = std::move(job), undo = std::move(undo)] {
          T value = job();
          std::unique_lock lock(slot->mutex);
          if (slot->abandoned) {
            lock.unlock();
            if (undo) undo(value);
            return;
          }
          slot->value.emplace(std::move(value));
        },
        false);
    if (seq == 0) return {};
    const bool finished = wait(seq, limit);
    std::unique_lock lock(slot->mutex);
    if (slot->value) return {Answer::Done, std::move(slot->value)};
    slot->abandoned = true;
    lock.unlock();
    return {finished ? Answer::Overran : give_up(seq)};
  }

  // Queues `job` even while the thread is stuck; waits up to `limit` for it unless stuck.
  // The job should drop what it holds itself, so that the wait covers its release.
  Answer leave(std::chrono::milliseconds limit, std::function<void()> job);

  bool stuck() const;
  // Whether the thread is stuck, without making it.
  static bool stuck_if_made();

 private:
  template <class T>
  struct Slot {
    std::mutex mutex;
    bool abandoned = false;
    std::optional<T> value;
  };
  struct Queue;

  JackThread();
  // The job's number, or 0 when refused (stuck, and not `always`).
  std::uint64_t post(std::function<void()> job, bool always);
  // Whether job `seq` finished within `limit`.
  bool wait(std::uint64_t seq, std::chrono::milliseconds limit);
  // After job `seq` overran: the thread is stuck while it runs. Overran for the caller that saw
  // it first, else Stuck.
  Answer give_up(std::uint64_t seq);

  std::shared_ptr<Queue> queue_;
};

// The JACK gate, held by the JACK thread while it runs a job. A flag under a mutex rather than
// a std::timed_mutex: that one's timed lock goes through pthread_mutex_clocklock, which
// ThreadSanitizer's runtime does not see, so it took every unlock for one of an unlocked mutex
// and lost the gate's ordering.
class JackGate {
 public:
  void lock();
  bool try_lock_for(std::chrono::milliseconds limit);
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};
JackGate& jack_gate();

// Holds the JACK gate across an open of a JACK client outside the JACK host, such as
// snd_pcm_open. It stops waiting only once the JACK thread is stuck inside libjack with the gate
// (that open would wait in libjack too).
class JackOpenHold {
 public:
  JackOpenHold();
  ~JackOpenHold();
  JackOpenHold(const JackOpenHold&) = delete;
  JackOpenHold& operator=(const JackOpenHold&) = delete;

 private:
  bool held_ = false;
};

// What the first caller to find libjack stuck (Answer::Overran) tells its user.
std::string no_answer_warning(std::chrono::milliseconds limit);

// How many times libjack has freed every client of the process after a server loss; a client
// made before the latest of them is gone and must never be called. Read under the JACK gate
// (the clean-up runs inside a client open, which holds it); counted by the JACK host, which
// reads libjack's announcement of it.
std::uint64_t jack_cleanups();
void count_jack_cleanup();

}  // namespace audio_io::detail
