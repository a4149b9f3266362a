/*
 * Checks the embedded icon's PNG signature and the header fields that give its size and pixel
 * format; the image data is not decoded.
 */
#include "src/engine/menu_bar/icon.hpp"

#include <cstring>

#include <gtest/gtest.h>

namespace engine::menu_bar {
namespace {

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

TEST(Icon, A36By36RgbaPng) {
  const auto png = icon_png();
  // The signature takes 8 bytes and the whole IHDR chunk 25, so the reads below stay in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(be32(png.data() + 16), 36u);  // width
  EXPECT_EQ(be32(png.data() + 20), 36u);  // height
  EXPECT_EQ(png[24], 8);                  // bits per channel
  EXPECT_EQ(png[25], 6);                  // RGBA
}

}  // namespace
}  // namespace engine::menu_bar
