#pragma once
// The partial recall dialog: picked strips and console-wide parts between the console and
// one session file, loaded in, saved out, or kept as the file's recall scope.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/recall/verdict.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/scenes/partial_open.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::partial {

struct partialProps {
  std::string path;
  rx::Signal<std::optional<std::pair<std::string, app::scenes::Mode>>> open;
  app::scenes::Mode mode = app::scenes::Mode::Load;
};
BOOST_DESCRIBE_STRUCT(partialProps, (), (path, open, mode))

vdom::VNode partial(const partialProps& p);

// The file the dialog works on.
namespace target {
struct Reading {};
struct Unreadable {
  std::string reason;
};
struct Peeked {
  std::shared_ptr<const proto::MixerState> file;
};
struct NewFile {};
}  // namespace target
using Target = std::variant<target::Reading, target::Unreadable, target::Peeked, target::NewFile>;

Target target_of(const std::optional<proto::MixerState>& state, app::scenes::Mode mode,
                 const std::string& path, const std::optional<connection::Peek>& peek);

// A strip of the tile list: its name, how it matches, and whether a tap picks it.
struct PartialTile {
  std::string name;
  std::optional<std::string> sub;
  proto::StripId id;
  bool selected = false;
  bool pickable = true;
  bool operator==(const PartialTile&) const = default;
};
struct PartialTiles {
  std::vector<PartialTile> tiles;
  proto::Verdicts verdicts;  // what a load does to each picked strip
};
// The tiles for the console and the file: the file's strips to load or scope, the console's
// to save; `working` is the picked scope.
PartialTiles tiles_of(const std::optional<proto::MixerState>& state, const Target& t,
                      app::scenes::Mode mode, const std::vector<proto::StripId>& ids,
                      const proto::SceneScope& working, const std::string& name);
// The line under the title: what GO does with the picks.
std::string status_of(const std::optional<proto::MixerState>& state, const Target& t,
                      app::scenes::Mode mode, const std::vector<proto::StripId>& ids,
                      const proto::StripParts& strip_parts, const proto::ConsoleParts& cparts,
                      const proto::Verdicts& verdicts, const std::string& name);
// Whether any of the twelve console-wide parts is picked; all of them on or off.
bool any_console_part(const proto::ConsoleParts& parts);
proto::ConsoleParts all_console_parts(bool on);

struct partial_tilesProps {
  std::vector<PartialTile> tiles;
  rx::Signal<std::vector<proto::StripId>> picked;
};
BOOST_DESCRIBE_STRUCT(partial_tilesProps, (), (tiles, picked))
vdom::VNode partial_tiles(const partial_tilesProps& p);

// The console-wide parts in their three groups.
struct partial_consoleProps {
  proto::ConsoleParts parts;
  rx::Signal<proto::ConsoleParts> console_parts;
};
BOOST_DESCRIBE_STRUCT(partial_consoleProps, (), (parts, console_parts))
vdom::VNode partial_console(const partial_consoleProps& p);

}  // namespace ui::partial
