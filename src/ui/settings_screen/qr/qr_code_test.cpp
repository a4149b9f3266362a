// The Web Remote's QR code. This program runs in the desktop's build and in the browser's
// (under node), each on its own build of the QR code library, against one SVG text: the page
// draws what the desktop window draws.
#include "src/ui/settings_screen/qr/qr_code.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/source_dir.hpp"

namespace ui::settings_screen {
namespace {

// The node as the page's DOM writes it out (innerHTML): attributes in the order set, each
// element closed by its end tag.
std::string markup(const vdom::VNode& n) {
  EXPECT_EQ(n.kind, vdom::VNode::Kind::Element);
  EXPECT_TRUE(n.props.empty() && n.styles.empty() && n.listeners.empty()) << n.tag;
  std::string out = "<" + n.tag;
  for (const auto& [name, value] : n.attrs) {
    out += " " + name + "=\"";
    for (char c : value) out += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    out += "\"";
  }
  out += ">";
  for (const auto& c : n.children) out += markup(c);
  return out + "</" + n.tag + ">";
}

std::string attr(const vdom::VNode& n, const std::string& name) {
  for (const auto& [k, v] : n.attrs)
    if (k == name) return v;
  return "(none)";
}

// The address the web remote's browser walk gives its engine; the walk reads the same text
// out of the page's QR cell.
TEST(QrCode, OneSvgTextInEveryBuild) {
  std::ifstream f(std::string(::platform::testing::source_dir()) +
                  "/testdata/qr/http-198.18.2.1-27421.svg");
  ASSERT_TRUE(f) << "no expected SVG";
  std::string want{std::istreambuf_iterator<char>(f), {}};
  while (!want.empty() && want.back() == '\n') want.pop_back();
  const auto code = qr_code("http://198.18.2.1:27421");
  ASSERT_TRUE(code);
  EXPECT_EQ(markup(*code), want);
}

// The smallest version at level M holds the text; the quiet zone is 4 modules a side and the
// module the fewest pixels that make 200.
TEST(QrCode, SizeFollowsTheVersion) {
  struct Case {
    std::string text;
    int modules;  // the code's width with its quiet zone
    int px;
  };
  const Case cases[] = {
      {"http://a:1", 21 + 8, 29 * 7},              // version 1
      {"http://10.0.0.2:27421", 25 + 8, 33 * 7},   // 21 bytes: version 2
      {std::string(2331, 'a'), 177 + 8, 185 * 2},  // the most bytes version 40 holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const auto code = qr_code(c.text);
    ASSERT_TRUE(code);
    const auto n = std::to_string(c.modules);
    EXPECT_EQ(attr(*code, "viewBox"), "0 0 " + n + " " + n);
    EXPECT_EQ(attr(*code, "width"), std::to_string(c.px));
    EXPECT_EQ(attr(*code, "height"), std::to_string(c.px));
  }
  // One byte more than any version holds: no code (the library's throw is caught in both builds).
  EXPECT_FALSE(qr_code(std::string(2332, 'a')));
}

}  // namespace
}  // namespace ui::settings_screen
