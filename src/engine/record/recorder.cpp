/*
 * Runs at most one take at a time and answers requests through the report sink. `run` drives a
 * `Recorder` through start-up and then a loop of wait, handle and tick; each of those steps runs
 * its body under `guarded`, which hands exceptions to `bug`. The running take lives in `current_`:
 * code here that ends a take moves it out and resets the optional before `finish`, so an exception
 * from the closing never meets a half-finished current take. Slow folder work goes to a separate
 * thread while a take records, and such work gets copies of what it needs, never the recorder
 * itself.
 */
#include "src/engine/record/recorder.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/rt/role.hpp"
#include "src/engine/io/os_error.hpp"
#include "src/engine/record/jobs.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/log.hpp"
#include "src/engine/record/recover.hpp"
#include "src/engine/record/take_start.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/proto/records/sessions/take_path.hpp"

namespace engine::record {

namespace fs = std::filesystem;

namespace {

// Only the file's presence counts: `start_up` creates it and closes it without writing anything.
constexpr const char* kNeverIndex = ".metadata_never_index";

// Needs nothing but the path, so a "takes" thread can call it without touching the recorder's
// state.
std::vector<proto::TakeInfo> list_takes(const fs::path& recordings) {
  std::vector<proto::TakeInfo> out;
  walk(recordings, "", 0, out);
  return out;
}

// Stable, so markers at the same position keep the order they were given in.
void sort_markers(std::vector<proto::Marker>& m) {
  std::stable_sort(m.begin(), m.end(),
                   [](const proto::Marker& a, const proto::Marker& b) { return a.first < b.first; });
}

}  // namespace

bool spawn_takes_thread(std::function<void()> job) {
  try {
    std::thread([job = std::move(job)] {
      rt::name_thread("takes");
      rt::set_role(rt::Role::Disk);
      // An exception leaving a thread's function would end the whole process, so it stops here as
      // a log line.
      try {
        job();
      } catch (const std::exception& e) {
        log().error("the takes' disk work hit a bug: {}", e.what());
      } catch (...) {
        log().error("the takes' disk work hit a bug: unknown exception");
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    // Only a failed thread start lands here; what the job throws is caught on its own thread. On
    // false the job has not run.
    log().warn("the takes' disk work didn't start: {}", e.code().message());
    return false;
  }
}

Recorder::Recorder(RecorderDeps deps) : d_(std::move(deps)) {
  // A caller may leave these two hooks empty; after the constructor both can be called unchecked.
  // The sink may stay empty, which `send` tests for.
  if (!d_.sleep) d_.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  if (!d_.spawn_takes) d_.spawn_takes = spawn_takes_thread;
}

Recorder::~Recorder() = default;

void Recorder::send(RecReport r) const {
  if (d_.sink) d_.sink(std::move(r));
}

template <class F>
void Recorder::guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    bug(e.what());
  } catch (...) {
    bug("unknown exception");
  }
}

// Runs inside `guarded`'s catch handlers, where nothing further up would catch a new exception.
// That is why the closing and the listing each get a try block of their own, and why the stop is
// reported even when the closing threw.
void Recorder::bug(const std::string& what) {
  if (!current_) {
    log().error("the recorder hit a bug: {}", what);
    return;
  }
  const std::string text = fmt::format("Recording stopped: the recorder hit a bug: {}", what);
  Recording done = std::move(*current_);
  current_.reset();
  // Copied out because `finish` moves the recording's contents away, and the key is still needed
  // for the log and the report.
  const std::string key = done.key;
  log().warn("recording stopped: the recorder hit a bug: {} take={}", what, key);
  try {
    std::move(done).finish();
  } catch (const std::exception& e) {
    log().error("take not closed: {} take={}", e.what(), key);
  } catch (...) {
    log().error("take not closed: unknown exception take={}", key);
  }
  send(report::RecordingStopped{key, text});
  try {
    list();
  } catch (...) {
    log().error("takes not listed after a bug");
  }
}

void Recorder::list() { send(report::TakesListed{list_takes(d_.recordings)}); }

void Recorder::start_up() {
  guarded([&] {
    // A failure is logged and start-up goes on, so the first listing is still sent.
    if (auto r = d_.io.make_dirs(d_.recordings); !r)
      log().warn("recordings folder {} not made: {}", d_.recordings.string(),
                 io::os_error_text(r.error()));
    if (auto fd = d_.io.create(d_.recordings / kNeverIndex)) d_.io.close(*fd);
    // Recovery comes before the listing, so the first listing shows the takes as recovery left
    // them.
    recover_all(d_.io, d_.recordings);
    list();
  });
}

void Recorder::idle_disk_report() {
  guarded([&] {
    const auto free = d_.io.free_space(d_.recordings);
    const report::DiskFree now{free.has_value(), free.value_or(0)};
    // The comparison is with the last value sent, not the last one measured, so a slow drift adds
    // up until it is reported. The first measurement and each switch between measured and failed
    // go out whatever the size; a repeated failure stays quiet.
    bool due = !disk_sent_ || disk_sent_->measured != now.measured;
    if (!due && now.measured) {
      const std::uint64_t a = disk_sent_->bytes, b = now.bytes;
      // The values are unsigned, so the smaller is taken from the larger. After sending 10 GiB, a
      // rise of 64 MiB less one byte is quiet and a rise of exactly 64 MiB is sent.
      due = (a > b ? a - b : b - a) >= kDiskReportStep;
    }
    if (!due) return;
    disk_sent_ = now;
    send(now);
  });
}

void Recorder::handle(RecReq req) {
  guarded([&] { dispatch(req); });
}

void Recorder::tick() {
  guarded([&] {
    if (!current_) return;
    const auto notify = [this](std::string text) { send(report::Warning{std::move(text)}); };
    // `upkeep` gets the optional itself because it can end the take: when the disk is full,
    // `current_` is empty on return and the reports say why. The stop is sent before the new
    // listing.
    Reports r = upkeep(RecorderEnv{d_.io, d_.clock, d_.recordings, notify}, current_);
    if (r.notice) send(report::Warning{std::move(*r.notice)});
    if (r.failed) send(report::RecordingStopped{std::move(r.failed->key), std::move(r.failed->text)});
    if (r.takes) send(report::TakesListed{std::move(*r.takes)});
  });
}

void Recorder::close() {
  guarded([&] {
    if (!current_) return;
    Recording done = std::move(*current_);
    current_.reset();
    std::move(done).finish();
  });
}

void Recorder::dispatch(RecReq& req) {
  // Handlers get the request by reference and may move its fields out. A type not named here falls
  // through to `job`, whose static_assert rejects at compile time what it doesn't know.
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, rec::Start>) {
          start(r);
        } else if constexpr (std::is_same_v<T, rec::Marker>) {
          marker(r);
        } else if constexpr (std::is_same_v<T, rec::SetMarkers>) {
          set_markers(r);
        } else if constexpr (std::is_same_v<T, rec::Stop>) {
          stop();
        } else if constexpr (std::is_same_v<T, rec::ListFiles>) {
          // While a take records the list goes out when it ends.
          if (!current_) list();
        } else if constexpr (std::is_same_v<T, rec::Flush>) {
          flush(r);
        } else if constexpr (std::is_same_v<T, rec::AskPeaks>) {
          ask_peaks(r.key);
        } else if constexpr (std::is_same_v<T, rec::OverviewDone>) {
          overview_done(r.key);
        } else {
          job(r);
        }
      },
      req);
}

void Recorder::start(rec::Start& req) {
  if (current_) {
    // The owner refuses a start while a take records. Should one come anyway, the owner has
    // moved on to the new take: the old one is closed rather than left recording unseen.
    Recording done = std::move(*current_);
    current_.reset();
    log().warn("a take started while another recorded take={}", done.key);
    std::move(done).finish();
  }
  auto opened = open_take(RecorderEnv{d_.io, d_.clock, d_.recordings},
                          StartReq{std::move(req.take), std::move(req.folder), req.key,
                                   std::move(req.slab), req.time_ref});
  if (!opened) {
    // A failed open leaves `current_` empty, and its reports keep the order stop first, then
    // listing.
    Reports& r = opened.error();
    if (r.failed) send(report::RecordingStopped{std::move(r.failed->key), std::move(r.failed->text)});
    if (r.takes) send(report::TakesListed{std::move(*r.takes)});
    return;
  }
  current_.emplace(std::move(*opened));
  current_->write_sidecar();
  overviews_.take_started();
  // The new take shows in the listing without holding up the recorder.
  auto job = [recordings = d_.recordings, sink = d_.sink] {
    if (sink) sink(report::TakesListed{list_takes(recordings)});
  };
  d_.spawn_takes(std::move(job));
}

void Recorder::marker(rec::Marker& req) {
  if (!current_) return;
  Recording& r = *current_;
  // A refused marker, such as one past the 512 a take holds, changes nothing: no sidecar write and
  // no report.
  if (!r.take.add_marker(req.position, std::move(req.name))) return;
  r.write_sidecar();
  send(report::MarkersRead{r.key, r.take.markers});
}

void Recorder::set_markers(rec::SetMarkers& req) {
  const auto fail = [&](const std::string& why) {
    send(report::Warning{fmt::format("{}: markers not saved: {}", req.key, why)});
  };
  const auto path = proto::take_path(req.key);
  if (!path) return fail(path.error());

  // The take in memory is the master for a running recording. Changing only its file would be
  // undone by the next `write_sidecar`, which writes the whole take again.
  if (current_ && req.key == current_->key) {
    Recording& r = *current_;
    std::uint64_t length = 0;
    if (r.slab)
      length = r.slab->written.load(std::memory_order_acquire) +
               r.slab->dropped.load(std::memory_order_acquire);
    // The length counts lost frames too, as they become silence in the files: 1000 written and 24
    // dropped give 1024, so a marker at 5000 moves to 1024. Clamping before sorting lets markers
    // that land on the same frame keep the order of the request.
    for (auto& m : req.markers) m.first = std::min(m.first, length);
    sort_markers(req.markers);
    r.take.markers = req.markers;
    r.write_sidecar();
    send(report::MarkersRead{req.key, std::move(req.markers)});
    return;
  }

  sort_markers(req.markers);
  const fs::path folder = d_.recordings / *path;
  // The stored take is read whole and only its markers are replaced, so its other fields are
  // written back as read.
  auto take = read_take(folder);
  if (!take) return fail("no take there");
  take->markers = req.markers;
  const auto text = sidecar_text(*take);
  if (!text) return fail(text.error());
  if (auto w = d_.io.write_atomic(folder / proto::kTakeSidecarFile, *text); !w)
    return fail(io::os_error_text(w.error()));
  send(report::MarkersRead{req.key, std::move(req.markers)});
}

void Recorder::stop() {
  if (!current_) return;
  Recording done = std::move(*current_);
  current_.reset();
  // The take still holds its slab here, so blocks arriving during the wait are picked up by the
  // forced stage in `finish`.
  d_.sleep(kStopSettle);
  std::move(done).finish();
  list();
}

void Recorder::flush(rec::Flush& req) {
  if (current_) {
    Recording done = std::move(*current_);
    current_.reset();
    std::move(done).finish();
  }
  // Answered after the closing, so whoever waits on the reply finds the take's files finished.
  // With no take running the answer comes at once.
  try {
    req.reply.set_value();
  } catch (const std::future_error&) {
    // Answered already: nothing waits any more.
  }
}

template <class J>
void Recorder::job(J& r) {
  const JobEnv env{d_.io, d_.recordings, d_.sink};
  std::function<void()> work;
  if constexpr (std::is_same_v<J, rec::RemapTracks>) {
    // Worked out here, before `r.key` is moved into the closure and on the recorder's thread; the
    // closure may run on another thread, where reading `current_` would be a race.
    const bool recording = current_ && current_->key == r.key;
    work = [env, key = std::move(r.key), map = std::move(r.map), recording] {
      remap_job(env, key, map, recording);
    };
  } else if constexpr (std::is_same_v<J, rec::NewTakeFolder>) {
    work = [env, path = std::move(r.path)] { new_folder_job(env, path); };
  } else if constexpr (std::is_same_v<J, rec::RenameTake>) {
    work = [env, from = std::move(r.from), to = std::move(r.to)] { rename_job(env, from, to); };
  } else {
    static_assert(std::is_same_v<J, rec::DeleteTake>);
    work = [env, path = std::move(r.path)] { delete_job(env, path); };
  }
  // Idle, the job runs here before the next request; while a take records it must not hold
  // up the drain.
  if (!current_)
    work();
  else
    d_.spawn_takes(std::move(work));
}

void Recorder::ask_peaks(const std::string& key) {
  Peaks p = read_peaks(d_.io, d_.recordings, key);
  // The reply goes out at once even without points. An overview is asked for only while idle, and
  // `overview_done` sends the points later.
  if (p.points.empty() && !current_)
    overviews_.want(d_.io, d_.recordings, key, d_.self, d_.open_track, d_.spawn_overview);
  last_asked_ = key;
  send(report::PeaksRead{key, p.seconds, std::move(p.points)});
}

void Recorder::overview_done(const std::string& key) {
  // Cleared first, so that `want` below can start the next one. If A is asked for, then B while A
  // is being built, A's end sends nothing for A and starts B, provided B still has no points and
  // no take records.
  overviews_.busy = false;
  if (!last_asked_) return;
  if (*last_asked_ == key) {
    Peaks p = read_peaks(d_.io, d_.recordings, key);
    send(report::PeaksRead{key, p.seconds, std::move(p.points)});
  } else if (!current_) {
    // The take asked for last may have waited for this overview to end.
    if (read_peaks(d_.io, d_.recordings, *last_asked_).points.empty())
      overviews_.want(d_.io, d_.recordings, *last_asked_, d_.self, d_.open_track,
                      d_.spawn_overview);
  }
}

void run(RecorderDeps deps, RecReceiver rx) {
  rt::name_thread("recorder");
  rt::set_role(rt::Role::Disk);
  Recorder r(std::move(deps));
  r.start_up();
  for (;;) {
    if (!r.recording()) r.idle_disk_report();
    // Worked out anew each round, since the last request may have started or ended a take and so
    // changed the wait.
    const auto deadline = std::chrono::steady_clock::now() + r.wait_limit();
    auto got = rx.recv_until(deadline);
    if (got.item) r.handle(std::move(*got.item));
    else if (got.closed) break;
    // Asked again after handling: a start gets its first tick in the same round, and a stop gets
    // none.
    if (r.recording()) r.tick();
  }
  r.close();
}

}  // namespace engine::record
