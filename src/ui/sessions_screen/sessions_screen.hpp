#pragma once
// The Sessions screen and the session file actions: opening, starting, saving and saving
// under a name, with the unsaved-changes and overwrite questions in front of them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/stores/save_as.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::sessions_screen {

// The Sessions page.
vdom::VNode sessions_screen();

// The open session's path; none without a state or while untitled.
std::optional<std::string> open_session(const std::optional<proto::MixerState>& state);
std::optional<std::string> open_session(const connection::Engine& engine);

// SaveSession for a named session; an untitled one opens Save As instead.
void save(const connection::Engine& engine, const rx::Signal<bool>& save_as);

// Runs OpenSession, NewSession or NewSessionNoDevices, asking first about unsaved changes.
// `scenes`: the window's scene position, which an opened file moves.
void replace_session(const connection::Engine& engine, const alert::AlertStore& alerts,
                     const rx::Signal<bool>& save_as, const app::scenes::Scenes& scenes,
                     proto::Command command);

// "New session?": New, or New with the devices reset.
void ask_new(const connection::Engine& engine, const alert::AlertStore& alerts);

// Sends the command; an accepted OpenSession moves the scene position past the file.
bool open_now(const connection::Engine& engine, const app::scenes::Scenes& scenes,
              proto::Command command);

// What opening the file does to the sound.
std::string load_line(const connection::Engine& engine, const std::string& path);

// What a scene recall of the state covers.
std::string recalls(const proto::MixerState& state);

// A one-button question with Cancel.
void confirm(const alert::AlertStore& alerts, std::string title, std::optional<std::string> content,
             std::string caption, std::function<void()> action);

// SaveSessionAs with the path; `after` runs once it was queued. Whether it was.
bool save_as_path(const connection::Engine& engine, const std::string& path,
                  const std::function<void()>& after);

// The browser's rows of the session list; the open session's row reads "open".
std::vector<file_browser::Entry> session_rows(const std::vector<proto::SessionEntry>& sessions,
                                              const std::optional<std::string>& open);
// The pick names a folder row and no file row.
bool folder_pick(const std::vector<proto::SessionEntry>& sessions,
                 const std::optional<std::string>& pick);

// The file name of a path: the text after the last "/".
std::string file_name(const std::string& path);

}  // namespace ui::sessions_screen
