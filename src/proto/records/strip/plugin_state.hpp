#pragma once
// Saved plug-in settings: a plug-in's two settings streams (`StateBlob`), and the insert a
// blob belongs to (`PluginState`: a strip, a slot and the kind the slot held at capture).

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/insert.hpp"
#include "src/proto/records/strip/plugin_state_blob.hpp"
#include "src/serde/codec.hpp"

namespace proto {

// An empty `component` means no saved settings at all: a host given such a blob leaves the
// plug-in as it loaded and ignores `controller`.
struct StateBlob {
  BlobStream component;
  BlobStream controller;  // empty when there is no separate edit controller
  bool operator==(const StateBlob&) const = default;
};
CV_RECORD(StateBlob, component, controller)

struct PluginState {
  StripId strip;
  std::uint8_t slot = 0;  // index into the strip's inserts
  InsertKind kind;        // what the slot held when the settings were captured
  StateBlob blob;
  bool operator==(const PluginState&) const = default;
};
CV_RECORD(PluginState, strip, slot, kind, blob)

using PluginStates = std::vector<PluginState>;

// A plug-in state without its strip (strip files keep these): slot, kind, blob.
using SlotState = std::tuple<std::uint8_t, InsertKind, StateBlob>;
using SlotStates = std::vector<SlotState>;

// Whether settings captured from `kind` in `slot` still apply: the slot exists, holds an
// insert and that insert is the same plug-in.
bool state_applies(std::uint8_t slot, const InsertKind& kind, const Inserts& inserts);

// The states of `strip` that still apply to its inserts, in the order given.
SlotStates states_for(StripId strip, const Inserts& inserts, std::span<const PluginState> states);

// The blobs a host loads with a chain, parallel to `inserts`: none where nothing applies.
std::vector<std::optional<StateBlob>> chain_blobs(const Inserts& inserts,
                                                  std::span<const SlotState> states);

// The order states are saved in: by strip, then slot, one per pair (the last given wins).
void sort_plugin_states(PluginStates& states);

}  // namespace proto

CV_SERDE_EXTERN(proto::StateBlob)
CV_SERDE_EXTERN(proto::PluginState)
CV_SERDE_EXTERN(proto::PluginStates)
CV_SERDE_EXTERN(proto::SlotState)
CV_SERDE_EXTERN(proto::SlotStates)
