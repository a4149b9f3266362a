#pragma once
// The parameters a plug-in in an insert slot exposes, as its host reported them, and the
// two list changes the state's `params` goes through.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/insert.hpp"
#include "src/serde/codec.hpp"

namespace proto {

struct ParamInfo {
  std::uint32_t id = 0;  // the plug-in's own parameter id
  std::string title;
  std::string units;        // may be empty
  std::uint32_t steps = 0;  // 0 for a continuous parameter
  bool read_only = false;
  std::vector<std::string> choices;  // steps + 1 display texts when the host lists them
  double default_ = 0;               // normalised, 0 to 1
  double value = 0;                  // normalised, 0 to 1
  std::string text;                  // the value as the plug-in displays it
  bool operator==(const ParamInfo&) const = default;
};
CV_RECORD(ParamInfo, id, title, units, steps, read_only, choices, default_, value, text)

struct ParamList {
  StripId strip;
  std::uint8_t slot = 0;
  InsertKind kind;
  std::vector<ParamInfo> params;  // in the order the host reported them
  bool operator==(const ParamList&) const = default;
};
CV_RECORD(ParamList, strip, slot, kind, params)

using ParamLists = std::vector<ParamList>;

// A fresh value of one parameter: id, normalised value, display text.
using ParamValue = std::tuple<std::uint32_t, double, std::string>;

// A slot's new list replaces every list of that (strip, slot), the others keeping their
// order; it goes at the end. No list only forgets.
void replace_params(ParamLists& lists, StripId strip, std::uint8_t slot,
                    const std::optional<ParamList>& list);

// Sets value and text of the listed parameters in the first list of (strip, slot); ids the
// list does not have are skipped.
void apply_param_values(ParamLists& lists, StripId strip, std::uint8_t slot,
                        std::span<const ParamValue> values);

}  // namespace proto

CV_SERDE_EXTERN(proto::ParamInfo)
CV_SERDE_EXTERN(proto::ParamList)
CV_SERDE_EXTERN(proto::ParamLists)
CV_SERDE_EXTERN(proto::ParamValue)
