// The engine preferences file's reading rules, the memory rule, and the Intel host decision
// and choice.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "src/engine/owner/intel.hpp"
#include "src/engine/owner/prefs.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;

TEST(EnginePrefs, ReadingTable) {
  using O = std::optional<std::uint8_t>;
  struct Case {
    const char* text;
    EnginePrefs want;
    bool error;
  };
  const std::vector<Case> cases = {
      {"(intel_plugins: true)", {O{}, O{}, true}, false},
      {"EnginePrefs(engine_threads: Some(12), plugin_processes: Some(200))",
       {8, 128, false},
       false},
      {"(engine_threads: Some(7), plugin_processes: Some(127))", {7, 127, false}, false},
      {"(engine_threads: Some(0), colour: \"red\")", {0, O{}, false}, false},
      {"(engine_threads: Some(2), engine_threads: Some(3), intel_plugins: true)", {}, true},
      {"(engine_threads: ", {}, true},
  };
  for (const auto& c : cases) {
    const PrefsRead r = parse_prefs(c.text);
    EXPECT_EQ(r.prefs, c.want) << c.text;
    EXPECT_EQ(r.error.has_value(), c.error) << c.text;
  }
  // A duplicate is named in the reason, with its place.
  const auto dup = parse_prefs("(engine_threads: Some(2), engine_threads: Some(3))");
  ASSERT_TRUE(dup.error);
  EXPECT_NE(dup.error->find("duplicate field"), std::string::npos) << *dup.error;
  // What is written reads back as it was.
  const EnginePrefs p{3, std::nullopt, true};
  EXPECT_EQ(parse_prefs(*prefs_text(p)).prefs, p);
}

// A file under the name earlier versions used is taken over once: renamed, read, and left
// alone once a file of the new name exists.
TEST(EnginePrefs, TheOldFileNameIsTakenOverOnce) {
  std::string pattern = (fs::temp_directory_path() / "cv-prefs-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const auto put = [&](const char* name, const char* text) { std::ofstream(dir / name) << text; };
  const auto text_of = [&](const char* name) {
    std::ifstream in(dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  put("engine", "(engine_threads: Some(5), intel_plugins: true)");
  {
    test::LogCapture logs;
    EXPECT_EQ(read_prefs(dir), (EnginePrefs{5, std::nullopt, true}));
    EXPECT_EQ(logs.count("renamed to"), 1) << "one line";
    EXPECT_TRUE(
        logs.logged((dir / "engine").string() + " renamed to " + (dir / "engine.txt").string()));
  }
  EXPECT_FALSE(fs::exists(dir / "engine"));
  EXPECT_EQ(text_of("engine.txt"), "(engine_threads: Some(5), intel_plugins: true)");
  {
    test::LogCapture logs;
    EXPECT_EQ(read_prefs(dir), (EnginePrefs{5, std::nullopt, true}));
    EXPECT_EQ(logs.count("renamed"), 0);
  }
  // Both names: the new file stands and the old one is not touched.
  put("engine", "(engine_threads: Some(1))");
  EXPECT_EQ(read_prefs(dir), (EnginePrefs{5, std::nullopt, true}));
  EXPECT_EQ(text_of("engine"), "(engine_threads: Some(1))");
  // A folder of the old name is no file to take over.
  fs::remove(dir / "engine");
  fs::remove(dir / "engine.txt");
  fs::create_directory(dir / "engine");
  EXPECT_EQ(read_prefs(dir), EnginePrefs{});
  EXPECT_FALSE(fs::exists(dir / "engine.txt"));
  fs::remove_all(dir);
}

TEST(EnginePrefs, PluginProcessesFromMemory) {
  constexpr std::uint64_t GiB = 1ull << 30;
  EXPECT_EQ(auto_plugin_processes(0), 32);
  EXPECT_EQ(auto_plugin_processes(2 * GiB), 8);
  EXPECT_EQ(auto_plugin_processes(4 * GiB), 8);
  EXPECT_EQ(auto_plugin_processes(16 * GiB), 32);
  EXPECT_EQ(auto_plugin_processes(64 * GiB), 64);
  EXPECT_EQ(auto_plugin_processes(1024 * GiB), 64);
  EXPECT_GT(memory_size(), 0u);
}

TEST(IntelHost, DecisionAndChoice) {
  std::string pattern = (fs::temp_directory_path() / "cv-intel-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path exe = dir / "corvalune";
  const fs::path host = dir / "Corvalune Intel Host";
  std::ofstream(host) << "x";
  const auto self = [&]() -> std::variant<fs::path, std::string> { return exe; };
  const auto yes = [] { return true; };

  IntelProbe beside{std::nullopt, self, yes};
  EXPECT_EQ(decide_intel_host(beside), IntelHost(host));
  // A folder named by the variable is no host, even with one beside the executable.
  IntelProbe folder{dir.string(), self, yes};
  EXPECT_EQ(decide_intel_host(folder), IntelHost(std::string(kNoIntelHost)));
  // Without the translator (this system never has one): the Rosetta text.
  IntelProbe no_translator{std::nullopt, self, {}};
  EXPECT_EQ(decide_intel_host(no_translator), IntelHost(std::string(kNeedsRosetta)));
  IntelProbe lost{std::nullopt,
                  [] { return std::variant<fs::path, std::string>(std::string("gone")); }, yes};
  EXPECT_EQ(decide_intel_host(lost), IntelHost(std::string("gone")));

  const IntelHost usable = host, unusable = std::string(kNeedsRosetta);
  EXPECT_EQ(intel_choice(usable, true), usable);
  EXPECT_EQ(intel_choice(usable, false), IntelHost(std::string(kIntelOff)));
  EXPECT_EQ(intel_choice(unusable, false), IntelHost(std::string(kIntelOff)));
  EXPECT_EQ(intel_choice(unusable, true), IntelHost(std::string(kIntelUnusable)));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace engine
