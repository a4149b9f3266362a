#pragma once
// A strip with everything that belongs to it: the body of a strip file, a template's content
// and the working material of copying and resetting strips.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// The other strips a file refers to, by id with the name each had; sorted by id.
using StripNames = std::vector<std::pair<StripId, std::string>>;

struct SendStripFile {
  Strip strip;
  SlotStates states;
  Connection feed;
  Connections outputs;
  bool operator==(const SendStripFile&) const = default;
};
CV_RECORD(SendStripFile, strip, states, feed, outputs)
CV_DEFAULT_FIELDS(SendStripFile, states, outputs)

struct StripFile {
  Strip strip;
  SlotStates states;
  Connections inputs;
  Connections outputs;
  StripNames names;
  std::vector<SendStripFile> send_strips;
  bool operator==(const StripFile&) const = default;
};
CV_RECORD(StripFile, strip, states, inputs, outputs, names, send_strips)
CV_DEFAULT_FIELDS(StripFile, states, inputs, outputs, names, send_strips)

// Which parts of a strip a load, copy, reset or scene covers; everything missing is off.
struct StripParts {
  bool look = false;
  bool input = false;
  bool input_patch = false;
  bool solo_send = false;
  std::array<bool, 5> stages{};  // gate, EQ, compressor, de-esser, saturation
  bool order = false;
  std::array<bool, 5> slots{};  // insert slots 0 to 4
  bool plugin_process = false;
  bool pan = false;
  bool outputs = false;
  bool automix = false;
  bool fader_mute = false;
  bool control = false;
  bool operator==(const StripParts&) const = default;
};
CV_RECORD(StripParts, look, input, input_patch, solo_send, stages, order, slots, plugin_process,
          pan, outputs, automix, fader_mute, control)
CV_DEFAULTS(StripParts)

}  // namespace proto

CV_SERDE_EXTERN(proto::SendStripFile)
CV_SERDE_EXTERN(proto::StripFile)
CV_SERDE_EXTERN(proto::StripParts)
