#pragma once
// Commands 119 to 139: performance figures and counters, the benchmark, plug-in scans,
// editors of insert plug-ins, gain matching, cues, parameters, stage data and meters.

#include <cstdint>
#include <optional>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/reports/bench_spec.hpp"
#include "src/proto/records/routing/cue.hpp"
#include "src/proto/records/strip/editor.hpp"
#include "src/proto/records/strip/param_set.hpp"
#include "src/proto/records/strip/touch.hpp"
#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto::cmd {

// Clients that show performance figures repeat it.
struct WatchPerf {
  bool operator==(const WatchPerf&) const = default;
};
CV_UNIT(WatchPerf)

struct ResetCounters {
  bool operator==(const ResetCounters&) const = default;
};
CV_UNIT(ResetCounters)

struct StartBenchmark {
  BenchSpec spec;
  bool operator==(const StartBenchmark&) const = default;
};
CV_NEWTYPE(StartBenchmark, spec)

struct SetBenchSpec {
  BenchSpec spec;
  bool operator==(const SetBenchSpec&) const = default;
};
CV_NEWTYPE(SetBenchSpec, spec)

struct CancelBenchmark {
  bool operator==(const CancelBenchmark&) const = default;
};
CV_UNIT(CancelBenchmark)

// A user interface served through this client went away (a browser of the web remote).
struct UiLost {
  bool operator==(const UiLost&) const = default;
};
CV_UNIT(UiLost)

struct Rescan {
  bool operator==(const Rescan&) const = default;
};
CV_UNIT(Rescan)

// Insert slots count from 0.
struct OpenEditor {
  StripId strip;
  std::uint8_t slot = 0;
  bool operator==(const OpenEditor&) const = default;
};
CV_RECORD(OpenEditor, strip, slot)

struct CloseEditor {
  StripId strip;
  std::uint8_t slot = 0;
  bool operator==(const CloseEditor&) const = default;
};
CV_RECORD(CloseEditor, strip, slot)

struct MatchGain {
  StripId strip;
  std::uint8_t slot = 0;
  bool operator==(const MatchGain&) const = default;
};
CV_RECORD(MatchGain, strip, slot)

struct MatchStage {
  StripId strip;
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const MatchStage&) const = default;
};
CV_RECORD(MatchStage, strip, stage)

struct CancelMatch {
  StripId strip;
  bool operator==(const CancelMatch&) const = default;
};
CV_RECORD(CancelMatch, strip)

// Absent `place`: the embedded editor has no place.
struct PlaceEditor {
  StripId strip;
  std::uint8_t slot = 0;
  std::optional<Placement> place;
  bool operator==(const PlaceEditor&) const = default;
};
CV_RECORD(PlaceEditor, strip, slot, place)

struct TouchEditor {
  StripId strip;
  std::uint8_t slot = 0;
  std::vector<TouchContact> contacts;
  bool operator==(const TouchEditor&) const = default;
};
CV_RECORD(TouchEditor, strip, slot, contacts)

// The answer to a plug-in's context menu: the item indexes from the top level down, or
// absent when the menu closed without a choice.
struct MenuPick {
  StripId strip;
  std::uint8_t slot = 0;
  std::uint32_t token = 0;
  std::optional<std::vector<std::uint16_t>> path;
  bool operator==(const MenuPick&) const = default;
};
CV_RECORD(MenuPick, strip, slot, token, path)

struct Cue {
  std::uint32_t link = 0;
  CueAction action = CueAction::Play;
  bool operator==(const Cue&) const = default;
};
CV_RECORD(Cue, link, action)

struct WatchParams {
  StripId strip;
  std::uint8_t slot = 0;
  bool operator==(const WatchParams&) const = default;
};
CV_RECORD(WatchParams, strip, slot)

struct WatchStage {
  StripId strip;
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const WatchStage&) const = default;
};
CV_RECORD(WatchStage, strip, stage)

struct AskReductionHistory {
  StripId strip;
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const AskReductionHistory&) const = default;
};
CV_RECORD(AskReductionHistory, strip, stage)

// Exactly these, in place of what the connection metered before.
struct WatchMeters {
  std::vector<StripId> strips;
  std::vector<ConnId> connections;
  bool operator==(const WatchMeters&) const = default;
};
CV_RECORD(WatchMeters, strips, connections)

struct SetParam {
  StripId strip;
  std::uint8_t slot = 0;
  std::uint32_t id = 0;
  ParamSet value;
  bool operator==(const SetParam&) const = default;
};
CV_RECORD(SetParam, strip, slot, id, value)

}  // namespace proto::cmd
