#pragma once
// For the FakeShell fixtures: what a test reads off the page, by selector.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/uikit/shell/fake/fake_shell.hpp"

namespace ui::shell::testing {

// The text of each node the selector matches, in page order.
inline std::vector<std::string> texts(const FakeShell& page, std::string_view selector) {
  std::vector<std::string> out;
  for (auto n : page.query_all(selector)) out.push_back(page.text(n));
  return out;
}

// The text of the first match; "<none>" when nothing matches.
inline std::string text_of(const FakeShell& page, std::string_view selector) {
  const auto n = page.query(selector);
  return n ? page.text(*n) : std::string("<none>");
}

// The attribute of each match, "<none>" where it has none.
inline std::vector<std::string> attrs(const FakeShell& page, std::string_view selector,
                                      const std::string& name) {
  std::vector<std::string> out;
  for (auto n : page.query_all(selector)) out.push_back(page.attribute(n, name).value_or("<none>"));
  return out;
}

// The attribute of the first match: "<none>" when it has none, "<no node>" when nothing
// matches.
inline std::string attr(const FakeShell& page, std::string_view selector, const std::string& name) {
  const auto n = page.query(selector);
  return n ? page.attribute(*n, name).value_or("<none>") : std::string("<no node>");
}

// The first match whose text is `label`, the way a person finds a button.
inline std::optional<NodeId> labelled(const FakeShell& page, std::string_view selector,
                                      std::string_view label) {
  for (auto n : page.query_all(selector))
    if (page.text(n) == label) return n;
  return std::nullopt;
}

}  // namespace ui::shell::testing
