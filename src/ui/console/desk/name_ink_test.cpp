// The name tile's text against its strip colour, read from the stylesheets that ship: every
// palette entry in both themes reads at WCAG AA (4.5:1), and the ink is the better of light and
// dark for the tile's luminance.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/source_dir.hpp"

namespace ui::console {
namespace {

// Each channel is a fraction from 0 to 1, which both converters below produce and luminance()
// expects; 0 to 255 values would give meaningless contrasts.
struct Rgb {
  double r, g, b;
};

// Only the folder itself is read, not its subfolders. The newline after each sheet gives a
// selector at the very start of the next one a character before it that rule() accepts.
std::string sheets() {
  std::string all;
  const auto dir = std::filesystem::path(::platform::testing::source_dir()) / "src/ui/assets";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".css") continue;
    std::ifstream f(e.path());
    std::ostringstream s;
    s << f.rdbuf();
    all += s.str() + "\n";
  }
  return all;
}

// The declarations of every rule whose selector is exactly `selector`, in sheet order.
std::string rule(const std::string& css, const std::string& selector) {
  std::string out;
  for (std::size_t at = 0; (at = css.find(selector, at)) != std::string::npos;
       at += selector.size()) {
    const auto rest = css.find_first_not_of(" \t", at + selector.size());
    const bool starts = at == 0 || std::string_view("}\n ").find(css[at - 1]) != std::string::npos;
    // The next thing after the selector must be its brace, so ".group-color-1" does not pick up
    // ".group-color-12 {" and ".cv-name" does not pick up ".cv-name-text {". A selector followed
    // by a comma in a list is skipped too.
    if (!starts || rest == std::string::npos || css[rest] != '{') continue;
    // The block ends at the first closing brace, so nested rules are not understood. The added
    // semicolon ends the last declaration, as the regexes in this file read a value up to the next
    // semicolon and would otherwise run into the next block.
    out += css.substr(rest + 1, css.find('}', rest) - rest - 1) + ";";
  }
  return out;
}

// The last value a declaration block gives `property`.
std::optional<std::string> value(const std::string& decls, const std::string& property) {
  // The character before the name must be a separator, so asking for "color" does not find
  // "background-color".
  const std::regex re("(^|[;{\\s])" + property + "\\s*:\\s*([^;]+)");
  std::optional<std::string> last;
  for (auto it = std::sregex_iterator(decls.begin(), decls.end(), re); it != std::sregex_iterator();
       ++it)
    last = std::regex_replace((*it)[2].str(), std::regex("\\s+$"), "");
  return last;
}

// Takes six digits only; a short form such as #fff fails the expectation. #ff8000 gives 1, 128/255
// (about 0.502) and 0.
Rgb hex(const std::string& h) {
  EXPECT_TRUE(std::regex_match(h, std::regex("#[0-9a-fA-F]{6}"))) << h;
  const auto v = std::stoul(h.substr(1), nullptr, 16);
  return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

// Hue in degrees, the other two as fractions. For 120, 1, 0.5 the three k are 4, 0 and 8, which
// gives 0, 1 and 0: pure green.
Rgb hsl(double h, double s, double l) {
  const auto f = [&](double n) {
    const double k = std::fmod(n + h / 30.0, 12.0);
    return l - s * std::min(l, 1 - l) * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return {f(0), f(8), f(4)};
}

// The WCAG relative luminance: each channel is made linear before weighting, and the result runs
// from 0 for black to 1 for white.
double luminance(Rgb c) {
  const auto lin = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The order of the arguments does not matter. Equal colours give 1, black on white 1.05 / 0.05 =
// 21.
double contrast(Rgb a, Rgb b) {
  const auto x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// `var(--name, fallback)` resolved against the declarations that apply to the tile.
std::string resolve(std::string v, const std::map<std::string, std::string>& vars) {
  const std::regex re("var\\(\\s*(--[a-z-]+)\\s*(?:,\\s*([^)]*))?\\)");
  std::smatch m;
  // Each pass replaces one var() and searches the whole text again, so a variable whose value is
  // another var() is followed too. A name with neither declaration nor fallback becomes empty
  // text. Declarations must not refer to each other in a circle, or the loop would not end.
  while (std::regex_search(v, m, re)) {
    const auto found = vars.find(m[1].str());
    const auto with = found != vars.end() ? found->second : m[2].str();
    v = m.prefix().str() + with + m.suffix().str();
  }
  return v;
}

TEST(NameTile, EveryPaletteColourReadsAtAaInBothThemes) {
  const auto css = sheets();
  const auto tile_base = rule(css, ".cv-name") + rule(css, ".cv-name.has-color");
  for (const std::string theme : {"dark", "light"}) {
    const auto body = rule(css, "body." + theme);
    const auto tile = tile_base + rule(css, "body." + theme + " .cv-name.has-color");
    for (int n = 0; n < 24; ++n) {
      SCOPED_TRACE(theme + " theme, colour " + std::to_string(n));
      const auto entry = rule(css, ".group-color-" + std::to_string(n));
      std::map<std::string, std::string> vars;
      // Later blocks overwrite earlier ones, so the palette entry wins over the theme's body and
      // the tile's own rules win over both.
      for (const auto* decls : {&body, &entry, &tile}) {
        const std::regex re("(--[a-z-]+)\\s*:\\s*([^;]+)");
        for (auto it = std::sregex_iterator(decls->begin(), decls->end(), re);
             it != std::sregex_iterator(); ++it)
          vars[(*it)[1].str()] = (*it)[2].str();
      }
      ASSERT_TRUE(vars.count("--cv-group-hue"));
      const auto bg = value(tile, "background");
      ASSERT_TRUE(bg);
      std::smatch m;
      const auto bg_value = resolve(*bg, vars);
      ASSERT_TRUE(std::regex_search(
          bg_value, m,
          std::regex(R"(hsl\(calc\(\s*([\d.]+)\s*\*\s*1deg\)\s+([\d.]+)%\s+([\d.]+)%\))")))
          << bg_value;
      const auto back = hsl(std::stod(m[1]), std::stod(m[2]) / 100, std::stod(m[3]) / 100);
      // No colour on the tile means the page's own text colour.
      const auto ink = hex(resolve(value(tile, "color").value_or("var(--cv-fg)"), vars));
      EXPECT_GE(contrast(ink, back), 4.5);
      // White and black have equal contrast at a luminance of about 0.179, so a tile at or below
      // that asks for light ink and a brighter one for dark ink.
      const bool dark_back = contrast({1, 1, 1}, back) >= contrast({0, 0, 0}, back);
      EXPECT_EQ(luminance(ink) > 0.5, dark_back) << "the ink is not the better of light and dark";
    }
  }
}

}  // namespace
}  // namespace ui::console
