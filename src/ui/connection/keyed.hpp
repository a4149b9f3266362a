#pragma once
// The mirror by key: beside the whole state, one signal per strip id, one for the routes, one
// for the device state and one for the rest of the state. The link writes every delta through
// here, so a delta wakes the readers of what it wrote and no others: a fader move wakes the
// one strip's readers, not every reader of the state. A snapshot, strips coming or going, a
// session loaded and a write of the state from outside the link wake every reader.
//
// Readers call the tracked reads (`strip`, `routes`, `device`, `rest`) from a render or a
// memo and run again when what they read is written; `rest` hands the whole state but follows
// only the fields that are none of a strip, the routes and the device state, which the reader
// reads through the other three; `shape` hands it too and follows everything but the strips'
// fader levels and pans. `find` answers a strip by id in constant time, untracked.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "src/proto/apply/state_index.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::connection {

// What a delta wrote, as the keyed mirror's readers are told it.
struct Written {
  bool all = false;  // every signal
  std::vector<proto::StripId> strips;
  bool routes = false;
  bool device = false;
  bool rest = false;
  // Something beyond strips' fader levels and pans.
  bool shape = false;
  bool operator==(const Written&) const = default;
};

class Keyed final : rx::Observer {
 public:
  explicit Keyed(rx::Signal<std::optional<proto::MixerState>> state);
  ~Keyed() override = default;

  // The link's writes. A snapshot replaces the mirror whole; a delta is written through the
  // index (no mirror: nothing is written, and the state's readers are still told). Both
  // notify the whole state's readers as before; `apply` returns what the delta wrote.
  void snapshot(proto::MixerState state);
  Written apply(const proto::Delta& delta);

  // Tracked reads; none (or an empty list) without a mirror.
  const proto::Strip* strip(proto::StripId id);
  const std::vector<proto::Connection>& routes();
  const proto::DeviceState* device();
  const proto::MixerState* rest();
  // Hands the whole state and follows every write but a strip's fader level or pan: for a
  // view of many strips that shows neither.
  const proto::MixerState* shape();

  // What a view of one strip reads: tracks the strip, the control strips it is a member of,
  // the routes, the device state and the rest, and hands the whole state (none without a
  // mirror). Other strips' names, kinds and lateness wake every reader when they change.
  const proto::MixerState* with_strip(proto::StripId id);

  // The strip of the id, untracked, in constant time.
  const proto::Strip* find(proto::StripId id);

 private:
  void on_notify() override;
  void watch();
  void write(proto::MixerState& state, const proto::Delta& delta, Written& w);
  void wake(const Written& w);

  rx::Signal<std::optional<proto::MixerState>> state_;
  proto::StateIndex index_;
  std::unordered_map<std::uint32_t, rx::Signal<std::uint64_t>> strips_;
  rx::Signal<std::uint64_t> routes_{0u};
  rx::Signal<std::uint64_t> device_{0u};
  rx::Signal<std::uint64_t> rest_{0u};
  rx::Signal<std::uint64_t> shape_{0u};
  // The whole state, followed through one key.
  const proto::MixerState* whole_after(rx::Signal<std::uint64_t>& key);
  bool watching_ = false;
  bool own_ = false;  // the next notification of the state is this mirror's own write
};

std::shared_ptr<Keyed> make_keyed(rx::Signal<std::optional<proto::MixerState>> state);

}  // namespace ui::connection
