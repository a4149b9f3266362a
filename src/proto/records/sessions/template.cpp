/*
 * Strips a strip file of its ties to one console and checks the names given to templates; neither
 * function needs the other.
 */
#include "src/proto/records/sessions/template.hpp"

#include "src/proto/records/chars.hpp"

namespace proto {

bool make_template(StripFile& file) {
  auto& s = file.strip;
  // Worked out before the clearing, which would make each of these tests false. A second call
  // therefore returns false.
  const bool changed = !file.inputs.empty() || !file.outputs.empty() || !file.names.empty() ||
                       !file.send_strips.empty() || s.key || s.comp_key || s.pan != 0.0f || s.edits;
  file.inputs.clear();
  file.outputs.clear();
  file.names.clear();
  file.send_strips.clear();
  s.key.reset();
  s.comp_key.reset();
  s.pan = 0.0f;
  s.edits.reset();
  return changed;
}

std::optional<std::string> template_name_ok(std::string_view name) {
  const auto t = trim_white(name);
  if (t.empty()) return "a template needs a name";
  // Measured after trimming, but the caller's name keeps its outer spaces.
  if (count_chars(t) > kTemplateNameChars)
    return "a template's name is at most " + std::to_string(kTemplateNameChars) + " characters";
  return std::nullopt;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Template)
CV_SERDE_INSTANTIATE(proto::Templates)
