#pragma once
// What the General page shows of the mirrored console state, as one value whose equality
// keeps the page still while faders move.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/texts/choices.hpp"
#include "src/ui/widgets/channel_picker.hpp"

namespace ui::settings_screen {

struct IntelView {
  std::optional<std::string> why;
  std::size_t strips = 0;  // strips holding a plug-in of an Intel-only bundle
  bool on = false;
  bool shown = false;
  bool operator==(const IntelView&) const = default;
};

struct PluginRow {
  std::string name;
  std::string path;
  std::string detail;
  std::optional<std::string> error;
  bool operator==(const PluginRow&) const = default;
};

struct GeneralView {
  app::texts::Choices buffer_options;
  std::string buffer;
  app::texts::Choices thread_options;
  std::string threads;
  app::texts::Choices process_options;
  std::string processes;
  std::vector<edit::ChoiceGroup> follow_groups;
  std::vector<proto::SoloBus> solo_buses;
  std::vector<proto::Osc> oscs;
  std::vector<PluginRow> plugins;
  IntelView intel;
  float air_temp = 0;
  float humidity = 0;
  float tempo_bpm = 0;
  std::uint32_t scene_fade = 0;
  bool big_block = false;
  proto::InputSlot input_slot = proto::InputSlot::Primary;
  bool plugin_reload = false;
  bool solo_exclusive = false;
  bool scanning = false;
  proto::PanLaw pan_law = proto::PanLaw::Minus3;
  bool operator==(const GeneralView&) const = default;
};

GeneralView general_view(const proto::MixerState& state);
std::vector<PluginRow> plugin_list_rows(const proto::MixerState& state);

// (interface name, "http://a.b.c.d:27421"), loopback and link-local addresses left out.
using RemoteUrl = std::pair<std::string, std::string>;
std::vector<RemoteUrl> remote_urls(const proto::MixerState* state);
// The entry whose address was chosen, else the first; none when there is none.
std::optional<RemoteUrl> remote_pick(const std::vector<RemoteUrl>& urls,
                                     const std::optional<std::string>& choice);

// Texts the page's rows and picks share.
std::string pan_law_label(proto::PanLaw law);

}  // namespace ui::settings_screen
