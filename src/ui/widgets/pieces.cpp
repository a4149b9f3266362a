#include "src/ui/widgets/pieces.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace ui::settings_screen {

using namespace ui::vdom;

namespace {

// A piece's span, its text broken where an address parts (after "://", before a port's ":"):
// a line too narrow for "http://198.18.2.1:27421" holds "http://198.18.2.1" over ":27421".
VNode piece(std::string_view t) {
  std::vector<std::size_t> at;
  if (const auto scheme = t.find("://"); scheme != std::string_view::npos) {
    at.push_back(scheme + 3);
    if (const auto port = t.rfind(':'); port > scheme + 3) at.push_back(port);
  }
  auto out = el("span").cls("cv-piece");
  std::size_t from = 0;
  for (const auto cut : at) {
    out.child(text(std::string(t.substr(from, cut - from))));
    out.child(el("wbr"));
    from = cut;
  }
  out.child(text(std::string(t.substr(from))));
  return out;
}

}  // namespace

VNode summary_pieces(std::string cls, const std::string& summary) {
  static constexpr std::string_view kDot = " \u00b7 ";
  // The box may cut a piece still: the summary reads whole in its hint.
  auto out = el("span").cls(std::move(cls));
  if (!summary.empty()) out.attr("title", summary);
  for (std::size_t from = 0;;) {
    const auto at = summary.find(kDot, from);
    if (at == std::string::npos) {
      out.child(piece(std::string_view(summary).substr(from)));
      return out;
    }
    out.child(piece(summary.substr(from, at - from) + " \u00b7"));
    // The space between two pieces is where a line may break.
    out.child(text(" "));
    from = at + kDot.size();
  }
}

}  // namespace ui::settings_screen
