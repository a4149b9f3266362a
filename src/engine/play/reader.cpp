/*
 * Runs one playback on a thread of its own and lets the owner steer it through a small request
 * channel. `Reader::spawn` starts the job, whose `body` opens the feed, fills the ring once,
 * reports ready and then alternates between waiting for requests and topping up the ring. Seeks
 * pass through the channel; a stop or a closed channel ends the loop. Failures, exceptions
 * included, come back through the sink with the playback's serial.
 */
#include "src/engine/play/reader.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/play/feed.hpp"
#include "src/engine/play/log.hpp"

namespace engine::play {

using namespace std::chrono_literals;

bool Requests::send(PlayReq r) {
  {
    std::lock_guard lock(m_);
    // False once either end is finished, so a request is not queued where nobody would take it.
    if (!receiving_ || !sending_) return false;
    queue_.push_back(r);
  }
  cv_.notify_one();
  return true;
}

void Requests::close() {
  {
    std::lock_guard lock(m_);
    sending_ = false;
  }
  cv_.notify_all();
}

Requests::Got Requests::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  cv_.wait_for(lock, wait, [&] { return !queue_.empty() || !sending_; });
  // The queue is checked before the closed state, so requests sent ahead of a close are still
  // delivered.
  if (!queue_.empty()) {
    PlayReq r = queue_.front();
    queue_.pop_front();
    return r;
  }
  if (!sending_) return Closed{};
  return TimedOut{};
}

void Requests::finish() {
  std::lock_guard lock(m_);
  receiving_ = false;
  queue_.clear();
}

namespace {

// Stop or a closed channel.
bool ends(const Requests::Got& g) {
  return std::holds_alternative<Requests::Closed>(g) ||
         (std::holds_alternative<PlayReq>(g) &&
          std::holds_alternative<req::Stop>(std::get<PlayReq>(g)));
}

// Points into `g`, so the result is valid only as long as `g` is.
const req::Seek* seek_of(const Requests::Got& g) {
  const auto* r = std::get_if<PlayReq>(&g);
  return r ? std::get_if<req::Seek>(r) : nullptr;
}

void body(RunArgs& a, const Sink& sink, Requests& rx, const RunHooks& hooks) {
  const std::string& take = a.take;
  auto feed = Feed::open(a.folder, a.take, a.tracks, a.rate);
  if (!feed) {
    log().warn("not played: {} take={}", feed.error(), take);
    sink(PlayerFailed{a.serial, fmt::format("{} not played: {}", take, feed.error())});
    return;
  }
  if (hooks.before_fill) hooks.before_fill();
  // Filling before the ready report means the ring already holds samples when the owner attaches
  // the player.
  if (auto r = feed->fill(); !r) {
    sink(PlayerFailed{a.serial, fmt::format("{} not played: {}", take, r.error())});
    return;
  }
  if (hooks.settle.count() > 0) std::this_thread::sleep_for(hooks.settle);
  log().info("playing take={} tracks={} frames={}", take, feed->tracks.size(), feed->frames);
  sink(PlayerReady{a.serial, feed->player, take, feed->tracks});

  for (;;) {
    // Wakes early for a request; otherwise the ring is topped up about every 20 ms, well inside
    // the quarter second kept ahead.
    auto got = rx.take(20ms);
    if (ends(got)) break;
    if (const req::Seek* s = seek_of(got)) {
      feed->ask_seek(s->frame);
      bool stopped = false;
      while (feed->seeking()) {
        // The audio side answers through atomics and wakes nobody, hence the short poll. Taking
        // requests here lets a later seek replace the target and a stop get through even if no
        // answer comes.
        auto more = rx.take(1ms);
        if (ends(more)) {
          stopped = true;
          break;
        }
        if (const req::Seek* later = seek_of(more)) feed->ask_seek(later->frame);
      }
      if (stopped) break;
      feed->finish_seek();
    }
    if (hooks.before_fill) hooks.before_fill();
    auto r = feed->fill();
    // The injected fault applies just to a fill that succeeded, so a real error keeps its own
    // text.
    if (hooks.read_fault && r)
      if (auto fault = hooks.read_fault()) r = tl::unexpected(std::move(*fault));
    if (!r) {
      log().warn("playback read failed: {} take={}", r.error(), take);
      sink(PlayerFailed{a.serial, fmt::format("{}: {}", take, r.error())});
      return;
    }
  }
  log().info("playback stopped take={}", take);
}

}  // namespace

void run(RunArgs args, const Sink& sink, Requests& rx, const RunHooks& hooks) {
  // An empty sink turns into one that returns false, so the code below can post without checking.
  const Sink post = [&sink](Report r) { return sink ? sink(std::move(r)) : false; };
  try {
    body(args, post, rx, hooks);
  } catch (const std::exception& e) {
    log().error("the player hit a bug: {} take={}", e.what(), args.take);
    post(PlayerFailed{args.serial, fmt::format(kBugText, e.what())});
  } catch (...) {
    log().error("the player hit a bug: unknown take={}", args.take);
    post(PlayerFailed{args.serial, fmt::format(kBugText, "unknown")});
  }
}

// The braces of RunArgs evaluate left to right, so `take_folder` reads `take` before the next
// member moves it away.
Reader Reader::spawn(const std::filesystem::path& config_dir, std::string take,
                     std::optional<std::vector<std::uint16_t>> tracks, std::uint32_t rate,
                     std::uint64_t serial, Sink sink, RunHooks hooks) {
  auto tx = std::make_shared<Requests>();
  Reader reader(tx);
  // A name that would leave `recordings` reads as a take whose folder is gone.
  RunArgs args{take_folder(config_dir, take).value_or(std::filesystem::path()), std::move(take),
               std::move(tracks), rate, serial};
  // Taken out before `hooks` moves into the job, as it is needed to start that job.
  auto start = std::move(hooks.start_thread);
  auto job = [args = std::move(args), sink, rx = tx, hooks = std::move(hooks)]() mutable {
    rt::name_thread("player");
    rt::set_role(rt::Role::Disk);
    run(std::move(args), sink, *rx, hooks);
    rx->finish();
    // The sink, the channel and the other hooks are released first, so whoever is told of the end
    // finds them already let go by this job.
    auto ended = std::move(hooks.ended);
    sink = nullptr;
    rx.reset();
    hooks = {};
    if (ended) ended();
  };
  try {
    if (start)
      start(std::move(job));
    else
      std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    // No thread will take requests, so later sends return false; the failure is reported on the
    // caller's thread.
    tx->finish();
    if (sink)
      sink(PlayerFailed{serial, fmt::format("the player didn't start: {}", e.code().message())});
  }
  return reader;
}

Reader& Reader::operator=(Reader&& o) noexcept {
  if (this != &o) {
    // The replaced channel is closed, which ends its reader even though no stop was sent.
    if (tx_) tx_->close();
    tx_ = std::move(o.tx_);
  }
  return *this;
}

Reader::~Reader() {
  if (tx_) tx_->close();
}

void Reader::seek(std::uint64_t frame) {
  if (tx_) tx_->send(req::Seek{frame});
}

void Reader::stop() {
  if (!tx_) return;
  // Returns without waiting for the thread. Dropping the channel makes a second stop, or a seek
  // after it, do nothing.
  tx_->send(req::Stop{});
  tx_->close();
  tx_.reset();
}

}  // namespace engine::play
