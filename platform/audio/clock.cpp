#include "platform/audio/clock.hpp"

#include <algorithm>
#include <cmath>

namespace audio_io {

std::uint64_t MonotonicWaitClock::now_ns() const {
  return rt::MonotonicClock::instance().now_ns();
}

void MonotonicWaitClock::sleep_until(std::uint64_t ns) const {
  rt::MonotonicClock::instance().sleep_until(ns);
}

const MonotonicWaitClock& MonotonicWaitClock::instance() {
  // The detached device watcher sleeps on it until the process is gone.
  static const rt::NeverDestroyed<MonotonicWaitClock> kept;
  return kept.value;
}

namespace {
__extension__ typedef unsigned __int128 u128;
}

std::uint64_t frames_to_ns(std::uint64_t frames, std::uint32_t rate, double ppm) {
  if (rate == 0) return 0;
  // A device off by ppm plays rate × (1 + ppm / 10^6) frames a second; in parts per billion
  // so that fractions of a ppm count, and in 128 bits so that hours of frames stay exact.
  const long long ppb = std::llround(ppm * 1000.0);
  const u128 scale = static_cast<u128>(1'000'000'000) * 1'000'000'000;
  const long long speed = 1'000'000'000LL + std::max(ppb, -999'999'999LL);
  const u128 den = static_cast<u128>(rate) * static_cast<unsigned long long>(speed);
  return static_cast<std::uint64_t>(static_cast<u128>(frames) * scale / den);
}

class ManualScheduler::Clock final : public WaitClock {
 public:
  explicit Clock(const ManualScheduler& s) : s_(s) {}
  std::uint64_t now_ns() const override { return s_.now_ns(); }
  void sleep_until(std::uint64_t ns) const override { s_.sleep_until(ns); }

 private:
  const ManualScheduler& s_;
};

ManualScheduler::ManualScheduler(std::uint64_t start_ns)
    : own_(std::make_unique<rt::ManualClock>(start_ns)),
      clock_(own_.get()),
      wait_clock_(std::make_unique<Clock>(*this)) {}

ManualScheduler::ManualScheduler(rt::ManualClock& clock)
    : clock_(&clock), wait_clock_(std::make_unique<Clock>(*this)) {}

ManualScheduler::~ManualScheduler() = default;

const WaitClock& ManualScheduler::clock() const {
  return *wait_clock_;
}

void ManualScheduler::attach(std::weak_ptr<Ticker> ticker) {
  std::lock_guard lock(mutex_);
  std::erase_if(tickers_, [](const auto& t) { return t.expired(); });
  tickers_.push_back(std::move(ticker));
}

std::size_t ManualScheduler::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

void ManualScheduler::wait_for_sleepers(std::size_t n) const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return sleepers_.size() >= n; });
}

void ManualScheduler::sleep_until(std::uint64_t ns) const {
  std::unique_lock lock(mutex_);
  if (clock_->now_ns() >= ns) return;
  Sleeper me{ns, next_serial_++};
  sleepers_.push_back(&me);
  cv_.notify_all();
  cv_.wait(lock, [&] { return me.released; });
  std::erase(sleepers_, &me);
  cv_.notify_all();
}

void ManualScheduler::run_until(std::uint64_t t) {
  std::lock_guard run(run_mutex_);
  std::vector<std::shared_ptr<Ticker>> live;
  for (;;) {
    // Devices are asked without the lock held: a cycle may attach another device.
    live.clear();
    {
      std::lock_guard lock(mutex_);
      for (auto& w : tickers_)
        if (auto tk = w.lock()) live.push_back(std::move(tk));
    }
    std::shared_ptr<Ticker> device;
    std::uint64_t device_due = 0;
    for (auto& tk : live) {
      const auto due = tk->next_due();
      if (due && *due <= t && (!device || *due < device_due)) {
        device = tk;
        device_due = *due;
      }
    }
    std::unique_lock lock(mutex_);
    const std::uint64_t now = clock_->now_ns();
    Sleeper* sleeper = nullptr;
    for (Sleeper* s : sleepers_)
      if (!s->released && s->deadline <= t &&
          (!sleeper || s->deadline < sleeper->deadline ||
           (s->deadline == sleeper->deadline && s->serial < sleeper->serial)))
        sleeper = s;
    if (device && (!sleeper || device_due <= sleeper->deadline)) {
      clock_->set(std::max(device_due, now));
      lock.unlock();
      device->tick(std::max(device_due, now));
      continue;
    }
    if (sleeper) {
      clock_->set(std::max(sleeper->deadline, now));
      sleeper->released = true;
      // Wait for this sleep by its serial: a thread that sleeps again at once reuses the
      // same stack address for its next sleeper.
      const auto serial = sleeper->serial;
      cv_.notify_all();
      cv_.wait(lock, [&] {
        return std::none_of(sleepers_.begin(), sleepers_.end(),
                            [&](const Sleeper* s) { return s->serial == serial; });
      });
      continue;
    }
    if (t > now) clock_->set(t);
    return;
  }
}

}  // namespace audio_io
