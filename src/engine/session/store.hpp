#pragma once
// Session and strip files on disk: the header line that frames them, placing a name in its
// folder tree, reading with the protocol check and the load-time repair, the listing in
// display order, and rename, delete and new folder. Only the disk thread calls these, and
// the autosave handling at start-up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/serde/result.hpp"

namespace engine::session {

namespace fs = std::filesystem;

// A value, or the text the owner shows for why it could not be had.
using serde::Result;

inline constexpr std::string_view kSessionExt = "cvsession";
inline constexpr std::string_view kStripExt = "cvstrip";
inline constexpr std::string_view kHeader = "// Corvalune protocol ";
// Folders below a tree's top that the listing still walks.
inline constexpr int kMaxDepth = 8;

// The relative name's "/"-separated pieces appended to the folder; empty pieces add nothing,
// so a leading "/" stays inside. Nothing else is interpreted: names are checked before.
fs::path dir_under(const fs::path& folder, std::string_view name);

// The protocol number of the header line, or none when the first line is not one.
std::optional<std::uint32_t> made_by(std::string_view text);

// The framed file text of a state or strip file; none (logged) when it cannot be written.
std::optional<std::string> to_text(const proto::MixerState& state);
std::optional<std::string> to_text(const proto::StripFile& file);

// The checked name placed under its tree with the extension: the name passes
// `proto::session_path` and the path stays inside the tree once links are resolved.
Result<fs::path> place(const fs::path& tree, std::string_view name, std::string_view ext);
// A folder name placed the same way, without extension.
Result<fs::path> place_folder(const fs::path& tree, std::string_view name);

// True when `path` lies strictly inside `tree` after resolving links and "..", and holds no
// NUL byte.
bool inside(const fs::path& tree, const fs::path& path);

// The whole file as UTF-8 text, or the system's error.
Result<std::string> read_text(const fs::path& file);
// The same, with the raw errno of a failure (0 for a text that is not UTF-8).
tl::expected<std::string, int> read_text_errno(const fs::path& file);

// A state read from a session file's text: protocol check, parse, repair. `what` names the
// file in the repair's log line.
Result<proto::MixerState> parse_session(std::string_view text, std::string_view what);

// The session of that name in the sessions folder, repaired, its session record naming it.
Result<proto::MixerState> read(const fs::path& sessions, std::string_view name);
// The strip file of that name; no repair (loads repair what they apply).
Result<proto::StripFile> read_strip(const fs::path& strips, std::string_view name);

namespace list {
// Adds the entries below `folder` in the file system's order, a folder after its contents.
void walk(const fs::path& folder, std::string_view ext, const std::string& prefix, int depth,
          std::vector<proto::SessionEntry>& out);
}  // namespace list

// The tree in display order: inside each folder its sub-folders first, each followed by its
// contents, then its files; both in case-insensitive order.
std::vector<proto::SessionEntry> list_tree(const fs::path& folder, std::string_view ext);

// What a strip-file listing read of each file, by the file as it stood then (its device,
// inode, size and change times): a listing with it reads again only the files that changed.
// Files that could not be read are read again every time.
struct StripListCache {
  struct Seen {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Seen&) const = default;
  };
  struct Kept {
    Seen seen;
    proto::StripFile file;
  };
  // By the file's path under the strip-file folder, extension included.
  std::unordered_map<std::string, Kept> files;
};

// A strip-file listing: each file read, with its saved plug-in settings emptied; with a cache,
// a file unchanged since the cache's last listing is not read again.
std::vector<proto::StripFileEntry> list_strips(const fs::path& strips,
                                               StripListCache* cache = nullptr);

// Moves a file (or else a folder) of the old name to the new one. Refuses "{} already
// exists" when anything of the new name exists that is not the source itself; never
// replaces anything, even when a file appears meanwhile.
Result<void> rename(const fs::path& tree, std::string_view old_name, std::string_view new_name,
                    std::string_view ext);

// Removes the file of the name, or else the folder (only once it holds nothing but the
// desktop's own litter).
Result<void> delete_(const fs::path& tree, std::string_view name, std::string_view ext);

// Creates the folder of the name with its missing parents.
Result<void> new_folder(const fs::path& tree, std::string_view name);

// Renames without ever replacing an existing target; the system's error otherwise.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to);
// The same, answering 0 or the errno (EEXIST when the target exists).
int rename_no_replace_errno(const fs::path& from, const fs::path& to);

}  // namespace engine::session
