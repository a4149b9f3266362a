/*
 * Joins asset URLs into the head markup unescaped, so no path may hold a quote.
 */
#include "shared-ui/src/app_styles.hpp"

namespace shared_ui::app_styles {

std::string head_links() {
  std::string out = "<style>@font-face { font-family: 'Inter'; src: url('";
  out += INTER_FONT.url();
  out += "') format('woff2'); font-weight: 100 900; font-style: normal; font-display: block; }";
  out += "</style>";
  // Array order is cascade order: at equal specificity, dark.css overrides light.css.
  for (const auto& sheet : ALL_CSS) out += "<link rel=\"stylesheet\" href=\"" + sheet.url() + "\">";
  return out;
}

}  // namespace shared_ui::app_styles
