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
  const fs::path host = dir / "corvalune-foreign-host";
  std::ofstream(host) << "x";
  const auto self = [&]() -> std::variant<fs::path, std::string> { return exe; };
  const fs::path qemu = "/usr/bin/qemu-aarch64";
  const auto emulator = [&]() -> std::optional<fs::path> { return qemu; };
  const ForeignHost usable_host{host, qemu, "/"};

  IntelProbe beside{std::nullopt, self, emulator};
  EXPECT_EQ(decide_intel_host(beside), IntelHost(usable_host));
  EXPECT_EQ(usable_host.command(),
            (std::vector<std::string>{qemu.string(), "-L", "/", host.string()}));
  // The variable's file wins; its arm64 libraries' root comes with the probe.
  IntelProbe named{host.string(),
                   [] { return std::variant<fs::path, std::string>(std::string("x")); }, emulator,
                   "/usr/aarch64-linux-gnu"};
  EXPECT_EQ(decide_intel_host(named), IntelHost(ForeignHost{host, qemu, "/usr/aarch64-linux-gnu"}));
  // A folder named by the variable is no host, even with one beside the executable.
  IntelProbe folder{dir.string(), self, emulator};
  EXPECT_EQ(decide_intel_host(folder), IntelHost(std::string(kNoIntelHost)));
  // Without the emulator on the PATH: the text naming it and its package.
  IntelProbe no_emulator{std::nullopt, self, [] { return std::optional<fs::path>(); }};
  EXPECT_EQ(decide_intel_host(no_emulator), IntelHost(std::string(kNeedsEmulator)));
  IntelProbe lost{std::nullopt,
                  [] { return std::variant<fs::path, std::string>(std::string("gone")); },
                  emulator};
  EXPECT_EQ(decide_intel_host(lost), IntelHost(std::string("gone")));

  const IntelHost usable = usable_host, unusable = std::string(kNeedsEmulator);
  EXPECT_EQ(intel_choice(usable, true), usable);
  EXPECT_EQ(intel_choice(usable, false), IntelHost(std::string(kIntelOff)));
  EXPECT_EQ(intel_choice(unusable, false), IntelHost(std::string(kIntelOff)));
  EXPECT_EQ(intel_choice(unusable, true), IntelHost(std::string(kIntelUnusable)));

  // The emulator is the first executable file of its name on the PATH; folders without one,
  // empty entries and a file that is not executable are passed over.
  const fs::path bin1 = dir / "a", bin2 = dir / "b";
  fs::create_directories(bin1);
  fs::create_directories(bin2);
  std::ofstream(bin1 / "qemu-aarch64") << "x";  // not executable
  std::ofstream(bin2 / "qemu-aarch64") << "x";
  fs::permissions(bin2 / "qemu-aarch64", fs::perms::owner_all);
  const std::string path =
      "::" + (dir / "none").string() + ":" + bin1.string() + ":" + bin2.string();
  EXPECT_EQ(find_on_path("qemu-aarch64", path), std::optional<fs::path>(bin2 / "qemu-aarch64"));
  EXPECT_EQ(find_on_path("qemu-aarch64", bin1.string()), std::nullopt);
  EXPECT_EQ(find_on_path("qemu-aarch64", ""), std::nullopt);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace engine
