#pragma once
// Scene stepping: the session files of one folder as a running order, the next one kept
// peeked, and whether GO can recall it here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::app::scenes {

// Where the window's scene stepping stands (the root provides it).
struct Scenes {
  // The file GO recalls next, and the folder of the last file loaded.
  rx::Signal<std::optional<std::string>> next{std::optional<std::string>{}};
  rx::Signal<std::optional<std::string>> folder{std::optional<std::string>{}};
};

struct SceneOk {
  bool operator==(const SceneOk&) const = default;
};
// Ok, or why GO can't recall the file.
using Readiness = std::variant<SceneOk, std::string>;
// The next file's name ("—" for none) and its readiness.
using SceneLabel = std::pair<std::string, Readiness>;

// The text before the last "/"; empty when there is none or it is the first character.
std::string folder_of(std::string_view path);
// The first entry with this path is a file.
bool listed_file(const std::vector<proto::SessionEntry>& sessions, std::string_view path);

// The file `step` places after `path` among the files of its folder; none past either end.
std::optional<std::string> scene_after(const std::vector<proto::SessionEntry>& sessions,
                                       std::string_view path, std::int64_t step);
// ◂ (-1) and ▸ (+1).
void scene_step(const Scenes& scenes, const std::optional<proto::MixerState>& state,
                std::int64_t step);
// None until the file's peek is held.
std::optional<Readiness> scene_ready(const connection::Engine& engine,
                                     const proto::MixerState& state, const std::string& path);
// After a load of `path` was queued: the position moves to the file after it.
void loaded(const Scenes& scenes, const std::optional<proto::MixerState>& state,
            const std::string& path);

// The root's hook, called once: keeps the next file peeked; its label memo.
rx::Memo<SceneLabel> use_next_scene(const Scenes& scenes);

// How often the readiness was worked out (the readiness memo's runs), for tests.
inline std::uint64_t READINESS_RUNS = 0;

// The next scene's label and readiness, as the soft controls' GO shows it.
struct NextScene {
  rx::Memo<SceneLabel> label;
};
}  // namespace ui::app::scenes
