#pragma once
// The owner's handle on the recorder: it starts the recorder thread, turns a start command
// into a take record, a slab and a start request, stamps markers, carries the owner's other
// requests and closes the running take when the engine leaves. Used on the owner's task only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/record/file_io.hpp"
#include "src/engine/record/peaks.hpp"
#include "src/engine/record/rec_req.hpp"
#include "src/engine/record/slab.hpp"
#include "src/engine/record/spare_slab.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/recorder.hpp"

namespace proto {
struct MixerState;
}

namespace engine::record {

inline constexpr std::chrono::seconds kFlushWait{2};

// A local wall-clock instant, broken down.
struct LocalInstant {
  int year = 1970;
  int month = 1;  // 1 … 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;
};
using LocalClock = std::function<LocalInstant()>;
// The system's wall clock in the process's time zone.
LocalInstant local_now();

// What the owner needs from a start: the ports and strip runs to hook the plan's record tap
// up with, the slab, and the recorder record for the state.
struct StartResult {
  std::vector<proto::HwPort> inputs;
  std::vector<proto::HwPort> outputs;
  std::vector<std::pair<proto::StripId, std::uint64_t>> strips;  // (strip, consecutive tracks)
  std::shared_ptr<Slab> slab;
  proto::recorder::Recording status;  // take key, `started`, tracks
  std::uint32_t rate = 0;
};

struct WriterOptions {
  FileIo* io = nullptr;             // the real file layer when none
  const rt::Clock* clock = nullptr;  // the monotonic clock when none
  LocalClock local;                 // local_now when none
  TrackOpener open_track;           // reads takes back for overviews (src_track_opener)
};

class Writer {
 public:
  // The handle on a queue someone else drains (tests, harnesses). `recordings`, when given, is
  // where take folders are made: a name whose folder already exists there is not chosen.
  Writer(RecSender tx, LocalClock local, std::filesystem::path recordings = {});
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;

  // Makes the queue and starts the "recorder" thread on `recordings`; it lives as long as the
  // process. When the thread does not start the writer still exists and its requests find no
  // receiver.
  static Writer spawn(std::filesystem::path recordings, ReportSink sink, WriterOptions opt = {});

  // Queues a request; with the recorder gone it is dropped with a warning. Never blocks.
  bool send(RecReq req) const;
  // Starts a take of the state's record tracks in `folder` (refused paths count as the top).
  // The slab is the one made ahead for this shape when it is ready, else it is made here.
  StartResult start(const proto::MixerState& state, std::string_view folder);
  // While idle: has the slab of the next take (`tracks` tracks at `rate`) made ahead, off the
  // owner's task. Cheap when nothing changed; nothing while recording or for no tracks.
  void prepare(std::size_t tracks, std::uint32_t rate);
  // The slab made ahead for `tracks` at `rate` is ready (benchmarks, tests).
  bool prepared(std::size_t tracks, std::uint32_t rate) const {
    return spare_->ready(shape(tracks, rate));
  }
  // Where the slab is made ahead (tests run it at once); a helper thread by default.
  void slab_spawner(SpareSlab::Spawn spawn) { spawn_slab_ = std::move(spawn); }
  // A marker at the position the audio side last committed; nothing while idle.
  void marker(std::string name);
  // Closes the running take before the engine exits: waits at most 2 s for the recorder.
  void flush();
  // The owner's stop: the recording mark comes out; true when there was one.
  bool take_mark() {
    const bool had = slab_ != nullptr;
    slab_.reset();
    return had;
  }

  // The recorder thread still holds its end of the queue.
  bool alive() const { return tx_.receiver_alive(); }
  bool recording() const { return slab_ != nullptr; }
  const std::shared_ptr<Slab>& slab() const { return slab_; }
  std::uint32_t rate() const { return rate_; }
  const RecSender& sender() const { return tx_; }
  // Ends the thread after the requests before (tests and benchmarks only).
  void shut() const { tx_.shut(); }

 private:
  RecSender tx_;
  std::shared_ptr<Slab> slab_;
  std::uint32_t rate_ = 0;
  LocalClock local_;
  std::string last_key_;  // the key of the last take started, for the name's uniqueness
  std::filesystem::path recordings_;
  std::shared_ptr<SpareSlab> spare_ = std::make_shared<SpareSlab>();
  SpareSlab::Spawn spawn_slab_ = SpareSlab::spawn_thread;

  static SlabShape shape(std::size_t tracks, std::uint32_t rate) {
    return {tracks, std::size_t{kSlabSeconds} * rate};
  }
};

}  // namespace engine::record
