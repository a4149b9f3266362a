// The settings file of the desktop: read at start, written by the saver thread.
#include "src/settings/settings.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "api/src/client/product.hpp"
#include "api/src/client/write_atomic.hpp"
#include "src/serde/utf8.hpp"
#include "src/uikit/rx/log.hpp"

namespace settings {

namespace {

// The bytes of the whole file; an error text when it cannot be read, nothing when missing.
struct FileRead {
  // When this is set, the other two members stay empty.
  bool missing = false;
  std::string text;
  std::string error;
};

FileRead read_whole(const std::filesystem::path& path) {
  FileRead out;
  std::error_code ec;
  // A failed check, such as a denied folder, sets ec and is not taken for a missing file; it goes
  // on to the open, which reports the error.
  if (!std::filesystem::exists(path, ec) && !ec) {
    out.missing = true;
    return out;
  }
  // Tested separately because on some platforms a directory opens as a stream without an error.
  if (std::filesystem::is_directory(path, ec)) {
    out.error = std::make_error_code(std::errc::is_a_directory).message();
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.error = std::error_code(errno, std::generic_category()).message();
    return out;
  }
  // An empty file yields empty text and no error, so it is left to the parser to refuse.
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    out.error = std::error_code(errno, std::generic_category()).message();
    return out;
  }
  out.text = std::move(buf).str();
  // The text stays filled in beside the error, so a caller must look at error first.
  if (!serde::utf8::valid(out.text)) out.error = "stream did not contain valid UTF-8";
  return out;
}
}  // namespace

std::optional<std::filesystem::path> Settings::file() {
  auto dir = api::client::corvalune().config_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.txt";
}

// Only a file that was read but does not parse is copied aside; the earlier faults return the
// defaults and leave the disk as it is.
Settings Settings::load() {
  const auto path = file();
  if (!path) {
    ui::rx::log(ui::rx::Level::Warn, "no config dir, using default settings");
    return {};
  }
  FileRead read = read_whole(*path);
  if (read.missing) {
    ui::rx::log(ui::rx::Level::Info, "no settings found, using defaults");
    return {};
  }
  if (!read.error.empty()) {
    ui::rx::log(ui::rx::Level::Warn,
                fmt::format("settings unreadable, using defaults: {}", read.error));
    return {};
  }
  auto parsed = from_text(read.text);
  if (!parsed) {
    // The broken file is kept aside; the save after start-up replaces the original.
    std::filesystem::path bad = *path;
    // Appends to the file name itself, giving `settings.txt.bad` in the same folder.
    bad += ".bad";
    std::error_code ec;
    // Overwriting keeps a single copy, that of the latest broken file. Passing ec turns a failed
    // copy into a log line instead of an exception.
    std::filesystem::copy_file(*path, bad, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
      ui::rx::log(ui::rx::Level::Warn, fmt::format("settings: {}; kept as {}, using defaults",
                                                   parsed.error(), bad.string()));
    else
      ui::rx::log(ui::rx::Level::Warn, fmt::format("settings: {}; using defaults (copy failed: {})",
                                                   parsed.error(), ec.message()));
    return {};
  }
  ui::rx::log(ui::rx::Level::Info, "settings loaded");
  // The cap changes the record in memory only; the file keeps its extra units until the next save.
  return within_limits(std::move(*parsed));
}

void Settings::save() const {
  const auto path = file();
  if (!path) return;
  // The whole text is built before the file is touched, so a record that cannot be written as text
  // leaves the old file in place.
  auto text = to_text(*this);
  if (!text) {
    ui::rx::log(ui::rx::Level::Error, fmt::format("settings not saved: {}", text.error()));
    return;
  }
  // The file must be replaced as a whole: a process killed at this point may leave the old record
  // or the new one, but not a part of either.
  if (auto w = api::client::write_atomic(*path, *text); !w)
    ui::rx::log(ui::rx::Level::Error, fmt::format("settings not saved: {}", w.error().message()));
}

}  // namespace settings
