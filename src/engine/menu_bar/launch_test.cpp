#include "src/engine/menu_bar/launch.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace engine::menu_bar {
namespace {

namespace fs = std::filesystem;

std::string exec_line(const std::string& text) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("Exec=", 0) == 0) return l;
  return {};
}

TEST(LoginItem, ExecQuotesAndEscapesThePath) {
  struct Case {
    std::string path, exec;
  } cases[] = {
      {"/opt/corvalune/Corvalune Engine", R"(Exec="/opt/corvalune/Corvalune Engine")"},
      {"/opt/My $App/100%/Corvalune Engine", R"(Exec="/opt/My \\$App/100%%/Corvalune Engine")"},
      {R"(/o"p`t\x/Corvalune Engine)", R"(Exec="/o\\"p\\`t\\\\x/Corvalune Engine")"},
  };
  for (const auto& c : cases) {
    auto text = login_item_text(c.path);
    ASSERT_TRUE(text) << c.path;
    EXPECT_EQ(exec_line(*text), c.exec);
    EXPECT_EQ(text->rfind("[Desktop Entry]\nType=Application\nName=Corvalune Engine\n", 0), 0u);
  }
  EXPECT_FALSE(login_item_text("/opt/a\nExec=/bin/evil"));
}

TEST(LoginItem, WrittenAndRemovedUnderTheConfigFolder) {
  std::string pattern = (fs::temp_directory_path() / "cv-login-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const auto file = login_item_path();
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, dir / "autostart" / "corvalune-engine.desktop");
  ASSERT_TRUE(set_login_item(*file, "/opt/corvalune/Corvalune Engine"));
  std::ifstream in(*file);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(exec_line(s.str()), R"(Exec="/opt/corvalune/Corvalune Engine")");
  EXPECT_TRUE(remove_login_item(*file));
  EXPECT_FALSE(fs::exists(*file));
  fs::remove_all(dir);
}

TEST(Quoted, EscapesQuotesAndBackslashes) {
  EXPECT_EQ(quoted(R"(/a "b"\c)"), R"("/a \"b\"\\c")");
}

}  // namespace
}  // namespace engine::menu_bar
