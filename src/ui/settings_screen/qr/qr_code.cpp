// The Web Remote section's QR code of an address, drawn from Debian's QR code library.
#include "src/ui/settings_screen/qr/qr_code.hpp"

#include <exception>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

namespace ui::settings_screen {

using namespace ui::vdom;

std::optional<VNode> qr_code(const std::string& address) {
  std::optional<qrcodegen::QrCode> code;
  try {
    // Any version from 1 to 40 may be used, -1 lets the library choose the mask, and false keeps
    // the level at Medium even where a higher one would fit.
    code = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(address.c_str()),
                                             qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
  } catch (const std::exception&) {
    return std::nullopt;  // too long for any version
  }
  const int w = code->getSize();
  const int quiet = 4;  // never a Micro code here
  const int n = w + 2 * quiet;
  // Rounds up to whole pixels per module: a width of 33 gives (200 + 32) / 33 = 7, so 231 px.
  int m = (200 + n - 1) / n;
  if (m < 2) m = 1;
  vdom::QrModules modules{
      n, std::vector<bool>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n))};
  // Shifts the code inward by the quiet zone; the border modules stay false, which is light.
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x)
      modules.dark[static_cast<std::size_t>(y + quiet) * static_cast<std::size_t>(n) +
                   static_cast<std::size_t>(x + quiet)] = code->getModule(x, y);
  VNode out = vdom::qr_svg(modules);
  const auto px = std::to_string(n * m);
  out.attr("width", px).attr("height", px);
  for (auto& [name, value] : out.children.back().attrs)
    if (name == "fill") value = "#000";
  // SVG paints in document order, so the white ground has to be the first child or it would cover
  // the modules.
  out.children.insert(out.children.begin(), svg("rect")
                                                .attr("width", std::to_string(n))
                                                .attr("height", std::to_string(n))
                                                .attr("fill", "#fff"));
  return out;
}

}  // namespace ui::settings_screen
