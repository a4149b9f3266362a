#pragma once
// What the on-screen keyboard is asked to edit: one text field of a page.

#include <cstdint>
#include <string>

namespace ui::touch {

// The field's token (its `data-cv-kb`, digits only), what it holds, its label, its length
// limit (0: none), whether it wants the number pad and whether a next or previous field exists.
struct KbRequest {
  std::string token;
  std::string value;
  std::string label;
  std::uint32_t max = 0;
  bool numeric = false;
  bool next = false;
  bool prev = false;
  bool operator==(const KbRequest&) const = default;
};

}  // namespace ui::touch
