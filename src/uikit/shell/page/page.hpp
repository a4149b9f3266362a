#pragma once
// What every shell serves: the page's HTML with its strict content policy, and the files
// beside it (the page runtime, the shared assets), found by their path in the page's URL.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ui::shell::page {

// Scripts only from the page's own origin (plus the evaluation the runtime does for page
// scripts), no inline scripts, no plug-ins, frames or forms.
extern const char* const CSP;

std::string html(const std::string& head, const std::string& title,
                 const std::string& transport_script);

std::string content_type(std::string_view path);
// A relative path of plain segments: no "..", ".", empty segments, escapes or backslashes.
bool plain_path(std::string_view p);

// The file a path below the page's base stands for, or none: the runtime, a transport
// script, a file under shared-ui/assets/, or under assets/ (kept in src/ui/assets/).
std::optional<std::filesystem::path> file_for(std::string_view rest,
                                              const std::filesystem::path& page_dir,
                                              const std::filesystem::path& resources);
std::optional<std::string> read_file(const std::filesystem::path& p);

}  // namespace ui::shell::page
