/*
 * Turns session names into paths below a folder tree and carries out the file work on them,
 * handing failures back as values instead of throwing them on. Operations given a name go through
 * `place` or `place_folder`, which check the name and then the resolved path before the disk is
 * touched. Reading runs from raw bytes through the UTF-8 check and the header's protocol check to
 * the parser, and sessions are repaired after that. The listings take their paths from a directory
 * walk, which `list_tree` sorts and `list_strips` fills with file contents. No state is kept here
 * between calls; the one cache belongs to the caller.
 */
#include "src/engine/session/store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "src/engine/io/os_error.hpp"
#include "src/engine/session/log.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/repair/repair.hpp"
#include "src/proto/wire/hello.hpp"
#include "src/serde/api.hpp"
#include "src/serde/utf8.hpp"

namespace engine::session {

namespace {

// Each byte that does not decode becomes one U+FFFD and the scan resumes at the next byte, so a
// file name in some other encoding still gives valid text for the listing.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = serde::utf8::decode(s, i, cp);
    if (len == 0) {
      serde::utf8::encode(out, 0xFFFD);
      len = 1;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII runs are the bulk of a session file.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = serde::utf8::decode(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// A fixed ASCII set, so that trimming the header line does not depend on the process locale as
// `std::isspace` would.
bool ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string newer_text(std::uint32_t number) {
  return fmt::format(
      "made by a newer Corvalune (protocol {}, this one {}): open it with that build", number,
      proto::kProtocol);
}

template <class T>
std::optional<std::string> framed(const T& value) {
  // The value is serialised before the header is put together, so a failure yields none and not a
  // file text that holds a header alone.
  auto text = serde::to_text(value, serde::Layout::Pretty);
  if (!text) {
    log().warn("session not serialised: {}", text.error());
    return std::nullopt;
  }
  std::string out;
  out.reserve(text->size() + 32);
  out.append(kHeader).append(proto::kProtocolText).push_back('\n');
  out.append(*text);
  return out;
}

// The file's text, refused when it says a newer build wrote it.
Result<std::string> protocol_checked(Result<std::string> text) {
  if (!text) return text;
  if (auto n = made_by(*text); n && *n > proto::kProtocol) return tl::unexpected(newer_text(*n));
  return text;
}

bool stat_of(const fs::path& p, struct stat& st) {
  return ::stat(p.c_str(), &st) == 0;
}

// Inode numbers are unique only within one device, so both fields have to match.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// On POSIX both of these categories carry errno values, so they get the same wording as errors
// from direct system calls. Other categories number their errors differently and keep their own
// message.
std::string error_of(const std::error_code& ec) {
  return ec.category() == std::system_category() || ec.category() == std::generic_category()
             ? io::os_error_text(ec.value())
             : ec.message();
}

}  // namespace

// Appending an absolute path with `/=` would replace the folder, which is why the name is split
// and its pieces are added one at a time: `/a//b` gives `folder/a/b`. A piece of `..` is appended
// as it stands; `inside` is what catches a path that climbs out.
fs::path dir_under(const fs::path& folder, std::string_view name) {
  fs::path out = folder;
  std::size_t start = 0;
  // The `<=` lets a trailing slash end normally: for `a/` the second round starts at 2, finds an
  // empty piece and no further slash, and breaks.
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string_view piece = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty()) out /= fs::path(std::string(piece));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Takes just the first line, with or without a carriage return, and accepts blanks around the
// number and one leading plus sign. Anything else after the digits, or a number that does not fit
// 32 bits, gives none. Callers treat none as no objection and let the parser judge the text.
std::optional<std::uint32_t> made_by(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < kHeader.size() || !line.starts_with(kHeader)) return std::nullopt;
  std::string_view rest = line.substr(kHeader.size());
  while (!rest.empty() && ascii_blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && ascii_blank(rest.back())) rest.remove_suffix(1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  // After the one plus sign is gone a digit has to follow, so `+-5` and `++5` give none.
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

std::optional<std::string> to_text(const proto::MixerState& state) {
  return framed(state);
}
std::optional<std::string> to_text(const proto::StripFile& file) {
  return framed(file);
}

bool inside(const fs::path& tree, const fs::path& path) {
  // System calls read a path as a C string and would stop at the NUL, so the path they used would
  // differ from the one compared here.
  if (path.native().find('\0') != std::string::npos) return false;
  std::error_code ec;
  // `weakly_canonical` resolves the part of the path that exists and normalises the rest, so a
  // target that has yet to be created can be checked as well.
  fs::path t = fs::weakly_canonical(tree, ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // A tree written with a trailing slash ends in an empty component that would match nothing in
  // the path, so it is dropped before the comparison.
  if (!t.has_filename()) t = t.parent_path();
  auto pi = p.begin();
  // Whole components are compared, not characters: with the tree `/c/sessions`, the path
  // `/c/sessions2/x` fails at the second name, although its text begins the same way.
  for (const auto& part : t) {
    if (pi == p.end() || *pi != part) return false;
    ++pi;
  }
  // At least one real component must remain after the tree's own. The tree itself is therefore
  // refused, which keeps rename and delete from acting on the top folder.
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) return true;
  return false;
}

Result<fs::path> place_folder(const fs::path& tree, std::string_view name) {
  auto checked = proto::session_path(name);
  if (!checked) return tl::unexpected(std::move(checked.error()));
  fs::path p = dir_under(tree, *checked);
  if (!inside(tree, p)) return tl::unexpected(std::string("not inside its folder"));
  return p;
}

Result<fs::path> place(const fs::path& tree, std::string_view name, std::string_view ext) {
  auto checked = proto::session_path(name);
  if (!checked) return tl::unexpected(std::move(checked.error()));
  // The extension is appended to the whole name, not swapped in for what follows a dot, so `a.b`
  // becomes `a.b.cvsession`. The listing cuts at the last dot and so gets `a.b` back.
  std::string file = *checked;
  file.push_back('.');
  file.append(ext);
  fs::path p = dir_under(tree, file);
  if (!inside(tree, p)) return tl::unexpected(std::string("not inside its folder"));
  return p;
}

tl::expected<std::string, int> read_text_errno(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  std::string out;
  struct stat st {};
  // The size is just a hint for the allocation. The loop below reads until end of file, so a file
  // that grows or shrinks meanwhile, or reports size 0, is still read to its end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the `close`, which may set errno itself.
      const int err = errno;
      ::close(fd);
      return tl::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A failed system call sets a nonzero errno, so 0 is free to mean text that is not UTF-8.
  if (!is_utf8(out)) return tl::unexpected(0);
  return out;
}

Result<std::string> read_text(const fs::path& file) {
  auto r = read_text_errno(file);
  if (r) return std::move(*r);
  if (r.error() == 0) return tl::unexpected(std::string("the file is not UTF-8 text"));
  return tl::unexpected(io::os_error_text(r.error()));
}

Result<proto::MixerState> parse_session(std::string_view text, std::string_view what) {
  // The protocol check comes before the parse, so a file from a newer build is refused with that
  // reason and not with whatever parse error its format would cause.
  if (auto n = made_by(text); n && *n > proto::kProtocol) return tl::unexpected(newer_text(*n));
  auto state = serde::from_text<proto::MixerState>(text);
  if (!state) return tl::unexpected(std::move(state.error()));
  // Defaults are filled in before `sanitize`, so its checks and its count cover the completed
  // state.
  proto::ensure_defaults(*state);
  const std::size_t fixed =
      proto::sanitize(*state, [](std::string_view line) { log().warn("{}", line); });
  if (fixed > 0)
    log().warn("session had values out of range: made safe session={} fixed={}", what, fixed);
  return std::move(*state);
}

Result<proto::MixerState> read(const fs::path& sessions, std::string_view name) {
  auto file = place(sessions, name, kSessionExt);
  if (!file) return tl::unexpected(std::move(file.error()));
  auto text = read_text(*file);
  if (!text) return tl::unexpected(std::move(text.error()));
  auto state = parse_session(*text, name);
  if (!state) return state;
  // The name comes from the request and not from the file's text, so a file that was renamed on
  // disk opens under its present name. The dereference relies on `place` having accepted the same
  // name above.
  state->session.name = *proto::session_path(name);
  state->session.dirty = false;
  state->session.loading = false;
  return state;
}

namespace {

Result<proto::StripFile> read_strip_at(const fs::path& file) {
  auto text = protocol_checked(read_text(file));
  if (!text) return tl::unexpected(std::move(text.error()));
  return serde::from_text<proto::StripFile>(*text);
}

}  // namespace

Result<proto::StripFile> read_strip(const fs::path& strips, std::string_view name) {
  auto file = place(strips, name, kStripExt);
  if (!file) return tl::unexpected(std::move(file.error()));
  return read_strip_at(*file);
}

// A folder that cannot be opened adds nothing and raises no error. Paths are built from `prefix`,
// relative to the top, and `depth` is 0 there.
void list::walk(const fs::path& folder, std::string_view ext, const std::string& prefix, int depth,
                std::vector<proto::SessionEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = valid_utf8(it->path().filename().native());
    if (name.empty() || name.front() == '.') continue;
    std::error_code kind_ec;
    // `status` follows links, so a link to a folder is walked like a folder; the depth limit is
    // what ends a loop of links.
    const auto st = fs::status(it->path(), kind_ec);
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    if (!kind_ec && fs::is_directory(st)) {
      // A folder met at the limit is left out altogether, not listed as empty. With a limit of 8,
      // folders on the eighth level are listed with their files, and those on the ninth do not
      // appear.
      if (depth >= kMaxDepth) continue;
      walk(it->path(), ext, rel, depth + 1, out);
      out.push_back(proto::SessionEntry{rel, true});
      continue;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (std::string_view(name).substr(dot + 1) != ext) continue;
    // Cuts the dot and extension off the relative path. For `live/set.cvsession`, `rel` has 18
    // characters, `name` 13 and `dot` is 3, so 18 - (13 - 3) = 8 are kept: `live/set`.
    out.push_back(proto::SessionEntry{rel.substr(0, rel.size() - (name.size() - dot)), false});
  }
}

// Sorts by a key with one (flag, lower-case name) pair per path piece. A file `a`, a folder `B`
// and a file `B/x` get the keys [(true, a)], [(false, b)] and [(false, b), (true, x)]. False sorts
// before true, and a shorter key before a longer one it begins, which gives `B`, `B/x`, `a`.
std::vector<proto::SessionEntry> list_tree(const fs::path& folder, std::string_view ext) {
  std::vector<proto::SessionEntry> entries;
  list::walk(folder, ext, std::string(), 0, entries);
  using Key = std::vector<std::pair<bool, std::string>>;
  std::vector<std::pair<Key, proto::SessionEntry>> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) {
    Key key;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = e.path.find('/', start);
      const bool last = slash == std::string::npos;
      // The flag is true for a file's own name alone. Every folder piece, also within a file's
      // path, has to be false, or a folder's contents would not sort next to it.
      key.emplace_back(last && !e.folder, proto::text::lower(std::string_view(e.path).substr(
                                              start, last ? std::string::npos : slash - start)));
      if (last) break;
      start = slash + 1;
    }
    keyed.emplace_back(std::move(key), std::move(e));
  }
  // Stable, so names that differ only in letter case keep the order of the walk.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<proto::SessionEntry> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

// A folder's entry gets its path alone. A strip file that cannot be read stays in the list with
// its error text, so one bad file does not spoil the listing.
std::vector<proto::StripFileEntry> list_strips(const fs::path& strips, StripListCache* cache) {
  std::vector<proto::StripFileEntry> out;
  std::unordered_map<std::string, StripListCache::Kept> kept;
  for (auto& e : list_tree(strips, kStripExt)) {
    proto::StripFileEntry entry;
    entry.path = e.path;
    if (!e.folder) {
      std::string file = e.path;
      file.push_back('.');
      file.append(kStripExt);
      const fs::path at = dir_under(strips, file);
      // Taken before the read: a write during it shows as a change at the next listing.
      std::optional<StripListCache::Seen> seen;
      if (struct stat st {}; cache && stat_of(at, st))
        seen = StripListCache::Seen{static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino),
                                    static_cast<std::uint64_t>(st.st_size),
                                    st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec,
                                    st.st_ctim.tv_sec * 1'000'000'000ll + st.st_ctim.tv_nsec};
      if (seen)
        if (auto old = cache->files.find(file);
            old != cache->files.end() && old->second.seen == *seen) {
          // Copied before the next line moves the kept record into the new map. That move leaves
          // the old map's record hollow, which is harmless because the old map is replaced at the
          // end.
          entry.file = old->second.file;
          kept.emplace(file, std::move(old->second));
          out.push_back(std::move(entry));
          continue;
        }
      auto read = read_strip_at(at);
      if (read) {
        // The list goes to every client: the settings themselves are read again on a load.
        for (auto& s : read->states) std::get<2>(s) = proto::StateBlob{};
        for (auto& send : read->send_strips)
          for (auto& s : send.states) std::get<2>(s) = proto::StateBlob{};
        // Kept after the settings were emptied, so a later listing from the cache matches a fresh
        // read and the cache does not hold the large blobs. The copy must come before `*read` is
        // moved into the entry.
        if (seen) kept.emplace(file, StripListCache::Kept{*seen, *read});
        entry.file = std::move(*read);
      } else {
        log().warn("strip file {} can't be read: {}", e.path, read.error());
        entry.error = std::move(read.error());
      }
    }
    out.push_back(std::move(entry));
  }
  // Files gone since drop out of the cache.
  if (cache) cache->files = std::move(kept);
  return out;
}

int rename_no_replace_errno(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL is also the answer when a folder is moved into itself; the plain rename below then
  // fails and reports that in its turn.
  if (errno != EINVAL) return errno;
  // A file system without the flag: the check and the move are then two steps.
  struct stat st {};
  // `lstat` does not follow links, so a link whose target is gone counts as an existing file too.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (const int err = rename_no_replace_errno(from, to); err != 0)
    return tl::unexpected(io::os_error_text(err));
  return {};
}

Result<void> rename(const fs::path& tree, std::string_view old_name, std::string_view new_name,
                    std::string_view ext) {
  // A name can stand for a file or a folder, so both paths are worked out for the old and the new
  // name before the disk decides which is meant.
  auto old_file = place(tree, old_name, ext);
  if (!old_file) return tl::unexpected(std::move(old_file.error()));
  auto new_file = place(tree, new_name, ext);
  if (!new_file) return tl::unexpected(std::move(new_file.error()));
  auto old_dir = place_folder(tree, old_name);
  auto new_dir = place_folder(tree, new_name);
  if (!old_dir) return tl::unexpected(std::move(old_dir.error()));
  if (!new_dir) return tl::unexpected(std::move(new_dir.error()));

  struct stat src {};
  const bool is_file = stat_of(*old_file, src) && S_ISREG(src.st_mode);
  // A regular file wins over a folder of the same name. If neither exists, the folder path is used
  // and the rename call itself reports the missing source.
  const fs::path& from = is_file ? *old_file : *old_dir;
  const fs::path& to = is_file ? *new_file : *new_dir;
  const bool have_source = is_file || stat_of(from, src);

  // Anything of the new name blocks the move unless it is the source itself, which a file
  // system that ignores letter case reports for a change of case only.
  bool same = false;
  const fs::path* const candidates[] = {&to, &*new_file, &*new_dir};
  for (const fs::path* p : candidates) {
    struct stat st {};
    if (!stat_of(*p, st)) continue;
    // `to` is a reference to one of the other two candidates, so comparing addresses tells the
    // real target from the path of the other kind. Changing `mix` to `Mix` where case is ignored
    // finds the source at `to` and goes on, while a folder `Mix` beside that file still blocks the
    // move.
    if (have_source && same_file(st, src) && p == &to) {
      same = true;
      continue;
    }
    return tl::unexpected(fmt::format("{} already exists", new_name));
  }

  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return tl::unexpected(error_of(ec));
  // The target already resolves to the source here, so a rename that refuses existing targets
  // would answer EEXIST; the plain call carries out the change of case.
  if (same) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return tl::unexpected(io::last_os_error());
  }
  return rename_no_replace(from, to);
}

Result<void> delete_(const fs::path& tree, std::string_view name, std::string_view ext) {
  auto file = place(tree, name, ext);
  if (!file) return tl::unexpected(std::move(file.error()));
  auto dir = place_folder(tree, name);
  if (!dir) return tl::unexpected(std::move(dir.error()));
  struct stat fst {
  }, dst{};
  const bool is_file = stat_of(*file, fst) && S_ISREG(fst.st_mode);
  // With both present the name does not say which one to remove, so nothing is deleted.
  if (is_file && stat_of(*dir, dst) && S_ISDIR(dst.st_mode))
    return tl::unexpected(
        fmt::format("a file and a folder are both named {}: rename one of them first", name));
  if (is_file) {
    if (::unlink(file->c_str()) == 0) return {};
    return tl::unexpected(io::last_os_error());
  }
  // `rmdir` takes only an empty folder, so these files have to go first. Their results are
  // ignored, since most folders lack them; anything else left inside makes `rmdir` fail, and its
  // error is returned.
  for (const char* litter : {".DS_Store", "Thumbs.db", "desktop.ini"})
    ::unlink((*dir / litter).c_str());
  if (::rmdir(dir->c_str()) == 0) return {};
  return tl::unexpected(io::last_os_error());
}

Result<void> new_folder(const fs::path& tree, std::string_view name) {
  auto dir = place_folder(tree, name);
  if (!dir) return tl::unexpected(std::move(dir.error()));
  std::error_code ec;
  // A folder that already exists is no error to `create_directories`, so asking for it again
  // succeeds.
  fs::create_directories(*dir, ec);
  if (ec) return tl::unexpected(error_of(ec));
  return {};
}

}  // namespace engine::session
