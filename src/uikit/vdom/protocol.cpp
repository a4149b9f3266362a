/*
 * Turns page messages into JSON text and back, and decides which names and values a patch may
 * carry. The name checks share one character test, and those that refuse particular words compare
 * a lower-cased copy, so letter case does not change the answer. They only answer yes or no and
 * leave the input as it was.
 */
#include "src/uikit/vdom/protocol.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ui::vdom::wire {

std::string write(const ToPage& m) {
  return serde::to_json(m);
}
std::string write(const FromPage& m) {
  return serde::to_json(m);
}
serde::Result<ToPage> read_to_page(std::string_view line) {
  return serde::from_json<ToPage>(line);
}
serde::Result<FromPage> read_from_page(std::string_view line) {
  return serde::from_json<FromPage>(line);
}

namespace {
// Accepts 1 to 128 bytes starting with a letter, '-' or '_', so `--gap` passes and `2x` fails. The
// unsigned casts matter because the ctype functions are undefined for most negative values.
bool name_chars(std::string_view s, bool allow_colon_dot) {
  if (s.empty() || s.size() > 128) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0])) && s[0] != '-' && s[0] != '_') return false;
  return std::all_of(s.begin(), s.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '_' || (allow_colon_dot && (c == ':' || c == '.'));
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A URL whose scheme runs code, ignoring the white space and control characters browsers skip.
bool script_url(std::string_view value) {
  std::string compact;
  // Without the cast, bytes above 0x7F would be negative where char is signed, and be dropped.
  // `Java`, a tab, then `Script:x` ends up as `javascript:x` once lowered.
  for (char c : value)
    if (static_cast<unsigned char>(c) > 0x20) compact.push_back(c);
  const std::string l = lower(compact);
  return l.starts_with("javascript:") || l.starts_with("vbscript:") ||
         l.starts_with("data:text/html");
}
}  // namespace

bool attribute_allowed(std::string_view name, std::string_view value) {
  if (!name_chars(name, true)) return false;
  const std::string l = lower(name);
  if (l.starts_with("on")) return false;
  // `srcdoc` is listed here only to be refused, whatever its value.
  if (l == "href" || l == "src" || l == "xlink:href" || l == "action" || l == "formaction" ||
      l == "srcdoc")
    return l != "srcdoc" && !script_url(value);
  return true;
}

bool tag_allowed(std::string_view tag) {
  if (!name_chars(tag, false)) return false;
  const std::string l = lower(tag);
  // Elements whose content the page would run or load as a document.
  return l != "script" && l != "iframe" && l != "object" && l != "embed" && l != "foreignobject";
}

bool style_name_allowed(std::string_view name) {
  return name_chars(name, false);
}

bool property_allowed(std::string_view name) {
  if (!name_chars(name, false)) return false;
  const std::string l = lower(name);
  return !l.starts_with("on") && l != "innerhtml" && l != "outerhtml" && l != "srcdoc";
}

bool event_name_allowed(std::string_view name) {
  return name_chars(name, false) && !lower(name).starts_with("on");
}

bool rule_applies(When when, const std::string& event, const EventData& data) {
  switch (when) {
    case When::Always:
      return true;
    case When::NotMouse:
      return data.pointer_type != "mouse";
    case When::NotSideways:
      // With Shift up, wheel deltas of 30 across and -10 down give false, while 10 and 10 give
      // true, because a tie is not sideways.
      return event != "wheel" || data.shift || !(std::abs(data.delta_x) > std::abs(data.delta_y));
    case When::TabKey:
      return data.key == "Tab";
    case When::Mouse:
      return data.pointer_type == "mouse";
  }
  // Reached only when `when` holds a number outside the enumerators.
  return true;
}

}  // namespace ui::vdom::wire
