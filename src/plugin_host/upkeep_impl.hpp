/*
 * Gives the text of each step of a stepped parameter, or an empty list when the step count or
 * `names_steps` rules it out.
 */
#pragma once
// Template part of upkeep.hpp.

namespace plugin_host {

template <class TextAt>
std::vector<std::string> choices_for(std::int32_t steps, bool program_change,
                                     const std::string& title, const std::string& units,
                                     TextAt&& text_at) {
  if (steps < 1 || steps > 128) return {};
  if (steps > 32 && !program_change &&
      !names_steps(title, units, text_at(0.0).value_or(""), text_at(0.5).value_or(""),
                   text_at(1.0).value_or("")))
    return {};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(steps) + 1);
  for (std::int32_t i = 0; i <= steps; ++i) {
    // With 4 steps, `i` = 1 asks for 0.25; if the plug-in gives no text, the choice is "1".
    auto t = text_at(static_cast<double>(i) / steps);
    out.push_back(t ? *t : std::to_string(i));
  }
  return out;
}

}  // namespace plugin_host
