#pragma once
// What the next take records: the record set of hardware inputs and the numbered track list,
// worked out from the console state. Pure: the same state gives the same answer, so the UI
// previews exactly what the engine will record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/take.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

struct MixerState;

// The hardware inputs the next take records: the picked ports, or every patched input when
// nothing is picked, kept only on an open device, in order.
std::vector<HwPort> record_set(const MixerState& state);

// The take's tracks, numbered from 1: the record set's inputs, then the open outputs, then
// one track per channel of each recordable strip, at most 256 in all (outputs are never
// cut). Empty when there is nothing to record.
std::vector<TrackInfo> record_tracks(const MixerState& state);

// One channel of a recorded strip.
struct StripChannel {
  StripId id;
  std::uint16_t channel = 0;  // 0 the only or left channel, 1 the right
  bool operator==(const StripChannel&) const = default;
};

// The strips of `wanted` (in its order, repeats kept) that exist, are ordinary strips and
// have no connection straight to a hardware port, one entry per channel, cut to what
// `outputs` recorded outputs leave of the track limit.
std::vector<StripChannel> recorded_strips(const std::vector<StripId>& wanted,
                                          const std::vector<Strip>& strips,
                                          const std::vector<Connection>& connections,
                                          std::size_t outputs);

// How many inputs of the record set still fit beside the outputs and strip entries.
std::size_t inputs_room(std::size_t outputs, std::size_t strip_entries);

// An input or output track, number N counting from 1 in the take's list. `strips` are the
// strips the port feeds or that feed it.
TrackInfo port_track(std::size_t number, TrackKind kind, const HwPort& port, std::string label,
                     std::vector<std::string> strips, std::uint32_t in_latency);

// The track of one channel of a strip, labelled by its name (" L" or " R" after the name of
// a stereo strip).
TrackInfo strip_track(std::size_t number, const Strip& strip, std::uint16_t channel,
                      std::uint32_t in_latency);

// "03 Stage In 3 - Vocal.wav": N with at least two digits, the label and, for an input or
// output feeding or fed by exactly one strip, that strip's name, each made safe for a file
// name.
std::string track_file_name(std::size_t number, const TrackInfo& track);

// Each input track of the take to the input its strip (found by name) is on now: the n-th
// track naming a strip takes that strip's n-th mono input channel, counting only routes
// on the slot the strip plays. (i, none) where that is the track's origin; tracks finding
// no strip or no channel are left out and keep their mapping.
TrackMap match_tracks(const MixerState& state, const TakeInfo& take);

}  // namespace proto
