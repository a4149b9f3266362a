#pragma once
// A plug-in's open popup menu, copied by its host so that a touch screen can work it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/serde/codec.hpp"

namespace proto {

struct MenuItem {
  std::uint16_t index = 0;  // position in the host's own level, hidden items counted
  std::string title;
  bool enabled = false;
  std::int8_t state = 0;  // check mark: 1 on, 0 off, -1 mixed
  bool separator = false;
  std::optional<std::vector<MenuItem>> submenu;
  bool operator==(const MenuItem&) const = default;
};
CV_RECORD(MenuItem, index, title, enabled, state, separator, submenu)

}  // namespace proto

CV_SERDE_EXTERN(proto::MenuItem)
