/*
 * Checks that both quotes and backslashes inside a path are escaped.
 */
#include "src/engine/menu_bar/launch.hpp"

#include <gtest/gtest.h>

namespace engine::menu_bar {
namespace {

TEST(Quoted, EscapesQuotesAndBackslashes) {
  EXPECT_EQ(quoted(R"(/a "b"\c)"), R"("/a \"b\"\\c")");
}

}  // namespace
}  // namespace engine::menu_bar
