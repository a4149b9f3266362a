#pragma once
// The Sessions page's side under the name field: the actions on the picked session and its
// block as a scene (side.cpp), with the helpers the page shares with them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/scenes/partial_open.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::sessions_screen {

using Listing = std::pair<proto::SessionInfo, std::vector<proto::SessionEntry>>;
// (channels, what a recall brings, the session's recall fade, the project's).
using SceneInfo = std::tuple<std::size_t, std::string, std::optional<std::uint32_t>, std::uint32_t>;

std::size_t channel_count(const proto::MixerState& s);
// " · in <folder>", or nothing at the top.
std::string in_folder(const std::string& path);
std::string after_slash(const std::string& path);
// Whether `path` is a listed session file.
bool file_row(const std::vector<proto::SessionEntry>& sessions, const std::string& path);
// The fade a picked value names: decimal milliseconds, "+" allowed; anything else is the
// project's.
std::optional<std::uint32_t> fade_value(std::string_view v);
void ask_save(const connection::Engine& engine, const alert::AlertStore& alerts,
              const rx::Signal<std::string>& folder,
              const rx::Signal<std::optional<std::string>>& pick,
              const rx::Signal<std::string>& name);
// Where Save partial writes: the typed path, or the listed file it names.
std::string partial_target(const std::vector<proto::SessionEntry>& sessions,
                           const std::string& folder, const std::string& trimmed);
vdom::VNode session_button(std::string text, std::string hint, bool disabled,
                           std::function<void()> click, std::string cls = {}, bool fill = false);

// What the side reads of the page's render.
struct SessionSide {
  const connection::Engine& engine;
  const alert::AlertStore& alerts;
  const app::stores::SaveAs& save_as;
  const app::scenes::PartialOpen& partial_open;
  const app::scenes::Scenes& scenes;
  rx::Signal<std::string> folder;
  rx::Signal<std::optional<std::string>> pick;
  rx::Signal<std::string> name;
  rx::Memo<std::optional<SceneInfo>> scene_info;
  const std::optional<std::string>& picked;
  const std::string& trimmed;  // the typed name
  const std::optional<std::string>& blocked;
  const std::vector<file_browser::Entry>& rows;
  std::function<bool(std::string)> new_folder;
  bool is_folder = false;
  bool pick_open = false;  // the picked session is the open one
  bool dirty = false;
};
// Load, Load partial, Save, Save partial and the browser's pick actions.
vdom::VNode session_actions(const SessionSide& s);
// The picked session as a scene: its channels, what it recalls, Load's verdict, its recall
// fade and Edit scope; none for a folder or a file not yet read.
std::optional<vdom::VNode> scene_block(const SessionSide& s);

}  // namespace ui::sessions_screen
