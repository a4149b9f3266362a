#include "shared-ui/src/count_text.hpp"

namespace shared_ui {

std::string count_text(std::uint64_t n, std::string_view one, std::string_view many) {
  std::string out = std::to_string(n) + " ";
  if (n == 1) return out.append(one);
  if (!many.empty()) return out.append(many);
  return out.append(one).append("s");
}

}  // namespace shared_ui
