// The Linux platform: the login item as an XDG autostart entry, and the opener.
#include "src/uikit/platform/platform.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace ui::platform {
namespace {

// A scratch directory of its own for each test, removed with everything in it when the test ends.
// mkdtemp fills in the X's in place, so the template is a writable array.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char t[] = "/tmp/cv-platform-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A file that is not there reads as an empty string, which the opener test relies on while it
// waits for its log.
std::string read(const std::filesystem::path& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(ExecQuote, ReservedCharactersAreEscapedAndPercentDoubled) {
  // In the third case each reserved character passes two layers of escaping, the quoting of Exec
  // and that of string values: $ gains two backslashes, and a single backslash becomes four. A
  // lone % would begin a field code.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/corvalune/corvalune", "\"/opt/corvalune/corvalune\""},
      {"/home/a b/c", "\"/home/a b/c\""},
      {R"(/x/$HOME`id`"q\)", R"("/x/\\$HOME\\`id\\`\\"q\\\\")"},
      {"/x/100%", "\"/x/100%%\""},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(exec_quote(in), want) << in;
}

TEST(LoginItem, AnAutostartEntryThatStartsTheSupervisorComesAndGoes) {
  TempDir home;
  // The autostart directory does not exist yet, so turning the item on has to create it.
  auto p = linux_platform({.exe = "/opt/cv/corvalune", .autostart_dir = home.path / "autostart"});
  EXPECT_FALSE(p->login_item());
  ASSERT_TRUE(p->set_login_item(true));
  EXPECT_TRUE(p->login_item());
  const auto text = read(home.path / "autostart" / "corvalune-engine.desktop");
  // The line breaks at both ends pin the whole line: the program is quoted and its arguments stay
  // bare.
  EXPECT_NE(text.find("\nExec=\"/opt/cv/corvalune\" --engine --supervise\n"), std::string::npos)
      << text;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  ASSERT_TRUE(p->set_login_item(false));
  EXPECT_FALSE(p->login_item());
  EXPECT_TRUE(p->set_login_item(false)) << "turning off twice is fine";

  auto bad = linux_platform({.exe = "/x\n[Desktop Entry]\nExec=evil", .autostart_dir = home.path});
  EXPECT_FALSE(bad->set_login_item(true)) << "a line break would inject keys";
  auto none = linux_platform({.exe = "", .autostart_dir = home.path});
  EXPECT_FALSE(none->set_login_item(true)) << "an entry with no program would start nothing";
}

TEST(Opener, WebAddressesAndFoldersGoToTheOpenerOthersAreRefused) {
  TempDir dir;
  const auto log = dir.path / "opened";
  const auto opener = dir.path / "opener";
  {
    std::ofstream f(opener);
    f << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  auto p = linux_platform({.opener = opener.string()});
  EXPECT_TRUE(p->open_url("https://example.org/a?b=c"));
  EXPECT_TRUE(p->open_folder(dir.path));
  for (const char* refused :
       {"file:///etc/passwd", "javascript:alert(1)", "-x", "smb://host/share"})
    EXPECT_FALSE(p->open_url(refused)) << refused;
  EXPECT_FALSE(p->open_folder(dir.path / "missing"));
  // The opener runs detached: wait (bounded) for both lines.
  std::string text;
  // Waits at most 500 times 10 ms, about 5 seconds. The two openers run independently, so the
  // checks below accept their lines in either order.
  for (int i = 0; i < 500 && std::count(text.begin(), text.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read(log);
  }
  EXPECT_NE(text.find("https://example.org/a?b=c\n"), std::string::npos) << text;
  EXPECT_NE(text.find(dir.path.string() + "\n"), std::string::npos) << text;
}

TEST(Texts, TheMacIsThisComputer) {
  // Both spellings occur in one text, and each keeps its own capital.
  EXPECT_EQ(this_computer("Allow this Mac to run the engine. This Mac stays on."),
            "Allow this computer to run the engine. This computer stays on.");
  // Plug-ins of the other processor are aarch64's here, run under the emulator.
  const std::pair<const char*, const char*> other[] = {
      {"Intel Plugins", "aarch64 Plugins"},
      {"Turn Intel plugins on?", "Turn aarch64 plugins on?"},
      {"On (Rosetta)", "On (qemu-aarch64)"},
      {"Old.vst3 \u00b7 Intel, through Rosetta", "Old.vst3 \u00b7 aarch64, under qemu-aarch64"},
      {"Runs through Rosetta: an Intel plugin is on this strip",
       "Runs under qemu-aarch64: an aarch64 plugin is on this strip"},
      {"Plugins built only for Intel Macs, run through Rosetta.",
       "Plugins built only for aarch64 computers, run under qemu-aarch64."},
  };
  // Whole texts are compared, so the wording around a name counts too: "through Rosetta" turns
  // into "under", while the bracketed name is swapped alone.
  for (const auto& [mac, here] : other) EXPECT_EQ(this_computer(mac), here) << mac;
}

}  // namespace
}  // namespace ui::platform
