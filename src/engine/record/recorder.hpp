#pragma once
// The recorder thread ("recorder"): one for the engine's life. Idle it waits up to 10 s for a
// request and keeps the owner told about the free disk space; while a take records it waits
// at most 50 ms and runs an upkeep tick after every request and every empty wait. Every
// request and tick is guarded: an exception ends the running take as a failure (or is logged
// while idle), never the engine.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/rt/rt.hpp"
#include "src/engine/record/file_io.hpp"
#include "src/engine/record/peaks.hpp"
#include "src/engine/record/rec_req.hpp"
#include "src/engine/record/recording.hpp"

namespace engine::record {

inline constexpr std::chrono::seconds kIdleWait{10};
inline constexpr std::chrono::milliseconds kRecordingWait{50};
// The wait between a stop request and the take's end, so the audio side's last block lands.
inline constexpr std::chrono::milliseconds kStopSettle{50};
// A change of the idle free space this large is reported.
inline constexpr std::uint64_t kDiskReportStep = std::uint64_t{1} << 26;

struct RecorderDeps {
  FileIo& io;
  const rt::Clock& clock;  // monotonic, for the upkeep's schedule
  std::filesystem::path recordings;
  ReportSink sink;
  RecSender self;  // handed to overview threads
  // The stop settle; tests pass one that only notes it.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs disk work beside the recorder ("takes" threads); tests run it at once. False when no
  // thread could be started.
  std::function<bool(std::function<void()>)> spawn_takes;
  // Reads track files back for overviews (the player's reader); none: no overview is built.
  TrackOpener open_track;
  // Starts the "take overview" thread; tests run it at once.
  Overviews::Spawn spawn_overview;
};

// A detached "takes" thread running `job`; false (and a warning) when it did not start.
bool spawn_takes_thread(std::function<void()> job);

// The thread's state and its steps, driven by `run` or, in tests, one step at a time.
class Recorder {
 public:
  explicit Recorder(RecorderDeps deps);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  // Recordings folder, ".metadata_never_index", recovery, the first listing.
  void start_up();
  // Idle: measures the free space and reports it when it changed enough.
  void idle_disk_report();
  void handle(RecReq req);
  // While recording: one upkeep tick.
  void tick();
  // A closed queue (tests): the running take is finished as by a flush.
  void close();

  bool recording() const { return current_.has_value(); }
  const std::optional<Recording>& current() const { return current_; }
  const Overviews& overviews() const { return overviews_; }
  std::chrono::milliseconds wait_limit() const {
    return recording() ? kRecordingWait : std::chrono::milliseconds(kIdleWait);
  }

 private:
  void dispatch(RecReq& req);
  void start(rec::Start& req);
  void marker(rec::Marker& req);
  void set_markers(rec::SetMarkers& req);
  void stop();
  void flush(rec::Flush& req);
  template <class J>
  void job(J& r);
  void ask_peaks(const std::string& key);
  void overview_done(const std::string& key);
  void list();
  // An exception's end: the take, if any, is finished and reported as stopped.
  void bug(const std::string& what);
  template <class F>
  void guarded(F&& f);
  void send(RecReport r) const;

  RecorderDeps d_;
  std::optional<Recording> current_;
  std::optional<report::DiskFree> disk_sent_;
  Overviews overviews_;
  std::optional<std::string> last_asked_;
};

// The thread body: start-up, then the loop until the queue closes (which only tests and
// benchmarks do; the engine's recorder lives as long as the process).
void run(RecorderDeps deps, RecReceiver rx);

}  // namespace engine::record
