/*
 * Names a take from the wall clock and the session, describes its tracks and queues the work for
 * the recorder thread. `slab_` doubles as the recording mark: `start` sets it, `marker` does
 * nothing without it, `prepare` does nothing while it is set and `flush` drops it. The same slab
 * goes to the caller and into the start request, so both sides share its counters while requests
 * pass through the queue. Except for `flush`, which waits for an answer, the requests are sent and
 * not followed up.
 */
#include "src/engine/record/writer_handle.hpp"

#include <algorithm>
#include <ctime>
#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "src/engine/record/faults.hpp"
#include "src/engine/record/log.hpp"
#include "src/engine/record/recorder.hpp"
#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/take_path.hpp"
#include "src/proto/rules/record_tracks.hpp"

namespace engine::record {

LocalInstant local_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     static_cast<std::uint32_t>(ts.tv_nsec)};
}

Writer::Writer(RecSender tx, LocalClock local, std::filesystem::path recordings)
    : tx_(std::move(tx)), local_(std::move(local)), recordings_(std::move(recordings)) {
  if (!local_) local_ = local_now;
}

Writer Writer::spawn(std::filesystem::path recordings, ReportSink sink, WriterOptions opt) {
  auto [tx, rx] = rt::MpscChannel<RecReq>::make();
  // Copies `tx` and `recordings`: both are needed again for the deps, which move the path out, so
  // the writer has to be built first.
  Writer w(tx, std::move(opt.local), recordings);
  // The thread is detached, so an `io` or `clock` given in the options has to stay alive until
  // that thread ends, not just until this returns.
  FileIo& io = opt.io ? *opt.io : recorder_file_io();
  const rt::Clock& clock = opt.clock ? *opt.clock : rt::MonotonicClock::instance();
  RecorderDeps deps{io, clock, std::move(recordings), std::move(sink), tx, {}, {},
                    std::move(opt.open_track), {}};
  try {
    std::thread([deps = std::move(deps), rx = std::move(rx)]() mutable {
      run(std::move(deps), std::move(rx));
    }).detach();
  } catch (const std::system_error& e) {
    // The lambda and with it the receiver are gone: requests now find nobody.
    log().warn("the recorder thread didn't start: {}", e.code().message());
  }
  return w;
}

bool Writer::send(RecReq req) const {
  if (tx_.send(std::move(req))) return true;
  log().warn("the recorder thread is gone");
  return false;
}

StartResult Writer::start(const proto::MixerState& state, std::string_view folder) {
  const LocalInstant t = local_();
  const std::string day = fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
  std::string base = fmt::format("{} {:02}-{:02}-{:02}", day, t.hour, t.minute, t.second);
  if (const auto& session = state.session.name) {
    // Only the part after the last slash is used: "Shows/Sunday Service" adds " Sunday Service". A
    // slash left in would put another folder level into the key.
    const auto slash = session->rfind('/');
    base += ' ';
    base += slash == std::string::npos ? *session : session->substr(slash + 1);
  }

  const auto path = proto::take_path(folder);
  const std::string dir = path ? *path : std::string();
  const auto key_of = [&](const std::string& name) { return dir.empty() ? name : dir + "/" + name; };
  // Names carry whole seconds: a second take in the same second gets a number, so its folder
  // is not the first one's. The folder on disk counts too: after a restart within the second
  // of a killed take, that take may not be listed yet.
  const auto taken = [&](const std::string& key) {
    std::error_code ec;
    // `last_key_` covers a take just started whose folder is neither listed in the state nor made
    // on disk yet. A failing disk check counts as not taken, since `exists` with an error code
    // returns false.
    return key == last_key_ ||
           std::any_of(state.takes.begin(), state.takes.end(),
                       [&](const proto::TakeInfo& i) { return i.name == key; }) ||
           (!recordings_.empty() && std::filesystem::exists(recordings_ / key, ec));
  };
  std::string name = base;
  for (unsigned n = 2; taken(key_of(name)); ++n) name = fmt::format("{} {}", base, n);
  const std::string key = key_of(name);

  proto::Take take;
  take.name = name;
  take.session = state.session.name;
  take.started = fmt::format("{} {:02}:{:02}:{:02}", day, t.hour, t.minute, t.second);
  if (const auto* open = proto::open_of(state.device_state)) {
    take.rate = open->rate;
    take.block = open->block;
  } else {
    take.rate = 48000;
    take.block = 0;
  }
  take.float_ = state.record.float_;
  take.tracks = proto::record_tracks(state);
  take.open = true;

  StartResult out;
  out.rate = take.rate;
  out.slab = spare_->take(shape(take.tracks.size(), take.rate));
  if (!out.slab) out.slab = Slab::make(take.tracks.size(), std::size_t{kSlabSeconds} * take.rate);
  for (const proto::TrackInfo& tr : take.tracks) {
    if (std::holds_alternative<proto::track_kind::Input>(tr.kind)) {
      out.inputs.push_back(tr.origin);
    } else if (std::holds_alternative<proto::track_kind::Output>(tr.kind)) {
      out.outputs.push_back(tr.origin);
    } else {
      const proto::StripId id = std::get<proto::track_kind::Strip>(tr.kind).id;
      // Only neighbouring tracks of one strip join a run. Stereo strip 2, mono strip 1, then strip
      // 2 again gives (2, 2), (1, 1), (2, 2), which keeps the track order.
      if (!out.strips.empty() && out.strips.back().first == id)
        ++out.strips.back().second;
      else
        out.strips.emplace_back(id, 1);
    }
  }
  out.status = proto::recorder::Recording{key, take.started, take.tracks};

  // Samples since local midnight, fraction cut off: 21:05:09.5 is 75 909.5 s, at 96 kHz 7 287 312
  // 000, too large for 32 bits.
  const double seconds = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanos / 1e9;
  const auto time_ref = static_cast<std::uint64_t>(seconds * take.rate);

  log().info("recording take={} tracks={}", key, take.tracks.size());
  // Moves `take` out, so the status, the rate and the log line that read it have to come before.
  send(rec::Start{std::move(take), dir, key, out.slab, time_ref});
  slab_ = out.slab;
  rate_ = out.rate;
  last_key_ = key;
  return out;
}

void Writer::prepare(std::size_t tracks, std::uint32_t rate) {
  if (slab_ || tracks == 0 || rate == 0) return;
  SpareSlab::want(spare_, shape(tracks, rate), spawn_slab_);
}

void Writer::marker(std::string name) {
  if (!slab_) return;
  // Dropped frames count too, so a marker keeps its place in time after a gap: 4800 written and 64
  // dropped give 4864.
  const std::uint64_t at = slab_->written.load(std::memory_order_relaxed) +
                           slab_->dropped.load(std::memory_order_relaxed);
  send(rec::Marker{std::move(name), at});
}

void Writer::flush() {
  slab_.reset();
  std::promise<void> reply;
  auto answered = reply.get_future();
  const auto deadline = std::chrono::steady_clock::now() + kFlushWait;
  // If the queue refuses the request, its promise is destroyed with it. The future is then ready
  // at once with an error, so a missing recorder doesn't cost the full wait.
  send(rec::Flush{std::move(reply)});
  bool closed = false;
  if (answered.wait_until(deadline) == std::future_status::ready) {
    try {
      answered.get();
      closed = true;
    } catch (const std::future_error&) {
      // The request was dropped unanswered.
    }
  }
  if (!closed) log().warn("the recording was not closed in time: the next start fixes it");
}

}  // namespace engine::record
