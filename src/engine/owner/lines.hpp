#pragma once
// The engine's outbound lines: each message written once as compact JSON with its line
// feed, and shared by every connection that sends it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "src/engine/chan/broadcast.hpp"

namespace proto {
struct Delta;
struct MixerState;
struct ToUi;
}  // namespace proto

namespace engine {

Line encode(const proto::ToUi& message);

// The Snapshot line of the state as it is now; the state is not copied. Clients never see
// plug-in settings, the state's or its templates' (the engine keeps them for its pool and its
// saves): they are set aside while the line is written and put back before this returns.
Line snapshot_line(proto::MixerState& state);

Line delta_line(std::shared_ptr<const proto::Delta> delta);

// The delta as clients get it: a console that replaces theirs, a session's preview or a
// template, in a batch or alone, without the plug-in settings it carries (a console is copied
// only when it carries some).
proto::Delta for_clients(proto::Delta delta);

// A delta whose line takes long to write (a whole console replaced or recalled): written apart
// from the owner's turn (`LaterLine`), the rest written in place.
bool long_line(const proto::Delta& delta);

// The Snapshot line of one version of the state, written once however many connections ask
// for it: after a burst of deltas every lagging client asks at about the same time.
class SnapshotLines {
 public:
  // The state has changed: the next ask writes a new line.
  void changed() { line_.reset(); }
  Line of(proto::MixerState& state);
  // How many lines were written, for benchmarks.
  std::uint64_t encodes() const { return encodes_; }

 private:
  Line line_;
  std::uint64_t encodes_ = 0;
};

// What a new connection gets from the owner in one turn: the state as it was then (already
// written as its Snapshot line), a receiver of every delta made after it, and the message
// for new clients when there is one.
struct Subscription {
  Line snapshot;
  std::unique_ptr<Broadcast::Receiver> deltas;
  std::optional<std::string> notice;
};

}  // namespace engine
