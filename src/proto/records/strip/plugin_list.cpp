/*
 * Turns the scan's bundles into the picker's rows and answers which bundles need the Intel host.
 * with_categories() does the flattening and sorting, and plugins() drops the categories from its
 * result, so both share one order.
 */
#include "src/proto/records/strip/plugin_list.hpp"

#include <algorithm>

#include "src/proto/records/naming_text.hpp"

namespace proto {

std::vector<std::pair<InsertKind, std::string>> PluginList::with_categories() const {
  struct Row {
    std::string key;
    InsertKind kind;
    std::string category;
  };
  std::vector<Row> rows;
  for (const auto& b : bundles) {
    const auto* ok = std::get_if<scan_result::Ok>(&b.result);
    if (!ok) continue;
    for (const auto& p : ok->plugins) {
      insert::Vst3 v;
      v.path = b.path;
      v.name = p.name;
      InsertKind kind{std::move(v)};
      // Braced initializers run left to right, so the key is taken from the label before kind is
      // moved away.
      rows.push_back(Row{text::lower(kind.label()), std::move(kind), p.category});
    }
  }
  // Stability keeps equal keys, such as "Beta" and "beta", in list order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.key < b.key; });
  std::vector<std::pair<InsertKind, std::string>> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r.kind), std::move(r.category));
  return out;
}

std::vector<InsertKind> PluginList::plugins() const {
  std::vector<InsertKind> out;
  for (auto& [kind, category] : with_categories()) out.push_back(std::move(kind));
  return out;
}

bool PluginList::is_intel(std::string_view path) const {
  // An unlisted path gives false, the same as a bundle not marked intel.
  return std::any_of(bundles.begin(), bundles.end(),
                     [&](const ScannedBundle& b) { return b.intel && b.path == path; });
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::ScannedPlugin)
CV_SERDE_INSTANTIATE(proto::ScanResult)
CV_SERDE_INSTANTIATE(proto::ScannedBundle)
CV_SERDE_INSTANTIATE(proto::PluginList)
