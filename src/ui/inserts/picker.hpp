#pragma once
// The plug-in picker: every scanned plug-in, narrowed by category and by a typed query, and
// the built-in test delay while no filter is in force; a click puts the row into the slot.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/insert.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

// Full Unicode lower-casing (root locale), as code points.
std::u32string lower_points(std::string_view utf8);
// The query's lower-cased words; empty words dropped.
std::vector<std::u32string> query_words(std::string_view query);
// The greedy score of the words against a lower-cased label; none when a word is missing.
std::optional<std::uint64_t> match_score(const std::u32string& label,
                                         const std::vector<std::u32string>& words);

struct PickerRow {
  proto::InsertKind kind;
  std::string text;
  bool operator==(const PickerRow&) const = default;
};

struct PickerView {
  std::vector<std::string> categories;  // without "All"
  std::vector<PickerRow> rows;
  bool scanning = false;
  bool none_found = false;
  bool no_match = false;
};

// What the picker shows for these entries, Intel paths, query and category (none: "All").
PickerView picker_view(const std::vector<std::pair<proto::InsertKind, std::string>>& plugins,
                       const std::vector<std::string>& intel, bool scanning, std::string_view query,
                       const std::optional<std::string>& category);

struct plugin_pickerProps {
  std::vector<std::pair<proto::InsertKind, std::string>> plugins;
  std::vector<std::string> intel;
  std::size_t slot = 0;
  proto::StripId strip;
  bool scanning = false;
};
BOOST_DESCRIBE_STRUCT(plugin_pickerProps, (), (plugins, intel, slot, strip, scanning))

vdom::VNode plugin_picker(const plugin_pickerProps& p);

}  // namespace ui::edit
