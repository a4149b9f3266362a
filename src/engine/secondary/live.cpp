/*
 * Maps a press kind to a string literal; an unlisted kind reaches the default, so the result is
 * never null.
 */
#include "src/engine/secondary/live.hpp"

namespace engine::secondary {

const char* press_name(std::uint8_t kind) noexcept {
  switch (kind) {
    case 1:
      return "Play";
    case 2:
      return "Stop";
    case 3:
      return "Stop All";
    case 4:
      return "Next";
    case 5:
      return "Previous";
    default:
      return "A command";
  }
}

}  // namespace engine::secondary
