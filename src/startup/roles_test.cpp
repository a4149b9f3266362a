/*
 * Pins the role table: which flag wins when several are given, what log, hook and signal handling
 * a role gets, and how arg picks a value. The cases are plain argument lists whose first element
 * stands for the program path.
 */
#include "src/startup/roles.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace startup {
namespace {

// One row of the table: the arguments, the executable's name if known, and the role expected from
// them.
struct RoleCase {
  std::vector<std::string_view> args;
  std::optional<std::string_view> exe;
  Role role;
};

TEST(Roles, FirstMatchingRowWins) {
  // The rows cover precedence in both argument orders, flags that pick no role by themselves, and
  // near misses in case, dashes or suffix that must fall back to Ui.
  const std::vector<RoleCase> cases = {
      {{"corvalune", "--engine", "--supervise", "--web"}, {}, Role::Web},
      {{"corvalune", "--web", "--plugin-host"}, {}, Role::PluginHost},
      {{"corvalune", "--bench-graph", "--gen-session"}, {}, Role::BenchGraph},
      {{"corvalune", "--gen-session"}, {}, Role::GenSession},
      {{"corvalune", "--engine", "--supervise"}, {}, Role::Supervisor},
      {{"corvalune", "--supervise", "--engine", "--safe"}, {}, Role::Supervisor},
      {{"corvalune", "--respawn", "--engine"}, {}, Role::Engine},
      {{"corvalune", "--safe", "--respawn"}, {}, Role::Ui},
      {{"corvalune", "--controller-probe", "10.0.0.2"}, {}, Role::ControllerProbe},
      {{"--engine"}, {}, Role::Ui},  // the program path is never a flag
      {{"corvalune", "--ENGINE", "-engine", "--engine=1"}, {}, Role::Ui},
      {{"x"}, "Corvalune Engine", Role::MenuBar},
      {{"x", "--engine"}, "Corvalune Engine", Role::Engine},
      {{"x"}, "corvalune engine", Role::Ui},
      {{"x"}, "Corvalune Engine.app", Role::Ui},
      {{"x"}, std::nullopt, Role::Ui},
  };
  for (const auto& c : cases) {
    // On failure the last argument and the executable's name identify the row, so a row needs at
    // least one argument.
    EXPECT_EQ(choose_role(c.args, c.exe), c.role)
        << c.args.back() << " / " << c.exe.value_or("(none)");
  }
}

TEST(Roles, LogsFollowTheTable) {
  // The same role with and without --child, since log_prefix reads the arguments for BenchIpc and
  // not for the other roles.
  const std::vector<std::string_view> child = {"x", "--bench-ipc", "--child"};
  const std::vector<std::string_view> parent = {"x", "--bench-ipc"};
  EXPECT_EQ(log_prefix(Role::BenchIpc, child), "");
  EXPECT_EQ(log_prefix(Role::BenchIpc, parent), "corvalune-bench");
  EXPECT_EQ(log_prefix(Role::Engine, parent), "corvalune-engine");
  EXPECT_EQ(log_prefix(Role::MenuBar, parent), "corvalune-supervisor");
  EXPECT_EQ(log_prefix(Role::PluginHost, parent), "");
  EXPECT_TRUE(wants_panic_hook(Role::Engine));
  EXPECT_FALSE(wants_panic_hook(Role::BenchGraph));
  // Both roles that run the supervisor quit through it on a stop signal.
  for (auto [role, blocks] : {std::pair{Role::Supervisor, true},
                              {Role::MenuBar, true},
                              {Role::Engine, false},
                              {Role::Web, false}})
    EXPECT_EQ(blocks_stop_signals(role), blocks) << role_name(role);
}

TEST(Roles, ArgTakesTheFollowingArgumentOfTheFirstOccurrence) {
  // The list opens with a flag to show that arg, unlike the role flags, also searches the first
  // element. --x occurs twice with different values, so the result tells which occurrence was
  // used.
  const std::vector<std::string_view> args = {"--proto", "--proto", "a",      "--x",   "b",
                                              "--x",     "c",       "--last", "--bad", "\xff\xfe"};
  EXPECT_EQ(arg(args, "--proto"), "--proto");  // the program path counts
  EXPECT_EQ(arg(args, "--x"), "b");
  // A value that looks like a flag is still taken as the value.
  EXPECT_EQ(arg(args, "--last"), "--bad");
  EXPECT_EQ(arg(args, "--bad"), std::nullopt);     // not UTF-8
  EXPECT_EQ(arg(args, "\xff\xfe"), std::nullopt);  // last
  EXPECT_EQ(arg(args, "--missing"), std::nullopt);
}

}  // namespace
}  // namespace startup
