#pragma once
// The owner's side of the recorder: the writer handle, and what the recorder commands, the
// recorder's reports, tick step 5, the meter tick and leaving do with it. It runs on the
// owner's task only; what it changes outside itself goes through the hooks (deltas, the plan's
// record tap, the sandboxes).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/record/rec_req.hpp"
#include "src/engine/record/writer_handle.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/meters.hpp"

namespace engine::record {

// What the plan's record tap is hooked up with.
struct Tap {
  std::vector<proto::HwPort> inputs;
  std::vector<proto::HwPort> outputs;
  std::vector<std::pair<proto::StripId, std::uint64_t>> strips;
  std::shared_ptr<Slab> slab;
  std::uint32_t rate = 0;  // the open device's, else 48000
  bool operator==(const Tap&) const = default;
};

struct PortHooks {
  // The console state as it is now.
  std::function<const proto::MixerState&()> state;
  // Applies and broadcasts a delta of the owner's own making.
  std::function<void(proto::Delta)> emit;
  // Hooks the plan's record tap up (none: detached).
  std::function<void(std::optional<Tap>)> set_recorder;
  // The plan changed: the sandboxes are told.
  std::function<void()> plan_changed;
};

class Port {
 public:
  Port(Writer writer, PortHooks hooks) : writer_(std::move(writer)), hooks_(std::move(hooks)) {}

  // The recorder's commands, after their checks; false for a command that is not one of them
  // (ListFiles of sessions and strip files is the session service's).
  bool command(const proto::Command& c);
  // Ends the recording the owner knows of: the recorder is told (when a take was marked), the
  // tap detached, the sandboxes told and the idle recorder shown, even when nothing recorded.
  void stop_recording();
  // A report from the recorder thread.
  void report(RecReport r);
  // Tick step 5, while a take records: a device now at another rate, or a recorder thread that
  // is gone, stops it. `open_rate`: the clock device's rate when it is open. While idle, the
  // next take's slab is made ahead for the record tracks and that rate.
  void tick(std::optional<std::uint32_t> open_rate);
  // The meter tick's recorder row.
  void meters(proto::Meters& m) const;
  // Leaving: the running take is closed (at most 2 s).
  void leave() { writer_.flush(); }

  Writer& writer() { return writer_; }

 private:
  void start(const std::string& folder);
  // Sends a take request; with the recorder gone the person is told instead.
  void ask(RecReq req);
  void notice(std::string text) { hooks_.emit(proto::delta::Notice{std::move(text)}); }

  Writer writer_;
  PortHooks hooks_;
};

}  // namespace engine::record
