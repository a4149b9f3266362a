/*
 * Turns recorder commands, the recorder thread's reports and the owner's tick into requests for
 * the writer and deltas for the console state. Starting and stopping also hook or detach the
 * record tap; the other take requests share one helper that turns a failed send into a notice. A
 * stop command, a report that the take ended and a tick that finds the take can't go on all run
 * the same stop routine, so tap, plan and shown recorder change together.
 */
#include "src/engine/record/port.hpp"

#include <variant>

#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/record_tracks.hpp"
#include "src/serde/overloaded.hpp"

namespace engine::record {

bool Port::command(const proto::Command& c) {
  // The generic lambda at the end is chosen only for commands without a handler of their own,
  // since a non-template overload wins over a template on an equal match.
  return std::visit(
      serde::Overloaded{
          [&](const proto::cmd::StartRecording& s) {
            // True says the command belonged here, not that it worked: a refused start still
            // returns true and shows up as a notice.
            start(s.folder);
            return true;
          },
          [&](const proto::cmd::StopRecording&) {
            stop_recording();
            return true;
          },
          [&](const proto::cmd::Marker& m) {
            writer_.marker(m.name);
            return true;
          },
          [&](const proto::cmd::SetMarkers& m) {
            ask(rec::SetMarkers{m.take, m.markers});
            return true;
          },
          [&](const proto::cmd::AskPeaks& a) {
            ask(rec::AskPeaks{a.take});
            return true;
          },
          [&](const proto::cmd::RemapTracks& r) {
            ask(rec::RemapTracks{r.take, r.map});
            return true;
          },
          [&](const proto::cmd::ListFiles& l) {
            if (l.list != proto::FileList::Takes) return false;
            ask(rec::ListFiles{});
            return true;
          },
          [&](const proto::cmd::NewTakeFolder& f) {
            ask(rec::NewTakeFolder{f.path});
            return true;
          },
          [&](const proto::cmd::RenameTake& r) {
            ask(rec::RenameTake{r.from, r.to});
            return true;
          },
          [&](const proto::cmd::DeleteTake& d) {
            ask(rec::DeleteTake{d.path});
            return true;
          },
          [](const auto&) { return false; },
      },
      static_cast<const proto::Command::variant&>(c));
}

void Port::ask(RecReq req) {
  // A request the recorder never gets would be a press that does nothing: say so.
  if (!writer_.send(std::move(req)))
    notice("Not done: the recorder thread is gone (restart the engine)");
}

void Port::start(const std::string& folder) {
  // Checked before anything changes, so a refused start leaves the tap, the plan and the shown
  // recorder as they were.
  if (!writer_.alive()) {
    notice("Recording not started: the recorder thread is gone (restart the engine)");
    return;
  }
  const proto::MixerState& state = hooks_.state();
  StartResult s = writer_.start(state, folder);
  const auto* open = proto::open_of(state.device_state);
  // The slab is copied, not moved: the writer and the tap must share one ring.
  hooks_.set_recorder(Tap{std::move(s.inputs), std::move(s.outputs), std::move(s.strips), s.slab,
                          open ? open->rate : 48000});
  // This hook may be left empty; the others are called unchecked, and an empty std::function
  // throws when called.
  if (hooks_.plan_changed) hooks_.plan_changed();
  hooks_.emit(proto::delta::Recorder{proto::Recorder{std::move(s.status)}});
}

void Port::stop_recording() {
  // Taking the mark clears it, so a second stop sends no request, while the steps below still run.
  if (writer_.take_mark()) writer_.send(rec::Stop{});
  hooks_.set_recorder(std::nullopt);
  if (hooks_.plan_changed) hooks_.plan_changed();
  hooks_.emit(proto::delta::Recorder{proto::Recorder{proto::recorder::Idle{}}});
}

void Port::report(RecReport r) {
  std::visit(
      serde::Overloaded{
          [&](report::TakesListed& t) {
            // An unchanged listing ends here, so it causes no broadcast.
            if (t.takes == hooks_.state().takes) return;
            hooks_.emit(proto::delta::Takes{std::move(t.takes)});
          },
          [&](report::DiskFree& d) {
            hooks_.emit(proto::delta::DiskFree{
                d.measured ? std::optional<std::uint64_t>(d.bytes) : std::nullopt});
          },
          [&](report::MarkersRead& m) {
            hooks_.emit(proto::delta::Markers{std::move(m.key), std::move(m.markers)});
          },
          [&](report::PeaksRead& p) {
            hooks_.emit(proto::delta::Peaks{std::move(p.key), p.seconds, std::move(p.points)});
          },
          [&](report::Warning& w) { notice(std::move(w.text)); },
          [&](report::RecordingStopped& s) {
            // A report can arrive after its take was stopped or another begun; matching the key
            // keeps a late one from ending the newer take.
            const auto* rec = std::get_if<proto::recorder::Recording>(&hooks_.state().recorder);
            if (!rec || rec->take != s.key) return;
            // The thread ended the take itself: no stop request goes to it.
            writer_.take_mark();
            stop_recording();
            notice(std::move(s.text));
          },
      },
      r);
}

void Port::tick(std::optional<std::uint32_t> open_rate) {
  if (!writer_.recording()) {
    // The next take's slab is made ahead, so a start does not hold up the owner.
    writer_.prepare(proto::record_tracks(hooks_.state()).size(), open_rate.value_or(48000));
    return;
  }
  // No open device is not a rate change: with the writer at 48000, 96000 ends the take, but an
  // empty rate lets it run on.
  if (open_rate && *open_rate != writer_.rate()) {
    stop_recording();
    notice("Recording stopped: the device runs at another rate now");
  } else if (!writer_.alive()) {
    // No thread is left to take the request, yet the tap must still be detached and the recorder
    // shown idle.
    stop_recording();
    notice("Recording stopped: the recorder thread is gone (restart the engine)");
  }
}

void Port::meters(proto::Meters& m) const {
  const auto& slab = writer_.slab();
  // Without a slab, as before the first take, the row is left untouched.
  if (!slab) return;
  // The three relaxed loads are not one snapshot; the figures may be moments apart, which a meter
  // can bear.
  const std::uint64_t written = slab->written.load(std::memory_order_relaxed);
  const std::uint64_t dropped = slab->dropped.load(std::memory_order_relaxed);
  // The frame count includes the lost ones: 1000 written and 24 dropped show as 1024 and 24.
  m.recorder = proto::RecMeter{written + dropped, dropped,
                               slab->free_bytes.load(std::memory_order_relaxed)};
}

}  // namespace engine::record
