#pragma once
// A typed number that applies itself while the user types: a value that cannot grow into
// another valid one goes out at once, one that might goes out after a 700 ms pause, Enter
// sends a waiting one, Escape puts back the value from before the typing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/uikit/rx/core.hpp"

namespace ui::settings_screen {

inline constexpr std::chrono::milliseconds TYPING_PAUSE{700};

struct TypedRules {
  float min = 0;
  float max = 0;
  // "30." waits like "30" (the oscillator fields) rather than going out at once (the tempo).
  bool trailing_dot_waits = false;
};

class TypedNumber : public std::enable_shared_from_this<TypedNumber> {
 public:
  explicit TypedNumber(TypedRules rules) : rules_(rules) {}

  // Where values go; the owner points it at its newest closure on every render.
  std::function<void(float)> report;

  void begin(float current) { start_ = current; }
  // The whole typed text after a change; a delayed report runs as a task of `scope`.
  void edit(std::string_view text, rx::Scope& scope);
  // Enter, or the field losing focus while typing.
  void finish();
  // Escape: the value from before the typing.
  void cancel();

 private:
  TypedRules rules_;
  float start_ = 0;
  std::optional<float> pending_;
  std::uint32_t edits_ = 0;
};

// Trimmed, with a decimal comma and the minus sign read as "." and "-".
std::string normalised_number(std::string_view text);

}  // namespace ui::settings_screen
