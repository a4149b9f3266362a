#include "src/cli/args.hpp"

#include "src/serde/utf8.hpp"

namespace cli {

bool has_flag(std::span<const std::string_view> args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == flag) return true;
  return false;
}

std::optional<std::string> arg(std::span<const std::string_view> args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (i + 1 >= args.size() || !serde::utf8::valid(args[i + 1])) return std::nullopt;
    return std::string(args[i + 1]);
  }
  return std::nullopt;
}

}  // namespace cli
