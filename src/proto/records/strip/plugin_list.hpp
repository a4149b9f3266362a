#pragma once
// The scanned plug-in list: the bundles the last scan found, each with its plug-in classes or
// the reason its scan failed, and the picker's view of it.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/strip/insert.hpp"
#include "src/serde/codec.hpp"

namespace proto {

struct ScannedPlugin {
  std::string name;      // as the bundle's factory gives it
  std::string category;  // one word for the picker; may be empty
  bool operator==(const ScannedPlugin&) const = default;
};
CV_RECORD(ScannedPlugin, name, category)

namespace scan_result {
struct Ok {
  std::vector<ScannedPlugin> plugins;
  bool operator==(const Ok&) const = default;
};
CV_NEWTYPE(Ok, plugins)
struct Err {
  std::string text;
  bool operator==(const Err&) const = default;
};
CV_NEWTYPE(Err, text)
}  // namespace scan_result

// A scanner's answer for one bundle, and a bundle's entry in the list.
struct ScanResult : std::variant<scan_result::Ok, scan_result::Err> {
  using variant::variant;
  bool operator==(const ScanResult&) const = default;
};
CV_VARIANT(ScanResult)

struct ScannedBundle {
  std::string path;
  ScanResult result;
  bool intel = false;  // x86_64 code only: runs in the Intel host
  bool operator==(const ScannedBundle&) const = default;
};
CV_RECORD(ScannedBundle, path, result, intel)
CV_DEFAULT_FIELDS(ScannedBundle, intel)

struct PluginList {
  bool scanning = false;
  std::vector<ScannedBundle> bundles;  // in the order the scan delivered them

  // The insertable plug-ins in picker order (by lower-cased name, ties in list order), each
  // with its category.
  std::vector<std::pair<InsertKind, std::string>> with_categories() const;
  std::vector<InsertKind> plugins() const;
  // Whether the bundle at exactly this path needs the Intel host.
  bool is_intel(std::string_view path) const;

  bool operator==(const PluginList&) const = default;
};
CV_RECORD(PluginList, scanning, bundles)

}  // namespace proto

CV_SERDE_EXTERN(proto::ScannedPlugin)
CV_SERDE_EXTERN(proto::ScanResult)
CV_SERDE_EXTERN(proto::ScannedBundle)
CV_SERDE_EXTERN(proto::PluginList)
