#pragma once
// The command line's flags and values, for the executable and the plug-in host alike.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// A flag is present when an argument after the program path equals it exactly.
bool has_flag(std::span<const std::string_view> args, std::string_view flag);

// The argument that follows the first one equal to `flag` (the program path counts);
// nothing when the flag is missing, last, or followed by text that is not UTF-8.
std::optional<std::string> arg(std::span<const std::string_view> args, std::string_view flag);

}  // namespace cli
