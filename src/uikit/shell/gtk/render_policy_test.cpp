#include "src/uikit/shell/gtk/render_policy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using ui::shell::choose_render;

TEST(RenderPolicy, SoftwareOnlyWithoutARenderNodeAndWithoutTheUsersVariable) {
  struct Case {
    bool node;
    const char* env;
    bool software;
  };
  const Case cases[] = {
      {false, nullptr, true}, {true, nullptr, false}, {false, "0", false}, {true, "0", false},
      {false, "1", false},    {true, "1", false},     {false, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_render(c.node, c.env).software, c.software)
        << "node " << c.node << ", variable " << (c.env ? c.env : "unset");
}

TEST(RenderPolicy, OnlyARenderNodeCounts) {
  const fs::path dir = fs::temp_directory_path() / ("cv-dri-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  EXPECT_FALSE(ui::shell::has_render_node(dir)) << "no folder";
  fs::create_directories(dir);
  EXPECT_FALSE(ui::shell::has_render_node(dir)) << "empty";
  std::ofstream(dir / "card0").put('x');
  EXPECT_FALSE(ui::shell::has_render_node(dir)) << "a display node only";
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_TRUE(ui::shell::has_render_node(dir));
  fs::remove_all(dir);
}

}  // namespace
