#pragma once
// The per-strip shapes of the state and the engine's messages: lists of strip ids, lists of
// optional ids and tables keyed by strip id. A table is a list of (id, value) pairs in the
// order its owner built it, never an object keyed by id; readers neither sort nor merge.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/budget.hpp"
#include "src/proto/records/strip/health.hpp"
#include "src/proto/records/strip/section_meter.hpp"
#include "src/serde/serde.hpp"

namespace proto {

template <class T>
using Keyed = std::vector<std::pair<StripId, T>>;

using StripIds = std::vector<StripId>;
using OptStripIds = std::vector<std::optional<StripId>>;
// Strips to set to a late mode when an offer is taken; travels only on the wire.
using LateWant = std::optional<std::pair<StripIds, Late>>;

// The first value keyed by id, as readers of a table look a strip up.
template <class T>
const T* find_keyed(const Keyed<T>& table, StripId id) {
  for (const auto& [key, value] : table)
    if (key == id) return &value;
  return nullptr;
}

using HealthList = Keyed<Health>;
using MeasuredList = Keyed<Measured>;
using ChainList = Keyed<ChainInfo>;
using SectionMeters = Keyed<SectionMeter>;
using Spectra = Keyed<Spectrum>;
using StripLevels = Keyed<float>;
using StripMeters = Keyed<std::array<float, 2>>;
using StripNames = Keyed<std::string>;

}  // namespace proto

CV_SERDE_EXTERN(proto::StripIds)
CV_SERDE_EXTERN(proto::OptStripIds)
CV_SERDE_EXTERN(proto::LateWant)
CV_SERDE_EXTERN(proto::HealthList)
CV_SERDE_EXTERN(proto::MeasuredList)
CV_SERDE_EXTERN(proto::ChainList)
CV_SERDE_EXTERN(proto::SectionMeters)
CV_SERDE_EXTERN(proto::Spectra)
CV_SERDE_EXTERN(proto::StripLevels)
CV_SERDE_EXTERN(proto::StripMeters)
CV_SERDE_EXTERN(proto::StripNames)
