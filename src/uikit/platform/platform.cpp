/*
 * Holds the platform helpers that need no running desktop, and a Platform that records calls for
 * tests. autostart_entry writes the text of a login entry, quoting the program with exec_quote,
 * and login_item_registered reads such a file back to tell whether it is in force. this_computer
 * rewords texts written for the Mac. RecordingPlatform logs most calls as short strings and
 * answers from its fields, so a test sets the fields first and compares the log afterwards.
 */
#include "src/uikit/platform/platform.hpp"

#include <cstdlib>
#include <fstream>

namespace ui::platform {

std::string exec_quote(const std::string& arg) {
  // Reserved characters inside double quotes take a backslash, and the key's own string
  // escaping then doubles every backslash (a literal one is four); a literal percent sign is
  // doubled, as the desktop entry format asks.
  std::string out = "\"";
  for (char c : arg) {
    // This literal is two backslashes in the output, put before the character: `a$b` becomes
    // "a\\$b" with its quotes.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    // Adds the extra percent sign only; the character itself follows below, so "50%" ends as
    // "50%%".
    if (c == '%') out += '%';
    if (c == '\\')
      out += "\\\\\\\\";
    else
      out += c;
  }
  return out + "\"";
}

const char* login_item_file(LoginItem item) {
  return item == LoginItem::Engine ? "corvalune-engine.desktop" : "corvalune-console.desktop";
}

// A variable set to an empty text counts as unset. With neither variable usable there is no
// folder, and the Linux platform then refuses to change login items.
std::optional<std::filesystem::path> default_autostart_dir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    return std::filesystem::path(x) / "autostart";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".config" / "autostart";
  return std::nullopt;
}

// An entry counts as registered when its file can be opened and its main group does not say
// Hidden=true. That key switches an entry off while its file stays in place, so finding the file
// is not enough.
bool login_item_registered(const std::filesystem::path& entry) {
  std::ifstream in(entry);
  if (!in) return false;
  bool main_group = false;
  for (std::string line; std::getline(in, line);) {
    // With CRLF line ends the carriage return would otherwise stay on the line, and neither the
    // group header nor "true" would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Keys count only within the main group, so a Hidden key under another header does not
      // switch the entry off.
      main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Spaces around the equals sign are dropped, so "Hidden = true" reads the same as
    // "Hidden=true".
    auto key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    auto value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (key == "Hidden" && value == "true") return false;
  }
  return true;
}

std::string autostart_entry(const std::filesystem::path& exe, LoginItem item) {
  // Keys are written as plain text; a newline in a path would start a new key, so it is
  // refused by the caller.
  const bool engine = item == LoginItem::Engine;
  // The header must match the one login_item_registered looks for. No Hidden key is written, so a
  // fresh entry reads back as registered.
  std::string e = "[Desktop Entry]\n";
  e += "Type=Application\n";
  e += engine ? "Name=Corvalune Engine\n" : "Name=Corvalune\n";
  e += engine ? "Comment=Keeps the console's engine running\n"
              : "Comment=Opens the console's window\n";
  // The options stay outside the quotes; inside them they would become part of the program's path.
  e += "Exec=" + exec_quote(exe.string()) + (engine ? " --engine --supervise\n" : "\n");
  if (engine) e += "NoDisplay=true\n";
  e += "X-GNOME-Autostart-enabled=true\n";
  return e;
}

std::string this_computer(std::string text) {
  // The Mac's words in texts written for it, and what they are here. Longer phrases first:
  // a phrase that holds a shorter one is replaced whole.
  static const std::pair<std::string_view, std::string_view> TABLE[] = {
      {" On macOS, Local Network access for Corvalune Engine must be allowed.", ""},
      {" (System Settings \u203a Users & Groups)", " (in the desktop's own settings)"},
      {"Both are listed in System Settings \u203a General \u203a Login Items.",
       "Both are autostart entries of the desktop."},
      {" Launched from a terminal, macOS asks for the terminal app.", ""},
      // The other processor here is aarch64, its translator the emulator qemu-aarch64.
      {", and Rosetta ends with macOS 28: ask the vendor for an Apple silicon version",
       ": ask the vendor for an x86-64 version"},
      {"Plugins built only for Intel Macs", "Plugins built only for aarch64 computers"},
      {"Corvalune's macOS dialogs", "Corvalune's dialogs"},
      {"through Rosetta", "under qemu-aarch64"},
      {"On (Rosetta)", "On (qemu-aarch64)"},
      {"Intel Plugins", "aarch64 Plugins"},
      {"Intel plugin", "aarch64 plugin"},
      {" \u00b7 Intel", " \u00b7 aarch64"},
      {"Cmd+", "Ctrl+"},
      {" (Mac throttling)", " (this computer throttling)"},
      {" (Mac overheating)", " (this computer overheating)"},
      {"The Mac got warm during the run", "This computer got warm during the run"},
      {" \u00b7 Mac ", " \u00b7 this computer "},
      {"Mac Unknown", "this computer Unknown"},
      {"Mac Nominal", "this computer Nominal"},
      {"Mac Fair", "this computer Fair"},
      {"Mac Serious", "this computer Serious"},
      {"Mac Critical", "this computer Critical"},
      {"This Mac", "This computer"},
      {"this Mac", "this computer"},
  };
  // Each pair works on the text the earlier pairs left, so the order of the table matters. After a
  // replacement the search resumes behind the inserted words, so a pair never rewrites its own
  // output. An empty replacement leaves `p` where it is, and the loop still ends because the text
  // gets shorter each time.
  for (const auto& [mac, here] : TABLE)
    for (std::size_t p = 0; (p = text.find(mac, p)) != std::string::npos; p += here.size())
      text.replace(p, mac.size(), here);
  return text;
}

// Takes the lock itself, so it must not be called with `calls_m_` already held.
void RecordingPlatform::record(std::string call) {
  std::lock_guard l(calls_m_);
  calls.push_back(std::move(call));
}
// Returns a copy made under the lock, so the caller can go through it while other threads still
// record.
std::vector<std::string> RecordingPlatform::recorded() const {
  std::lock_guard l(calls_m_);
  return calls;
}
std::vector<Display> RecordingPlatform::displays() {
  record("displays");
  return display_list;
}
void RecordingPlatform::activate() {
  record("activate");
}
bool RecordingPlatform::accessibility_trusted(bool prompt) {
  // The log tells a call that may prompt from a quiet one: "trusted prompt" or "trusted quiet".
  record(std::string("trusted ") + (prompt ? "prompt" : "quiet"));
  return trusted;
}
Result<void> RecordingPlatform::launch(const std::filesystem::path& exe,
                                       std::vector<std::string> args) {
  std::string c = "launch " + exe.string();
  for (auto& a : args) c += " " + a;
  record(c);
  return {};
}
Result<void> RecordingPlatform::set_login_item(bool enabled, LoginItem item) {
  record(std::string(item == LoginItem::Engine ? "login " : "console login ") +
         (enabled ? "on" : "off"));
  // The attempt is already in the log when a set error makes it fail, and the login flags keep
  // their old values.
  if (login_error) return tl::unexpected(*login_error);
  (item == LoginItem::Engine ? login : console_login) = enabled;
  return {};
}
// Answers from the flag set_login_item last changed and leaves no entry in the log, as does
// own_footprint.
bool RecordingPlatform::login_item(LoginItem item) {
  return item == LoginItem::Engine ? login : console_login;
}
Result<void> RecordingPlatform::open_folder(const std::filesystem::path& folder) {
  record("open folder " + folder.string());
  return {};
}
Result<void> RecordingPlatform::open_url(const std::string& url) {
  record("open url " + url);
  return {};
}
std::optional<std::uint64_t> RecordingPlatform::own_footprint() {
  return footprint;
}
Result<void> RecordingPlatform::open_help(const std::string& anchor) {
  record("help " + anchor);
  // As with login items, a refused call is logged before its error is returned.
  if (help_error) return tl::unexpected(*help_error);
  return {};
}

}  // namespace ui::platform
