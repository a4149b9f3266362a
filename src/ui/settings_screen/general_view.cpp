/*
 * Turns the mirrored mixer state into the plain values the General page draws, and lists the
 * addresses for reaching the console from another machine. general_view fills one GeneralView
 * field by field, taking its plug-in rows from plugin_list_rows and its Intel facts from the same
 * path set those rows use. remote_urls and remote_pick work as a pair: the first builds the list,
 * the second settles which entry is shown. Every function works from its arguments alone and keeps
 * nothing between calls.
 */
#include "src/ui/settings_screen/general_view.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/proto/wire/engine_port.hpp"
#include "src/uikit/platform/platform.hpp"

namespace ui::settings_screen {

namespace {

// An absent value becomes the empty string, which is also the value of the Auto process choice,
// while a stored 0 becomes "0" and stays distinct from it.
std::string decimal(const auto& v) {
  return v ? std::to_string(static_cast<unsigned>(*v)) : std::string();
}

// The paths of the bundles that run only on Intel, asked once per plug-in and insert.
std::unordered_set<std::string_view> intel_paths(const proto::MixerState& s) {
  // The views point into the bundles' own path strings, so the set must not outlive the state or a
  // change to its plug-in list.
  std::unordered_set<std::string_view> out;
  for (const auto& b : s.plugin_list.bundles)
    if (b.intel) out.insert(b.path);
  return out;
}

}  // namespace

std::string pan_law_label(proto::PanLaw law) {
  switch (law) {
    case proto::PanLaw::ZeroDb:
      return "0 dB";
    case proto::PanLaw::Minus3:
      return "\u22123 dB";
    case proto::PanLaw::Minus4_5:
      return "\u22124.5 dB";
    case proto::PanLaw::Minus6:
      return "\u22126 dB";
  }
  return {};
}

// Rows come in two runs: named plug-ins first, then one row for each bundle whose scan failed.
std::vector<PluginRow> plugin_list_rows(const proto::MixerState& s) {
  std::vector<PluginRow> rows;
  const auto intel = intel_paths(s);
  for (const auto& kind : s.plugin_list.plugins()) {
    const auto* v = kind.vst3();
    // Kinds that are not VST3 and plug-ins without a usable name are left out.
    if (!v || !v->name || v->name->empty()) continue;
    auto detail = app::texts::file_name(v->path);
    // Only the wording is this computer's: a file name stays as it is.
    if (intel.contains(v->path))
      detail += platform::this_computer(" \u00b7 Intel, through Rosetta");
    rows.push_back({*v->name, v->path, std::move(detail), std::nullopt});
  }
  // A failed bundle goes by its file name. Its error text is both the detail and the error, and
  // only these rows have an error set.
  for (const auto& b : s.plugin_list.bundles)
    if (const auto* err = std::get_if<proto::scan_result::Err>(&b.result))
      rows.push_back({app::texts::file_name(b.path), b.path, err->text, err->text});
  return rows;
}

GeneralView general_view(const proto::MixerState& s) {
  GeneralView v;
  v.buffer_options = app::texts::block_sizes(s.block_size);
  v.buffer = decimal(s.block_size);

  // A network endpoint as the clock needs a core of its own for its packets.
  std::uint8_t workers = s.engine_threads_auto;
  // The acting clock is asked first and the configured device only stands in for it. The check for
  // workers above 0 keeps the unsigned count from wrapping to 255.
  std::optional<std::string> clock = s.acting_master;
  if (!clock && s.device) clock = s.device->id;
  if (clock && proto::endpoint(s.endpoints, *clock) && workers > 0) --workers;
  v.thread_options = app::texts::thread_choices(workers);
  v.threads = decimal(s.engine_threads);

  std::vector<unsigned> counts{8, 16, 32, 64};
  // A stored count outside the fixed choices is added in order so the picker can show it: 24 gives
  // 8, 16, 24, 32, 64. Zero is kept out because it has its own entry, One per strip.
  if (s.plugin_processes && *s.plugin_processes != 0 &&
      std::find(counts.begin(), counts.end(), *s.plugin_processes) == counts.end()) {
    counts.push_back(*s.plugin_processes);
    std::sort(counts.begin(), counts.end());
  }
  v.process_options.emplace_back("", "Auto (" + std::to_string(s.plugin_processes_auto) + ")");
  for (auto n : counts) v.process_options.emplace_back(std::to_string(n), std::to_string(n));
  v.process_options.emplace_back("0", "One per strip");
  v.processes = decimal(s.plugin_processes);

  const auto fed = proto::fed_by_solo(s);
  // Strips in the solo-fed set are taken out of each group, and a caption left with no members is
  // dropped.
  for (auto& [caption, members] : edit::channel_groups(s, std::nullopt)) {
    std::erase_if(members,
                  [&](const edit::StripChoice& c) { return fed.contains(std::get<0>(c)); });
    if (!members.empty()) v.follow_groups.emplace_back(std::move(caption), std::move(members));
  }

  // The state's own solo comes first, so index 0 is that one and the added buses start at 1.
  v.solo_buses.push_back(s.solo);
  v.solo_buses.insert(v.solo_buses.end(), s.solo_buses.begin(), s.solo_buses.end());
  v.oscs = s.oscs;
  v.plugins = plugin_list_rows(s);

  v.intel.why = s.intel_host_why;
  v.intel.on = s.intel_plugins;
  // Shown also while the setting is on with no Intel bundle in the list, so it can still be seen
  // then.
  v.intel.shown =
      s.intel_plugins || std::any_of(s.plugin_list.bundles.begin(), s.plugin_list.bundles.end(),
                                     [](const proto::ScannedBundle& b) { return b.intel; });
  if (const auto intel = intel_paths(s); !intel.empty())
    for (const auto& strip : s.strips)
      if (std::any_of(strip.inserts.begin(), strip.inserts.end(), [&](const auto& slot) {
            const auto* vst = slot ? slot->vst3() : nullptr;
            return vst && intel.contains(vst->path);
          }))
        ++v.intel.strips;

  v.air_temp = s.air_temp.value;
  v.humidity = s.humidity.value;
  v.tempo_bpm = s.tempo_bpm;
  v.scene_fade = s.scene_fade;
  const auto* open = proto::open_of(s.device_state);
  // Strictly above 1024, and false while no device is open.
  v.big_block = open && open->block > 1024;
  v.input_slot = s.input_slot;
  v.plugin_reload = s.plugin_reload;
  v.solo_exclusive = s.solo_exclusive;
  v.scanning = s.plugin_list.scanning;
  v.pan_law = s.pan_law;
  return v;
}

std::vector<RemoteUrl> remote_urls(const proto::MixerState* s) {
  std::vector<RemoteUrl> out;
  if (!s) return out;
  for (const auto& i : s->network.ifaces) {
    const auto& o = i.addr.octets;
    if (o[0] == 127 || (o[0] == 169 && o[1] == 254)) continue;
    out.emplace_back(i.name, "http://" + i.addr.text() + ":" + std::to_string(proto::kWebPort));
  }
  return out;
}

std::optional<RemoteUrl> remote_pick(const std::vector<RemoteUrl>& urls,
                                     const std::optional<std::string>& choice) {
  // This guard must come first, since front() on an empty list is undefined. A choice no longer in
  // the list falls back to the first entry.
  if (urls.empty()) return std::nullopt;
  if (choice)
    for (const auto& u : urls)
      if (u.second == *choice) return u;
  return urls.front();
}

}  // namespace ui::settings_screen
