#pragma once
// The load result of the insert in one slot of one strip, as the engine publishes it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/editor.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// What a loaded plug-in reports.
struct PluginInfo {
  std::string name;
  std::uint32_t latency = 0;  // samples
  EditorState editor = EditorState::None;
  bool operator==(const PluginInfo&) const = default;
};
CV_RECORD(PluginInfo, name, latency, editor)
CV_DEFAULT_FIELDS(PluginInfo, editor)

namespace load_result {
struct Ok {
  PluginInfo info;
  bool operator==(const Ok&) const = default;
};
CV_NEWTYPE(Ok, info)
struct Err {
  std::string text;
  bool operator==(const Err&) const = default;
};
CV_NEWTYPE(Err, text)
}  // namespace load_result

struct LoadResult : std::variant<load_result::Ok, load_result::Err> {
  using variant::variant;
  bool operator==(const LoadResult&) const = default;
};
CV_VARIANT(LoadResult)

struct PluginSlot {
  StripId strip;
  std::uint8_t slot = 0;  // index into the strip's inserts, empty slots counted
  LoadResult result;
  bool operator==(const PluginSlot&) const = default;
};
CV_RECORD(PluginSlot, strip, slot, result)

using PluginSlots = std::vector<PluginSlot>;

}  // namespace proto

CV_SERDE_EXTERN(proto::PluginInfo)
CV_SERDE_EXTERN(proto::PluginSlot)
CV_SERDE_EXTERN(std::vector<proto::PluginSlot>)
