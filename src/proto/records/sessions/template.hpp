#pragma once
// A named strip file kept in the state; strips made from it remember its id.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/limits.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct Template {
  std::uint32_t id = 0;
  std::string name;
  StripFile file;
  std::vector<std::uint32_t> auto_to;    // templates whose strips get a route from ours
  std::vector<std::uint32_t> shared_to;  // templates reached through a shared send strip
  bool operator==(const Template&) const = default;
};
CV_RECORD(Template, id, name, file, auto_to, shared_to)
CV_DEFAULT_FIELDS(Template, auto_to, shared_to)

using Templates = std::vector<Template>;

// Clears what ties a file to one place in one console; true when anything changed.
bool make_template(StripFile& file);

// None when the name is acceptable: 1 to 64 characters once trimmed.
std::optional<std::string> template_name_ok(std::string_view name);

}  // namespace proto

CV_SERDE_EXTERN(proto::Template)
CV_SERDE_EXTERN(proto::Templates)
