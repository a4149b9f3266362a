#include "src/ui/widgets/pieces.hpp"

#include <string_view>
#include <utility>

namespace ui::settings_screen {

using namespace ui::vdom;

VNode summary_pieces(std::string cls, const std::string& summary) {
  static constexpr std::string_view kDot = " \u00b7 ";
  auto out = el("span").cls(std::move(cls));
  for (std::size_t from = 0;;) {
    const auto at = summary.find(kDot, from);
    if (at == std::string::npos) {
      out.child(el("span").cls("cv-piece").child(text(summary.substr(from))));
      return out;
    }
    out.child(el("span").cls("cv-piece").child(text(summary.substr(from, at - from) + " \u00b7")));
    // The space between two pieces is where a line may break.
    out.child(text(" "));
    from = at + kDot.size();
  }
}

}  // namespace ui::settings_screen
