#pragma once
// Every piece of work that reaches the recorder thread, and every report it sends back. The
// requests come on one unbounded queue (from the writer handle and from overview threads);
// the reports leave through a sink the owner wraps around its inbox.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/rt/queues.hpp"
#include "src/engine/record/slab.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/take.hpp"

namespace engine::record {

namespace rec {
struct Start {
  proto::Take take;            // `open` true
  std::string folder;          // below the recordings folder, "" for the top
  std::string key;             // folder + "/" + name, or the name alone
  std::shared_ptr<Slab> slab;  // the take's ring
  std::uint64_t time_ref = 0;  // frames since local midnight at the take's rate
};
struct Marker {
  std::string name;
  std::uint64_t position = 0;  // frames since the take began
};
struct SetMarkers {
  std::string key;
  std::vector<proto::Marker> markers;
};
struct AskPeaks {
  std::string key;
};
struct OverviewDone {
  std::string key;
};
struct RemapTracks {
  std::string key;
  proto::TrackMap map;  // (index into the sidecar's tracks, output it plays to; none clears)
};
struct Stop {};
struct ListFiles {};
struct NewTakeFolder {
  std::string path;
};
struct RenameTake {
  std::string from;
  std::string to;
};
struct DeleteTake {
  std::string path;
};
struct Flush {
  std::promise<void> reply;  // set once the running take, if any, is closed
};
}  // namespace rec

using RecReq = std::variant<rec::Start, rec::Marker, rec::SetMarkers, rec::AskPeaks,
                            rec::OverviewDone, rec::RemapTracks, rec::Stop, rec::ListFiles,
                            rec::NewTakeFolder, rec::RenameTake, rec::DeleteTake, rec::Flush>;
using RecSender = rt::MpscChannel<RecReq>::Sender;
using RecReceiver = rt::MpscChannel<RecReq>::Receiver;

// Reports, named as the owner's inbox names them.
namespace report {
struct TakesListed {
  std::vector<proto::TakeInfo> takes;
  bool operator==(const TakesListed&) const = default;
};
struct DiskFree {
  bool measured = false;
  std::uint64_t bytes = 0;  // meaningless when not measured
  bool operator==(const DiskFree&) const = default;
};
struct MarkersRead {
  std::string key;
  std::vector<proto::Marker> markers;
  bool operator==(const MarkersRead&) const = default;
};
struct PeaksRead {
  std::string key;
  float seconds = 0;
  std::vector<std::uint8_t> points;
  bool operator==(const PeaksRead&) const = default;
};
struct Warning {
  std::string text;
  bool operator==(const Warning&) const = default;
};
// A take that did not start ("Recording not started: …") or that the recorder ended on its
// own ("Recording stopped: …").
struct RecordingStopped {
  std::string key;
  std::string text;
  bool operator==(const RecordingStopped&) const = default;
};
}  // namespace report

using RecReport = std::variant<report::TakesListed, report::DiskFree, report::MarkersRead,
                               report::PeaksRead, report::Warning, report::RecordingStopped>;

// Where reports go. Called from the recorder thread and from "takes" threads, so it must be
// safe from any thread; it never blocks and drops the report once the owner's inbox is closed.
using ReportSink = std::function<void(RecReport)>;

}  // namespace engine::record
